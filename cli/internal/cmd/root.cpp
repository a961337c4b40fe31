#include "cli/internal/cmd/root.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "cli/internal/base/timing.h"
#include "cli/internal/cmd/completion.h"

namespace orvane::cmd {

std::string Version = "dev";
std::string UpdateCheckURL;

std::string flagServer;
std::string flagToken;
std::string flagOrg;
std::string flagOutput;

namespace {

std::unique_ptr<command::Command> newRootCmd() {
  auto root = std::make_unique<command::Command>();
  root->Use = "orvane";
  root->Short = "Orvane CLI — manage BGP policy and router deployments";
  root->Long =
      "orvane is the official CLI for the Orvane control plane.\n\n"
      "Configuration is stored in ~/.config/orvane/config.yaml.\n"
      "Run 'orvane login' to authenticate.";

  auto& flags = root->PersistentFlags();
  flags.String(&flagServer, "server", 0, "", "Orvane server URL (overrides config)");
  flags.String(&flagToken, "token", 0, "", "API token (overrides config)");
  flags.String(&flagOrg, "org", 0, "", "org slug or ID (overrides config)");
  flags.String(&flagOutput, "output", 'o', "table", "output format: table, json");

  root->AddCommand(versionCmd());
  root->AddCommand(loginCmd());
  root->AddCommand(logoutCmd());
  root->AddCommand(whoamiCmd());
  root->AddCommand(enrollCmd());
  root->AddCommand(orgCmd());
  root->AddCommand(siteCmd());
  root->AddCommand(routerCmd());
  root->AddCommand(artifactCmd());
  root->AddCommand(deployCmd());
  root->AddCommand(jobCmd());
  root->AddCommand(policyCmd());
  root->AddCommand(sessionCmd());
  root->AddCommand(networkCmd());
  root->AddCommand(peeringCmd());
  root->AddCommand(driftCmd());
  addCompletion(*root);
  return root;
}

// Standard output goes out in large blocks when it is not a terminal; a
// terminal sees each line as soon as it is complete.
void bufferStdout() {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof buffer);
}

}  // namespace

command::Command& rootCmd() {
  static const std::unique_ptr<command::Command> root = newRootCmd();
  return *root;
}

int Execute(int argc, char** argv) {
  bufferStdout();
  command::Command& root = rootCmd();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Errors are told when the command has ended; they may carry the
  // service's words, which a terminal must not take as commands.
  std::ostringstream errors;
  int status = command::Execute(root, args, std::cout, errors);
  std::string told = errors.str();
  if (output::StderrIsTerminal()) told = output::EscapeControls(told, output::LineBreaks::Keep);
  std::fwrite(told.data(), 1, told.size(), stderr);
  // Output that never arrived is a failure, whatever the command reported.
  // (std::cout writes through the same buffer as stdout.)
  if (auto flushed = output::FlushStdout(); !flushed.ok()) {
    fmt::print(stderr, "error: {}\n", flushed.error().text());
    status = 1;
  }
  base::ReportTiming();
  return status;
}

}  // namespace orvane::cmd
