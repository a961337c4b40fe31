// The root command as a user meets it: help pages, errors and where flags
// may stand on the command line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/internal/cmd/root.h"
#include "cli/internal/command/command.h"
#include "support/binaries.h"
#include "support/fake_clock.h"
#include "support/environment.h"
#include "support/fake_service.h"
#include "support/golden.h"
#include "support/process.h"

namespace orvane::testing {
namespace {

// The help pages as the program prints them, and the usage part of each
// that errors print.
const std::string kRootHelp = Golden("root-help.txt");
const std::string kRootUsage = kRootHelp.substr(kRootHelp.find("Usage:\n"));
const std::string kRouterHelp = Golden("router-help.txt");
const std::string kRouterShowHelp = Golden("router-show-help.txt");
const std::string kRouterShowUsage = kRouterShowHelp.substr(kRouterShowHelp.find("Usage:\n"));

TEST(Root, AloneShowsItsHelp) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {"help"}}) {
    RunResult r = Orvane(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, kRootHelp);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Root, HasNoVersionFlag) {
  RunResult r = Orvane({"--version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown flag: --version\n" + kRootUsage + "\n");
}

TEST(Root, UnknownCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"rooter", "list"},
       "Error: unknown command \"rooter\" for \"orvane\"\n\nDid you mean this?\n\trouter\n\n"
       "Run 'orvane --help' for usage.\n"},
      {{"ORG"},
       "Error: unknown command \"ORG\" for \"orvane\"\n\nDid you mean this?\n\torg\n\n"
       "Run 'orvane --help' for usage.\n"},
      {{"pe"},
       "Error: unknown command \"pe\" for \"orvane\"\n\nDid you mean this?\n\tpeering\n\n"
       "Run 'orvane --help' for usage.\n"},
      {{"frobnicate"}, "Error: unknown command \"frobnicate\" for \"orvane\"\nRun 'orvane --help' for usage.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Orvane(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Root, HelpOnEveryLevel) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"router", "show", "--help"}, {"help", "router", "show"}, {"router", "show", "-h", "x", "y"},
           {"--org", "x", "router", "-h", "show"}}) {
    RunResult r = Orvane(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, kRouterShowHelp);
  }

  for (const auto& args : std::vector<std::vector<std::string>>{{"router"}, {"router", "nosuch"}, {"help", "router"}}) {
    RunResult r = Orvane(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, kRouterHelp);
  }
}

TEST(Root, DeployHelpShowsItsLongText) {
  RunResult r = Orvane({"deploy", "--help"});
  EXPECT_EQ(r.out.rfind("Render the current policy set as a configuration artifact and\n"
                        "dispatch a deployment job for the agent to pick up and apply.\n\n"
                        "Usage:\n  orvane deploy <router-name-or-id> [flags]\n",
                        0),
            0u)
      << r;
}

TEST(Root, LocalFlagsAreListedApartFromGlobalOnes) {
  RunResult r = Orvane({"job", "list", "--help"});
  EXPECT_NE(r.out.find("Flags:\n"
                       "  -h, --help            help for list\n"
                       "      --router string   filter by router name or ID\n"
                       "      --status string   filter by status (pending, running, success, failed)\n"
                       "\nGlobal Flags:\n"),
            std::string::npos)
      << r;
}

TEST(Root, ArgumentErrorsShowTheCommandsUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"router", "show"}, "accepts 1 arg(s), received 0"},
      {{"router", "show", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"router", "show", "--bogus"}, "unknown flag: --bogus"},
      {{"router", "show", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"router", "show", "--server"}, "flag needs an argument: --server"},
      {{"router", "-o"}, "flag needs an argument: 'o' in -o"},
  };
  for (const Case& c : cases) {
    RunResult r = Orvane(c.args);
    EXPECT_EQ(r.status, 1) << r;
    if (c.args[1] == "show") {
      EXPECT_EQ(r.err, "Error: " + c.error + "\n" + kRouterShowUsage + "\n");
    } else {
      EXPECT_EQ(r.err.rfind("Error: " + c.error + "\nUsage:\n  orvane router [command]\n", 0), 0u) << r;
    }
  }
}

