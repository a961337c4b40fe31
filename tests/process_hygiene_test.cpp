// The program's own process, however it is started: standard descriptors
// that are closed or lead nowhere, and no core dumps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/binaries.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The program run through a shell that first applies `redirections` to it
// (">&-", "2>/dev/full", ...).
RunResult OrvaneRedirected(const std::string& redirections, const std::vector<std::string>& args,
                           RunOptions opts = {}) {
  opts.binary = "/bin/sh";
  opts.args = {"-c", "exec \"$0\" \"$@\" " + redirections, kOrvaneBinary};
  opts.args.insert(opts.args.end(), args.begin(), args.end());
  return orvane::testing::Run(opts);
}

// A service with what the commands below ask for, and a home whose
// configuration points at it.
struct ServiceAndHome {
  ServiceAndHome() {
    service.on("GET", "/api/v1/orgs/", Reply{.body = R"([{"id":"o-1","name":"Acme","slug":"acme"}])"});
    service.on("GET", OrgPath(kOrgID, "/routers/"), Reply{.body = R"([{"id":"r-1","name":"edge-1"}])"});
    service.on("GET", "/api/v1/jobs/list", Reply{.body = R"([{"id":"j-1","status":"running"}])"});
    service.on("POST", OrgPath(kOrgID, "/drift/d-1/acknowledge"), Reply{.body = "{}"});
    WriteConfig(home.path(), service.url(), "t", kOrgID);
    opts.home = home.path();
  }
  FakeService service;
  TempDir home;
  RunOptions opts;
};

// libcurl's own descriptors (a socket pair, the connection) must never
// take the place of a closed standard output: the output would go into
// them and the run would look successful.
TEST(ProcessHygieneTest, ClosedStandardOutputFailsEveryCommand) {
  ServiceAndHome setup;
  const std::vector<std::vector<std::string>> commands = {
      {"version"}, {"router", "list"}, {"router", "list", "-o", "json"}, {"org", "list"},
      {"whoami"},  {"job", "list"},    {"drift", "ack", "d-1"},           {"logout"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    RunResult r = OrvaneRedirected(">&-", args, setup.opts);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "error: writing output: bad file descriptor\n") << r;
  }
}

TEST(ProcessHygieneTest, UnwritableStandardErrorCostsNeitherOutputNorOutcome) {
  ServiceAndHome setup;
  struct Case {
    const char* name;
    std::string redirections;
    std::vector<std::string> args;
    int status;
    std::string outStart;  // what standard output begins with
  };
  const std::vector<Case> cases = {
      {"nothing arrives anywhere", ">/dev/full 2>/dev/full", {"version"}, 1, ""},
      {"a warning that cannot be written", "2>/dev/full", {"router", "list", "-o", "yaml"}, 0, "ID  "},
      {"a warning to a closed stderr", "2>&-", {"router", "list", "-o", "yaml"}, 0, "ID  "},
      {"an error that cannot be written", "2>/dev/full", {"router", "list", "--server", "http://127.0.0.1:1"}, 1, ""},
      {"output and a closed stderr", "2>&-", {"version"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = OrvaneRedirected(c.redirections, c.args, setup.opts);
    EXPECT_EQ(r.termSignal, 0) << r;
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_THAT(r.out, StartsWith(c.outStart)) << r;
    if (c.status == 0) {
      EXPECT_NE(r.out, "") << r;
    }
  }
}

// Starts the program (with `redirections`) on a request that never gets an
// answer, waits up to five seconds for the test `ready` to hold of its
// process $pid, runs `inspect` and ends the program. Core files are
// allowed as far as the hard limit lets the shell allow them.
RunResult InspectWhileARequestWaits(const std::string& redirections, const std::string& ready,
                                    const std::string& inspect, RunOptions opts = {}) {
  RawServer silent("", true);
  opts.binary = "/bin/sh";
  opts.args = {"-c",
               "ulimit -c unlimited 2>/dev/null\n"
               "\"$0\" router list --server \"$1\" --token t --org \"$2\" " + redirections + " & pid=$!\n"
               "i=0\n"
               "until " + ready + " || [ $i -ge 100 ]; do sleep 0.05; i=$((i+1)); done\n" +
                   inspect + "kill $pid\n",
               kOrvaneBinary, silent.url(), kOrgID};
  return orvane::testing::Run(opts);
}

// What stands on the standard descriptors while a request waits, started
// with all three closed: /dev/null, never one of the program's own sockets
// (libcurl's socket pair or the connection), which a prompt would read or
// the output go into. Only root may look once the process is not dumpable.
TEST(ProcessHygieneTest, ClosedStandardDescriptorsAreNeverTakenByTheProgramsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "the descriptors of an undumpable process are root's to see";

  RunResult r = InspectWhileARequestWaits("<&- >&- 2>&-", "[ $(ls /proc/$pid/fd | wc -l) -ge 5 ]",
                                          "for fd in 0 1 2; do echo \"$fd $(readlink /proc/$pid/fd/$fd)\"; done\n");

  EXPECT_EQ(r.out, "0 /dev/null\n1 /dev/null\n2 /dev/null\n") << r;
}

// A core file would hold the token and, on an enrolled machine, the key.
// Seen from outside while a request waits: the core size limit is zero,
// and /proc shows the process as no longer dumpable (its files then
// belong to root instead of the user that runs it).
TEST(ProcessHygieneTest, CoreDumpsAreOffWhileARequestWaits) {
  TempDir home;
  HandToUnprivilegedUser(home.path());
  RunOptions opts;
  opts.home = home.path();
  opts.unprivileged = true;

  RunResult r = InspectWhileARequestWaits("", "[ \"$(stat -c %u /proc/$pid/status)\" = 0 ]",
                                          "echo \"owner $(stat -c %u /proc/$pid/status)\"\n"
                                          "grep 'core file size' /proc/$pid/limits\n",
                                          opts);

  EXPECT_THAT(r.out, HasSubstr("owner 0\n")) << r;
  EXPECT_THAT(r.out, ContainsRegex("Max core file size +0 +0 ")) << r;
}

}  // namespace
}  // namespace orvane::testing
