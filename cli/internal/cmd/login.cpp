/*
 * Settles the three values a login stores, in a fixed order: server, token, default organisation.
 * loginCmd binds the flags to one LoginOptions, and its Run hands them to runLogin. The steps
 * return a value or an error, and runLogin stops at the first error, before the config is written.
 * The token is used to list organisations before it is saved, so one that cannot do that leaves
 * the old config alone. Certificate enrollment comes last, and its failure is printed but not
 * returned.
 */
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/internal/api/client.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/cmd/auth.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/config/config.h"
#include "cli/internal/output/output.h"
#include "cli/internal/terminal/input.h"

namespace orvane::cmd {

namespace {

// Fills the {0} places of the long help. The Examples in loginCmd spell the same address out as
// literals, so a change here has to be repeated there.
constexpr const char* kExampleServer = "https://eu-west.api.orvane.net";

// Filled through the flag pointers when the command line is parsed, and only read after that. An
// empty string means the flag was not given, so an explicit empty value, as in --server "", falls
// through to the next source.
struct LoginOptions {
  std::string token;
  std::string server;
  std::string apiKey;
  bool browser = false;
  bool withToken = false;
};

// Declared ahead so that loginCmd can stand first. The definitions further down reopen the same
// unnamed namespace; a signature changed in only one place declares a second overload instead.
base::Status runLogin(std::ostream& out, const LoginOptions& opts, const RunContext& global);

base::Result<std::string> loginServer(std::ostream& out, const std::string& given, const RunContext& global);
base::Result<std::string> loginToken(std::ostream& out, const std::string& server, const LoginOptions& opts,
                                     const RunContext& global);
base::Result<std::string> tokenFromStdin();
base::Result<std::string> passwordLogin(std::ostream& out, const std::string& server, const RunContext& global);
base::Result<std::string> mfaFallback(std::ostream& out, const std::string& server, const RunContext& global);
base::Result<std::string> chooseDefaultOrg(std::ostream& out, const std::string& server, const std::string& token,
                                           const std::string& given, const RunContext& global);
const api::Org* findOrg(const std::vector<api::Org>& orgs, const std::string& slugOrID);
void enrollAfterLogin(std::ostream& out, const std::string& server, const std::string& token,
                      const RunContext& global);

}  // namespace

std::unique_ptr<command::Command> loginCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "login";
  cmd->Short = "Authenticate with an Orvane server";
  cmd->Examples = {
      {"Log in with e-mail address and password (both are asked for):",
       "orvane login --server https://eu-west.api.orvane.net"},
      {"Log in with an API key and make acme the default organisation:",
       "orvane login --server https://eu-west.api.orvane.net --api-key \"$ORVANE_API_KEY\" --org acme"},
      {"Log in from a script, the token read from standard input so that no process list shows it:",
       "printf '%s\\n' \"$ORVANE_CI_TOKEN\" | "
       "orvane login --server https://eu-west.api.orvane.net --with-token --org acme"},
      {"Log in through the browser:",
       "orvane login --server https://eu-west.api.orvane.net --browser"},
  };
  cmd->Long = fmt::format(
      "Authenticate and store credentials in ~/.config/orvane/config.yaml.\n"
      "\n"
      "Browser-based login (recommended for accounts with MFA):\n"
      "  orvane login --server {0}\n"
      "\n"
      "API key login (for automation):\n"
      "  orvane login --server {0} --api-key {1}...\n"
      "\n"
      "Direct token (advanced):\n"
      "  orvane login --server {0} --token <token>",
      kExampleServer, kApiKeyPrefix);
  // Shared because loginCmd returns before any flag is parsed: the flags keep raw pointers into
  // this object, and the copy held by Run keeps it alive for them.
  auto opts = std::make_shared<LoginOptions>();
  auto& flags = cmd->Flags();
  flags.String(&opts->token, "token", 0, "", "API token (skip interactive login)");
  flags.String(&opts->server, "server", 0, "", "Orvane server URL");
  flags.String(&opts->apiKey, "api-key", 0, "",
               fmt::format("API key ({}...) for authentication", kApiKeyPrefix));
  flags.Bool(&opts->browser, "browser", 0, false, "Force browser-based login");
  flags.Bool(&opts->withToken, "with-token", 0, false, "read the token from standard input");
  // `global` is captured by reference and must outlive the command; `opts` is captured by value,
  // which shares ownership.
  cmd->Run = [opts, &global](command::Command& self, const command::Args&) {
    return runLogin(self.Out(), *opts, global);
  };
  return cmd;
}

