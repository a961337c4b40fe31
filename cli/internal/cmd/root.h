// The orvane command tree: the root command, its global flags and the
// constructors of every top-level command.
#pragma once

#include <memory>
#include <string>

#include "cli/internal/api/client.h"
#include "cli/internal/command/command.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

// The running build's version; "dev" until the entry point sets it.
extern std::string Version;

// Where the update check reads the latest released version; a build
// setting that the entry point sets.
extern std::string UpdateCheckURL;

// Global flags, written only by the command-line parser.
extern std::string flagServer;
extern std::string flagToken;
extern std::string flagOrg;
extern std::string flagOutput;

// The root command with every command registered (built on first use).
command::Command& rootCmd();

// Runs the command line (argv without the program name); returns the
// process's exit status.
int Execute(int argc, char** argv);

// ---- client context ----

// The API client for a command that works on the organisation's data:
// configuration merged with the global flags, the organisation resolved,
// mutual TLS when the machine is enrolled. Set-up problems end the process.
std::shared_ptr<api::Client> mustClient();

// The ID of `org` (a slug or an ID); an ID-shaped value is taken as it is.
// Ends the process when the lookup fails or finds nothing.
std::string resolveOrgID(const std::string& server, const std::string& token, const std::string& org);

// The output format from --output; an unknown value gives a warning on
// standard error and the table format.
output::Format outFormat();

// Whether the enrolled client certificate file exists.
bool enrolledCertExists();

// ---- commands ----

// The eight-line banner of `orvane version`, each line ending in a newline.
const char* Banner();

std::unique_ptr<command::Command> versionCmd();
// The latest released version published at `url` (the update check).
base::Result<std::string> fetchLatestVersion(const std::string& url);
std::unique_ptr<command::Command> orgCmd();
std::unique_ptr<command::Command> siteCmd();
std::unique_ptr<command::Command> routerCmd();
std::unique_ptr<command::Command> policyCmd();
std::unique_ptr<command::Command> sessionCmd();
std::unique_ptr<command::Command> networkCmd();

}  // namespace orvane::cmd