TEST(Root, FlagsMayStandAnywhere) {
  // With no server reachable these all reach the client context and name
  // the missing token: proof that --server was parsed in every position.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--server", "http://127.0.0.1:1", "router", "list"},
           {"router", "--server=http://127.0.0.1:1", "list"},
           {"router", "list", "--server", "http://127.0.0.1:1"},
           {"-ojson", "router", "list", "--server", "http://127.0.0.1:1"},
           {"router", "list", "-o=json", "extra", "--server", "http://127.0.0.1:1", "--", "--not-a-flag"}}) {
    RunResult r = Orvane(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "error: not authenticated — run 'orvane login' first\n") << r;
  }
}

TEST(Root, LoginsOwnServerFlagShadowsTheGlobalOne) {
  RunResult r = Orvane({"login", "--help"});
  EXPECT_NE(r.out.find("\nFlags:\n"), std::string::npos) << r;
  const std::string global = r.out.substr(r.out.find("Global Flags:"));
  EXPECT_EQ(global.find("--server"), std::string::npos) << r;
  EXPECT_EQ(global.find("--token"), std::string::npos) << r;
  EXPECT_NE(global.find("--org"), std::string::npos) << r;
}

TEST(Root, UnknownHelpTopic) {
  RunResult r = Orvane({"help", "nosuch"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown help topic [`nosuch`]\n" + kRootUsage);
}

// A list of routers long enough to fill the output buffer several times.
std::string ManyRouters(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ",";
    body += R"({"id":"r-)" + std::to_string(i) + R"(","name":"edge-)" + std::to_string(i) +
            R"(","platform":"frr","status":"online"})";
  }
  return body + "]";
}

TEST(Root, OutputThatCannotBeWrittenIsAnError) {
  FakeService service;
  const std::string orgID = "11111111-2222-3333-4444-555555555555";
  service.on("GET", "/api/v1/orgs/" + orgID + "/routers/", Reply{.body = ManyRouters(5000)});
  // Long enough for its rows to be written in two halves at once.
  const std::string longOrgID = "11111111-2222-3333-4444-666666666666";
  service.on("GET", "/api/v1/orgs/" + longOrgID + "/routers/", Reply{.body = ManyRouters(25000)});
  const std::vector<std::string> context = {"--server", service.url(), "--token", "t", "--org", orgID};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* destination;
    int status;
    std::string err;
  };
  const std::string full = "error: writing output: no space left on device\n";
  const std::vector<Case> cases = {
      {"short text", {"version"}, "/dev/full", 1, full},
      {"text sent on at once", {"whoami"}, "/dev/full", 1, full},
      {"help", {"--help"}, "/dev/full", 1, full},
      {"long table", {"router", "list"}, "/dev/full", 1, full},
      {"long JSON", {"router", "list", "-o", "json"}, "/dev/full", 1, full},
      {"table in halves", {"--server", service.url(), "--token", "t", "--org", longOrgID, "router", "list"},
       "/dev/full", 1, full},
      {"text that arrives", {"version"}, "/dev/null", 0, ""},
      {"table that arrives", {"router", "list"}, "/dev/null", 0, ""},
  };
  for (const Case& c : cases) {
    RunOptions opts;
    opts.binary = "/bin/sh";
    opts.args = {"-c", std::string("exec \"$0\" \"$@\" >") + c.destination, kOrvaneBinary};
    opts.args.insert(opts.args.end(), c.args.begin(), c.args.end());
    if (c.args.front() == "router") opts.args.insert(opts.args.end(), context.begin(), context.end());
    RunResult r = orvane::testing::Run(opts);
    EXPECT_EQ(r.status, c.status) << c.name << r;
    EXPECT_EQ(r.err, c.err) << c.name << r;
  }
}

