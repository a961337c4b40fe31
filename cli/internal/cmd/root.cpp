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

namespace {

// The value of environment variable `name`; "" when it is unset.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Writes each request's record to standard error at once; on a terminal
// the service's words are shown with their control characters escaped.
class StderrRequestLog final : public api::RequestLog {
 public:
  explicit StderrRequestLog(bool terminal) : terminal_(terminal) {}

  void write(std::string_view record) override {
    const std::string shown =
        terminal_ ? output::EscapeControls(record, output::LineBreaks::Keep) : std::string(record);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
  }

 private:
  bool terminal_;
};

// Standard output goes out in large blocks when it is not a terminal; a
// terminal sees each line as soon as it is complete.
void bufferStdout(bool terminal) {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, terminal ? _IOLBF : _IOFBF, sizeof buffer);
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

std::unique_ptr<command::Command> NewRootCmd(RunContext& global) {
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
  root->AddCommand(logoutCmd(global));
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

Environment ReadEnvironment() {
  return {variable("ORVANE_SERVER"), variable("ORVANE_TOKEN"), variable("ORVANE_ORG"),
          !variable("ORVANE_DEBUG").empty()};
}

api::HttpSetup httpSetupFor(const Environment& env, const std::string& version, bool stderrIsTerminal) {
  api::HttpSetup setup{"orvane/" + version, nullptr};
  if (env.logRequests) setup.log = std::make_shared<StderrRequestLog>(stderrIsTerminal);
  return setup;
}

RunContext ProcessContext(std::string version, std::string updateCheckURL) {
  RunContext run;
  run.stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  run.stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  run.env = ReadEnvironment();
  run.http = httpSetupFor(run.env, version, run.stderrIsTerminal);
  run.version = std::move(version);
  run.updateCheckURL = std::move(updateCheckURL);
  return run;
}

int Execute(RunContext& run, int argc, char** argv) {
  bufferStdout(run.stdoutIsTerminal);
  const std::unique_ptr<command::Command> root = NewRootCmd(run);
  std::vector<std::string> args(argv + 1, argv + argc);
  // Errors are told when the command has ended; they may carry the
  // service's words, which a terminal must not take as commands.
  std::ostringstream errors;
  output::StdoutStream out;
  int status = runCommand(*root, args, out, errors);
  // A report that cannot be written costs neither the output nor the
  // outcome: the status stays what the command made it.
  output::WriteReport(errors.str(), run.stderrIsTerminal);
  // Output that never arrived is a failure, whatever the command reported.
  if (auto flushed = out.finish(); !flushed.ok()) {
    output::WriteReport("error: " + flushed.error().text() + "\n", run.stderrIsTerminal);
    status = 1;
  }
  base::ReportTiming();
  return status;
}

}  // namespace orvane::cmd
