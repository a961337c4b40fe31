// logout and whoami: the stored authentication state, removed or shown.
#include <string>

#include <fmt/format.h>

#include "cli/internal/api/client.h"
#include "cli/internal/base/url_passwords.h"
#include "cli/internal/cmd/auth.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/config/config.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

namespace {
base::Status runLogout(std::ostream& out, const RunContext& global);
base::Status runWhoami(std::ostream& out, const RunContext& global);
}  // namespace

std::unique_ptr<command::Command> logoutCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "logout";
  cmd->Short = "Remove stored credentials";
  cmd->Examples = {
      {"Forget the stored token:",
       "orvane logout"},
      {"Forget it and check that it is gone:",
       "orvane logout && orvane whoami"},
  };
  // Holds `global` by reference, so the run context must outlive the command.
  cmd->Run = [&global](command::Command& self, const command::Args&) { return runLogout(self.Out(), global); };
  return cmd;
}

std::unique_ptr<command::Command> whoamiCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "whoami";
  cmd->Short = "Show current authentication context";
  cmd->Examples = {
      {"Show the server, default organisation and kind of credential in use:",
       "orvane whoami"},
      {"The same, with the requests it sends shown on standard error:",
       "ORVANE_DEBUG=api orvane whoami"},
  };
  cmd->Run = [&global](command::Command& self, const command::Args&) { return runWhoami(self.Out(), global); };
  return cmd;
}

namespace {

base::Status runLogout(std::ostream& out, const RunContext& global) {
  // Clears the token alone; the stored server and organisation stay for the next login. No request
  // is sent to the service. When the store cannot be updated, its error is returned before "Logged
  // out." is printed. Logging out twice is harmless, since clearing an empty token changes
  // nothing.
  if (auto saved = global.config->Update([](config::Config& cfg) { cfg.Token.clear(); }); !saved.ok()) return saved;
  say(out, "Logged out.\n");
  return base::Ok();
}

// Works from the stored configuration. The states are told apart in order: a configuration that
// cannot be loaded is an error, an empty token is a normal answer, and a token that is present is
// tried against the service before anything is printed about it.
base::Status runWhoami(std::ostream& out, const RunContext& global) {
  auto cfg = global.config->Load();
  if (!cfg.ok()) return cfg.error();
  if (cfg->Token.empty()) {
    say(out, "Not logged in. Run 'orvane login'.\n");
    return base::Ok();
  }
  // One call does two jobs: its success shows that the service accepts the token, and its result
  // gives the organisation count. The organisation argument is empty because the request is not
  // about a single one.
  auto orgs = global.clients->Plain(cfg->Server, cfg->Token, "", global.http)->ListOrgs();
  if (!orgs.ok()) return base::Error::wrap("token validation failed", orgs.error());
  // The list itself may be absent in a successful answer; that counts as 0 organisations.
  const size_t count = orgs->has_value() ? (*orgs)->size() : 0;
  // The server address passes through MaskUrlPassword before it is shown, and of the token only
  // its kind is printed.
  say(out,
      fmt::format("Server: {}\nOrg:    {}\nOrgs available: {}\nAuth:   {}\n",
                  global.displayed(base::MaskUrlPassword(cfg->Server)),
                  global.displayed(cfg->Org), count, isAPIKey(cfg->Token) ? "API key" : "Bearer token"));
  return base::Ok();
}

}  // namespace

}  // namespace orvane::cmd