// Every command writes through the output stream of its run: run in this
// process with a string stream, it leaves the process's standard output
// alone and gives the stream exactly what the program prints.
TEST(Root, CommandsWriteToTheOutputStreamOfTheRun) {
  const CleanEnvironment environment;
  FakeService service;
  const std::string orgID = "11111111-2222-3333-4444-555555555555";
  service.on("GET", "/api/v1/orgs/" + orgID + "/routers/", Reply{.body = ManyRouters(3000)});
  service.on("POST", "/api/v1/orgs/" + orgID + "/drift/d-1/acknowledge", Reply{.body = "{}"});
  const std::vector<std::string> context = {"--server", service.url(), "--token", "t", "--org", orgID};
  const std::vector<std::vector<std::string>> commands = {
      {"version"},
      {"--help"},
      {"help", "router"},
      {"completion", "bash"},
      {"router", "list", "-o", "table"},  // a table of many pieces
      {"router", "list", "-o", "json"},
      {"router", "show", "edge-7", "-o", "table"},
      {"drift", "ack", "d-1"},
  };
  for (std::vector<std::string> args : commands) {
    if (args.size() > 1 && args[0] != "help" && args[0] != "completion") {
      args.insert(args.end(), context.begin(), context.end());
    }
    const std::string name = args[0] + " " + (args.size() > 1 ? args[1] : "");
    const RunResult program = Orvane(args);
    ASSERT_EQ(program.status, 0) << name << program;
    ASSERT_NE(program.out, "") << name;

    cmd::RunContext run = cmd::ProcessContext(ORVANE_TEST_VERSION, "");
    run.stdoutIsTerminal = run.stderrIsTerminal = false;  // as for the program, whose output goes to pipes
    const std::unique_ptr<command::Command> root = cmd::NewRootCmd(run);
    std::ostringstream out, err;
    ::testing::internal::CaptureStdout();
    const int status = command::Execute(*root, args, out, err);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_EQ(status, 0) << name << ": " << err.str();
    EXPECT_EQ(out.str(), program.out) << name;
  }
}

// `body` with the connection closed after it: the service then stops at
// once, not waiting for the connections that this process keeps.
Reply ClosingReply(std::string body) {
  Reply reply{.body = std::move(body)};
  reply.headers.push_back({"Connection", "close"});
  return reply;
}

// A run of the command tree in this process, with a context of the test's
// own: what the run wrote to its two streams and its exit status.
struct TreeRun {
  int status;
  std::string out, err;
};
TreeRun RunTree(cmd::RunContext& run, const std::vector<std::string>& args) {
  run.stdoutIsTerminal = run.stderrIsTerminal = false;
  const std::unique_ptr<command::Command> root = cmd::NewRootCmd(run);
  std::ostringstream out, err;
  const int status = command::Execute(*root, args, out, err);
  return {status, out.str(), err.str()};
}

