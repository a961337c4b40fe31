// The orvane command tree: the root command, its global flags and the
// constructors of every top-level command.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/internal/api/client.h"
#include "cli/internal/command/command.h"
#include "cli/internal/cmd/run_context.h"
#include "cli/internal/config/config.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

// A run context for the process: the environment read, the request set-up
// made for `version`, and whether standard output and standard error are
// terminals, decided here once.
RunContext ProcessContext(std::string version, std::string updateCheckURL);

// The request set-up of a run: User-Agent "orvane/" and `version`, and,
// when `env` asks for it, a log of every request on standard error (with
// control characters escaped when `stderrIsTerminal`).
api::HttpSetup httpSetupFor(const Environment& env, const std::string& version, bool stderrIsTerminal);

// The root command with every command registered; its commands read and
// write `run`, which must outlive it.
std::unique_ptr<command::Command> NewRootCmd(RunContext& run);

// Runs the command line (argv without the program name) with a command
// tree of its own; returns the process's exit status.
int Execute(RunContext& run, int argc, char** argv);

// ---- client context ----

// Where a command's requests go: each value from its global flag when that
// is not empty, else from its environment variable when that is not empty,
// otherwise from the configuration file. Nothing is trimmed.
struct ServiceSettings {
  std::string server, token, org;
};
ServiceSettings mergeSettings(const RunContext& global, const config::Config& cfg);

// The API client for a command that works on the organisation's data:
// configuration merged with the global flags, the organisation resolved,
// mutual TLS when the machine is enrolled. Set-up problems come back as
// command::FatalError, which ends the run with "error: " and the text.
base::Result<std::shared_ptr<api::Client>> mustClient(const RunContext& global);

using OrgLister = std::function<base::Result<api::List<api::Org>>()>;

// The ID of `org` (a slug or an ID): an ID-shaped value (36 bytes with a
// hyphen after the eighth; nothing else is checked) as it is, without
// calling `listOrgs`; otherwise the ID of the first listed organisation
// whose slug or ID equals `org` exactly. Fails with "resolving org: <cause>"
// when the list cannot be had, with "org <org in quotes> not found" when no
// organisation matches.
base::Result<std::string> lookUpOrgID(const std::string& org, const OrgLister& listOrgs);

// The ID of `org` (a slug or an ID), looked up through `unscoped`, a client
// with no organisation; a lookup that fails or finds nothing is a
// command::FatalError.
base::Result<std::string> resolveOrgID(api::Client& unscoped, const std::string& org);

// The router ID that a --router filter stands for: "" for none, a 36-byte
// value as it is (taken as an ID), anything else resolved by name or ID
// through the router list ("router <value in quotes> not found" when
// nothing matches).
base::Result<std::string> routerIDFilter(api::Client& client, const std::string& routerFilter);

// The output format from --output (json whenever --jq is given); an
// unknown value gives a warning on standard error and the table format.
output::Format outFormat(const RunContext& global);

// Whether the enrolled client certificate file exists.
bool enrolledCertExists();

// ---- commands ----

// The eight-line banner of `orvane version`, each line ending in a newline.
const char* Banner();

std::unique_ptr<command::Command> versionCmd(const RunContext& global);
// The latest released version published at `url` (the update check).
base::Result<std::string> fetchLatestVersion(const std::string& url, const api::HttpSetup& http = {});

// ---- authentication and enrollment ----

// Every API key that the service issues begins with this prefix; any other
// token is a bearer (user) token.
inline constexpr std::string_view kApiKeyPrefix = "orvk_";

std::unique_ptr<command::Command> loginCmd(const RunContext& global);
std::unique_ptr<command::Command> logoutCmd(const RunContext& global);
std::unique_ptr<command::Command> whoamiCmd(const RunContext& global);
std::unique_ptr<command::Command> enrollCmd(const RunContext& global);

// Prints `label` to `out` and reads one line from standard input; the
// answer comes back trimmed, and as "" at end of input or on any failure.
std::string prompt(std::ostream& out, std::string_view label);
// Asks "Password: " and reads the password from the terminal without echo;
// fails with "reading password: ..." (also when standard input is not a
// terminal).
base::Result<std::string> readPassword(std::ostream& out);

// Browser device authorization: a user token without a password, its
// waits on the run's clock. Its progress texts go to `out`.
base::Result<std::string> browserLogin(std::ostream& out, const std::string& server, const RunContext& run);
// Starts the desktop's URL opener on a web URL and does not wait for it.
void openBrowser(const std::string& url);

// Enrols the machine after a user login (no certificate yet, not an API
// key), with its progress texts on `out`.
base::Status autoEnroll(std::ostream& out, const std::string& server, const std::string& token,
                        const api::HttpSetup& http = {});

std::unique_ptr<command::Command> orgCmd(const RunContext& global);
std::unique_ptr<command::Command> siteCmd(const RunContext& global);
std::unique_ptr<command::Command> routerCmd(const RunContext& global);
std::unique_ptr<command::Command> artifactCmd(const RunContext& global);
std::unique_ptr<command::Command> deployCmd(const RunContext& global);
std::unique_ptr<command::Command> jobCmd(const RunContext& global);
std::unique_ptr<command::Command> policyCmd(const RunContext& global);
std::unique_ptr<command::Command> sessionCmd(const RunContext& global);
std::unique_ptr<command::Command> networkCmd(const RunContext& global);
std::unique_ptr<command::Command> peeringCmd(const RunContext& global);
std::unique_ptr<command::Command> driftCmd(const RunContext& global);

}  // namespace orvane::cmd
