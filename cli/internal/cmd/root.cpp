#include "cli/internal/cmd/root.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "cli/internal/base/timing.h"
#include "cli/internal/cmd/completion.h"

namespace orvane::cmd {

std::string Version = "dev";
std::string UpdateCheckURL;

namespace {

// Global options that start out with what the environment set.
RunContext withEnvironment(Environment env) {
  RunContext global;
  global.http = httpSetupFor(env, Version);
  global.env = std::move(env);
  return global;
}

std::unique_ptr<command::Command> newRootCmd(RunContext& global) {
  auto root = std::make_unique<command::Command>();
  root->Use = "orvane";
  root->Short = "Orvane CLI — manage BGP policy and router deployments";
  root->Examples = {
      {"List the routers of the default organisation:",
       "orvane router list"},
      {"The same for another organisation, as JSON:",
       "orvane --org acme router list -o json"},
      {"Run a command in a script with the token taken from the environment:",
       "ORVANE_TOKEN=\"$ORVANE_CI_TOKEN\" orvane --server https://eu-west.api.orvane.net --org acme job list"},
      {"Show the requests that a command sends and the answers it gets:",
       "ORVANE_DEBUG=api orvane org list"},
  };
  root->Long =
      "orvane is the official CLI for the Orvane control plane.\n\n"
      "Configuration is stored in ~/.config/orvane/config.yaml.\n"
      "Run 'orvane login' to authenticate.";

  auto& flags = root->PersistentFlags();
  flags.String(&global.server, "server", 0, "", "Orvane server URL (overrides config)");
  flags.String(&global.token, "token", 0, "", "API token (overrides config)");
  flags.String(&global.org, "org", 0, "", "org slug or ID (overrides config)");
  flags.String(&global.output, "output", 'o', "table", "output format: table, json");
  flags.String(&global.jq, "jq", 0, "", "filter JSON output with a jq expression (implies -o json)");

  root->AddCommand(versionCmd(global));
  root->AddCommand(loginCmd(global));
  root->AddCommand(logoutCmd());
  root->AddCommand(whoamiCmd(global));
  root->AddCommand(enrollCmd(global));
  root->AddCommand(orgCmd(global));
  root->AddCommand(siteCmd(global));
  root->AddCommand(routerCmd(global));
  root->AddCommand(artifactCmd(global));
  root->AddCommand(deployCmd(global));
  root->AddCommand(jobCmd(global));
  root->AddCommand(policyCmd(global));
  root->AddCommand(sessionCmd(global));
  root->AddCommand(networkCmd(global));
  root->AddCommand(peeringCmd(global));
  root->AddCommand(driftCmd(global));
  addCompletion(*root, global);
  return root;
}

// The value of environment variable `name`; "" when it is unset.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Writes each request's record to standard error at once; on a terminal
// the service's words are shown with their control characters escaped.
class StderrRequestLog final : public api::RequestLog {
 public:
  void write(std::string_view record) override {
    const std::string shown = output::StderrIsTerminal()
                                  ? output::EscapeControls(record, output::LineBreaks::Keep)
                                  : std::string(record);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
  }
};

// The command tree together with the global options that its root's flags
// fill in and its commands read; the options outlive every command. The
// environment is read here, once, when the tree is first used.
struct CommandTree {
  CommandTree() = default;
  CommandTree(CommandTree&&) = delete;

  RunContext global = withEnvironment(ReadEnvironment());
  std::unique_ptr<command::Command> root = newRootCmd(global);
};

// Standard output goes out in large blocks when it is not a terminal; a
// terminal sees each line as soon as it is complete.
void bufferStdout() {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof buffer);
}

// The command's run; a failure that arrives as an exception (memory that
// could not be had, a library's own error) is reported like any other.
int runCommand(command::Command& root, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& errors) {
  try {
    return command::Execute(root, args, out, errors);
  } catch (const std::exception& e) {
    errors << "Error: " << e.what() << "\n";
  } catch (...) {
    errors << "Error: unexpected failure\n";
  }
  return 1;
}

}  // namespace

Environment ReadEnvironment() {
  return {variable("ORVANE_SERVER"), variable("ORVANE_TOKEN"), variable("ORVANE_ORG"),
          !variable("ORVANE_DEBUG").empty()};
}

api::HttpSetup httpSetupFor(const Environment& env, const std::string& version) {
  api::HttpSetup setup{"orvane/" + version, nullptr};
  if (env.logRequests) setup.log = std::make_shared<StderrRequestLog>();
  return setup;
}

command::Command& rootCmd() {
  static CommandTree tree;
  return *tree.root;
}

int Execute(int argc, char** argv) {
  bufferStdout();
  command::Command& root = rootCmd();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Errors are told when the command has ended; they may carry the
  // service's words, which a terminal must not take as commands.
  std::ostringstream errors;
  output::StdoutStream out;
  int status = runCommand(root, args, out, errors);
  // A report that cannot be written costs neither the output nor the
  // outcome: the status stays what the command made it.
  output::WriteReport(errors.str());
  // Output that never arrived is a failure, whatever the command reported.
  if (auto flushed = output::FlushStdout(); !flushed.ok()) {
    output::WriteReport("error: " + flushed.error().text() + "\n");
    status = 1;
  }
  base::ReportTiming();
  return status;
}

}  // namespace orvane::cmd
