// The root command as a user meets it: help pages, errors and where flags
// may stand on the command line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/internal/cmd/root.h"
#include "cli/internal/command/command.h"
#include "support/binaries.h"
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
  cmd::Version = ORVANE_TEST_VERSION;
  for (std::vector<std::string> args : commands) {
    if (args.size() > 1 && args[0] != "help" && args[0] != "completion") {
      args.insert(args.end(), context.begin(), context.end());
    }
    const std::string name = args[0] + " " + (args.size() > 1 ? args[1] : "");
    const RunResult program = Orvane(args);
    ASSERT_EQ(program.status, 0) << name << program;
    ASSERT_NE(program.out, "") << name;

    std::ostringstream out, err;
    ::testing::internal::CaptureStdout();
    const int status = command::Execute(cmd::rootCmd(), args, out, err);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
    EXPECT_EQ(status, 0) << name << ": " << err.str();
    EXPECT_EQ(out.str(), program.out) << name;
  }
}

}  // namespace
}  // namespace orvane::testing