namespace {

// ---- login ----

base::Status runLogin(std::ostream& out, const LoginOptions& opts, const RunContext& global) {
  // The server comes first because the browser and password logins need its address to obtain a
  // token.
  auto server = loginServer(out, opts.server, global);
  if (!server.ok()) return server.error();
  auto token = loginToken(out, *server, opts, global);
  if (!token.ok()) return token.error();
  // --org wins over ORVANE_ORG. When both are empty, chooseDefaultOrg decides by the number of
  // organisations.
  const std::string& givenOrg = global.org.empty() ? global.env.org : global.org;
  auto org = chooseDefaultOrg(out, *server, *token, givenOrg, global);
  if (!org.ok()) return org.error();

  // The Config is filled by position: server, token, organisation slug. A failed save ends the
  // login here, so neither the success message nor the enrollment follows.
  if (auto saved = global.config->Save(config::Config{*server, *token, *org}); !saved.ok()) return saved;
  // The config is already saved at this point, so a path that cannot be told only leaves the
  // message without it.
  auto path = global.config->Path();
  say(out, fmt::format("Logged in. Config saved to {}\n", path.ok() ? *path : std::string()));

  // Enrollment is tried only for a token without the API key prefix and only when no enrolled
  // certificate exists, so a repeated login does not enroll again.
  if (!isAPIKey(*token) && !enrolledCertExists()) enrollAfterLogin(out, *server, *token, global);
  return base::Ok();
}

// --server, else ORVANE_SERVER, else the configured server (an unreadable
// file gives none), else the answer to a question; never with a trailing
// "/".
base::Result<std::string> loginServer(std::ostream& out, const std::string& given, const RunContext& global) {
  std::string server = given.empty() ? global.env.server : given;
  if (server.empty()) {
    if (auto cfg = global.config->Load(); cfg.ok()) server = cfg->Server;
  }
  if (server.empty()) {
    // With no terminal to ask on, the last two texts form the error: "server URL not given and
    // standard input is not a terminal to ask on: use --server or ORVANE_SERVER".
    auto answer = ask(out, "Server URL: ", "server URL", "--server or ORVANE_SERVER");
    if (!answer.ok()) return answer.error();
    server = *answer;
  }
  return base::StripTrailingSlashes(server);
}

// The first source that applies: --api-key, --token, a line of standard
// input (--with-token), ORVANE_TOKEN, the browser (--browser), a password.
base::Result<std::string> loginToken(std::ostream& out, const std::string& server, const LoginOptions& opts,
                                     const RunContext& global) {
  if (!opts.apiKey.empty()) return opts.apiKey;
  if (!opts.token.empty()) return opts.token;
  // Returns the result even when it is an error: an empty line with --with-token fails the login
  // and does not fall back to ORVANE_TOKEN.
  if (opts.withToken) return tokenFromStdin();
  if (!global.env.token.empty()) return global.env.token;
  if (opts.browser) return browserLogin(out, server, global);
  return passwordLogin(out, server, global);
}

// One line of standard input, trimmed; nothing is asked or echoed.
base::Result<std::string> tokenFromStdin() {
  bool tooLong = false;
  auto line = terminal::ReadLine(STDIN_FILENO, &tooLong);
  // An overlong line is refused like a missing one, so a cut-off token is not sent to the server.
  if (!line.ok() || tooLong) return base::Error("reading token from standard input: no line");
  std::string token = base::TrimSpace(*line);
  if (token.empty()) return base::Error("reading token from standard input: the line is empty");
  return token;
}

base::Result<std::string> passwordLogin(std::ostream& out, const std::string& server, const RunContext& global) {
  // The "missing" text says token, not e-mail, because a script that ends up here lacks a token,
  // and the flags named in the error are the ways to supply one.
  auto email = ask(out, "Email: ", "token", "--with-token, --token, --api-key or ORVANE_TOKEN");
  if (!email.ok()) return email.error();
  auto password = readPassword(out);
  if (!password.ok()) return password.error();
  auto token = api::Login(server, *email, *password, global.http);
  if (token.ok()) return token;
  // The MFA case is recognised by the text "mfa_required" in the error, so this depends on
  // api::Login keeping that word in its message. Other errors go back unchanged.
  if (token.error().text().find("mfa_required") == std::string::npos) return token.error();
  return mfaFallback(out, server, global);
}

// Starts over with another kind of credential; the e-mail address and password already typed are
// not used again. Each question is asked once, and a wrong answer ends the login.
base::Result<std::string> mfaFallback(std::ostream& out, const std::string& server, const RunContext& global) {
  say(out,
      "\n"
      "This account has MFA enabled. Password-only login is not allowed.\n"
      "\n"
      "Options:\n"
      "  1) Log in via browser (opens your default browser)\n"
      "  2) Use an API key (generate one in Settings \u2192 API Keys)\n"
      "\n");
  const std::string choice = prompt(out, "Choose [1/2]: ");  // comes back trimmed
  if (choice == "1") return browserLogin(out, server, global);
  // End of input lands here too, since prompt turns it into an empty string, which is neither "1"
  // nor "2".
  if (choice != "2") return base::Error("invalid choice");
  std::string key = prompt(out, fmt::format("API key ({}...): ", kApiKeyPrefix));
  if (key.empty()) return base::Error("no API key provided");
  // The key's form is not checked here; it is first put to use when chooseDefaultOrg lists the
  // organisations.
  return key;
}

// Proves the token by listing its organisations and settles the default
// organisation's slug (empty for none). An organisation `given` (--org or
// ORVANE_ORG), or typed at the question, must be on the list.
base::Result<std::string> chooseDefaultOrg(std::ostream& out, const std::string& server, const std::string& token,
                                           const std::string& given, const RunContext& global) {
  // The client is made with an empty organisation, as the default one is only being settled here.
  auto orgs = global.clients->Plain(server, token, "", global.http)->ListOrgs();
  if (!orgs.ok()) return base::Error::wrap("fetching orgs", orgs.error());
  // Stands in when the reply carries no list. It is a named object so that `list` can refer to it,
  // or to the vector inside `orgs`, without copying; both must outlive the pointers findOrg
  // returns.
  const std::vector<api::Org> none;
  const std::vector<api::Org>& list = orgs->has_value() ? **orgs : none;
  auto notFound = [](const std::string& org) { return base::Error(fmt::format("org {} not found", base::Quote(org))); };
  if (!given.empty()) {
    const api::Org* org = findOrg(list, given);
    if (org == nullptr) return notFound(given);
    say(out, fmt::format("Org: {}\n", global.displayed(org->Name)));
    // The slug is returned whatever was given: the ID of an organisation with slug acme yields
    // "acme". The stored value is the plain slug; only printed names go through displayed().
    return org->Slug;
  }
  if (list.empty()) return std::string();
  // A single organisation is taken without a question; with two or more the user has to choose.
  if (list.size() == 1) {
    say(out, fmt::format("Org: {}\n", global.displayed(list.front().Name)));
    return list.front().Slug;
  }
  std::string listing = "Available orgs:\n";
  for (const api::Org& org : list) {
    listing += fmt::format("  {}  ({})\n", global.displayed(org.Slug), global.displayed(org.Name));
  }
  say(out, listing);
  auto answer = ask(out, "Default org (slug): ", "default org", "--org or ORVANE_ORG");
  // An empty answer is a valid choice of no default organisation. It has to leave before findOrg,
  // which would report it as not found.
  if (!answer.ok() || answer->empty()) return answer;
  const api::Org* org = findOrg(list, *answer);
  if (org == nullptr) return notFound(*answer);
  return org->Slug;
}

// The first organisation whose slug or ID is `slugOrID`, exactly.
const api::Org* findOrg(const std::vector<api::Org>& orgs, const std::string& slugOrID) {
  for (const api::Org& org : orgs) {
    if (org.Slug == slugOrID || org.ID == slugOrID) return &org;
  }
  return nullptr;
}

// A failed enrollment does not fail the login; it is noted on the line of
// the enrollment's progress text.
void enrollAfterLogin(std::ostream& out, const std::string& server, const std::string& token,
                      const RunContext& global) {
  // Sets the enrollment's progress text apart from the "Logged in" line.
  say(out, "\n");
  if (auto enrolled = autoEnroll(out, server, token, global.http); !enrolled.ok()) {
    say(out, fmt::format("Note: mTLS enrollment skipped ({})\nYou can enroll later with: orvane enroll\n",
                         global.displayed(enrolled.error().text())));
  }
}

}  // namespace

// substr clamps the length, so a token shorter than the prefix compares unequal instead of reading
// past its end.
bool isAPIKey(std::string_view token) { return token.substr(0, kApiKeyPrefix.size()) == kApiKeyPrefix; }

}  // namespace orvane::cmd