// What keeps a command from starting comes back from mustClient as an
// error, and the run ends with "error: " and its text: no usage, status 1,
// and the process goes on.
TEST(Root, SetUpFailuresEndTheRunWithAnErrorLine) {
  const CleanEnvironment environment;
  FakeService service;
  service.on("GET", "/api/v1/orgs/", ClosingReply(R"([{"id":"o-1","slug":"acme","name":"Acme"}])"));
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  const Case cases[] = {
      {{}, "no server configured — run 'orvane login' first"},
      {{"--server", service.url()}, "not authenticated — run 'orvane login' first"},
      {{"--server", service.url(), "--token", "t"}, "no org configured — run 'orvane login' or pass --org"},
      {{"--server", service.url(), "--token", "t", "--org", "pampa"}, R"(org "pampa" not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    cmd::RunContext run;
    run.server = c.flags.size() > 1 ? c.flags[1] : "";
    run.token = c.flags.size() > 3 ? c.flags[3] : "";
    run.org = c.flags.size() > 5 ? c.flags[5] : "";
    auto client = cmd::mustClient(run);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().text(), c.error);

    cmd::RunContext fresh;
    std::vector<std::string> args = {"router", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const TreeRun r = RunTree(fresh, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
  }
}

// The router edge-1 and the artifact that deploying to it makes.
void serveDeployment(FakeService& service) {
  service.on("GET", OrgPath(kOrgID, "/routers/"),
             ClosingReply(R"([{"id":"aaaaaaaa-0000-0000-0000-000000000001","name":"edge-1","platform":"frr"}])"));
  service.on("POST", "/api/v1/artifacts/generate",
             ClosingReply(R"({"id":"art-1","router_id":"aaaaaaaa-0000-0000-0000-000000000001",)"
                          R"("policy_version":"v7","content_hash":"sha256:abc"})"));
}

// job watch and deploy --wait wait on the clock of the run: a poll at once
// and one each interval, the timeout exactly when it falls due, and no time
// spent waiting for real.
TEST(Root, WatchesWaitOnTheClockOfTheRun) {
  const CleanEnvironment environment;
  const std::string jobID = "bbbbbbbb-0000-0000-0000-000000000001";
  const std::string job = R"({"id":")" + jobID + R"(","router_id":"aaaaaaaa-0000-0000-0000-000000000001",)"
                          R"("artifact_id":"art-1","status":"running"})";
  const std::string timedOut = "Error: job " + jobID +
                               " is still running after 5s; to keep watching it, run: orvane job watch " + jobID +
                               "\n";
  using std::chrono::seconds;
  struct Case {
    std::vector<std::string> args;
    std::vector<base::MonotonicClock::duration> polls;  // of the job, on the run's clock
    std::string out;
  };
  const Case cases[] = {
      {{"job", "watch", jobID}, {seconds(0), seconds(2), seconds(4)}, ""},
      // The job is found in the job list at once, and then polled after one
      // interval.
      {{"deploy", "edge-1", "--wait"},
       {seconds(2), seconds(4)},
       "Generating artifact for edge-1 (frr)...\n"
       "Artifact:      art-1\n"
       "Policy ver:    v7\n"
       "Content hash:  sha256:abc\n"
       "\nDeployment job queued. The agent will pick it up on next poll.\n"
       "Track progress: orvane job list\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto clock = std::make_shared<FakeClock>();
    std::mutex mutex;
    std::vector<base::MonotonicClock::duration> polls;
    FakeService service;
    serveDeployment(service);
    service.on("GET", "/api/v1/jobs/list", ClosingReply("[" + job + "]"));
    service.on("GET", "/api/v1/jobs/" + jobID, [&](const LoggedRequest&) {
      const std::lock_guard lock(mutex);
      polls.push_back(clock->elapsed());
      return ClosingReply(job);
    });
    cmd::RunContext run;
    run.clock = clock;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--interval", "2s", "--timeout", "5s", "--server", service.url(), "--token", "t",
                             "--org", kOrgID});

    const auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    const TreeRun r = RunTree(run, args);
    const std::string statusLines = ::testing::internal::GetCapturedStderr();

    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(2));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, timedOut);
    EXPECT_EQ(statusLines, "job bbbbbbbb: running\n");
    EXPECT_EQ(polls, c.polls);
    EXPECT_EQ(clock->elapsed(), seconds(5));
  }
}

// deploy --wait looks for the job of its artifact six times, a second
// apart on the run's clock, and then gives up.
TEST(Root, JobSearchGivesUpOnTheClockOfTheRun) {
  const CleanEnvironment environment;
  auto clock = std::make_shared<FakeClock>();
  std::mutex mutex;
  std::vector<base::MonotonicClock::duration> looks;
  FakeService service;
  serveDeployment(service);
  service.on("GET", "/api/v1/jobs/list", [&](const LoggedRequest&) {
    const std::lock_guard lock(mutex);
    looks.push_back(clock->elapsed());
    return ClosingReply("[]");
  });
  cmd::RunContext run;
  run.clock = clock;

  const TreeRun r =
      RunTree(run, {"deploy", "edge-1", "--wait", "--server", service.url(), "--token", "t", "--org", kOrgID});

  using std::chrono::seconds;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: no job for artifact art-1 appeared in the job list (looked 6 times in 5s)\n");
  EXPECT_EQ(looks, (std::vector<base::MonotonicClock::duration>{seconds(0), seconds(1), seconds(2), seconds(3), seconds(4),
                                                        seconds(5)}));
  EXPECT_EQ(clock->elapsed(), seconds(5));
}

}  // namespace
}  // namespace orvane::testing
