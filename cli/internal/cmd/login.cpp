#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/internal/api/client.h"
#include "cli/internal/api/transport.h"
#include "cli/internal/base/files.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/base/url_passwords.h"
#include "cli/internal/cmd/auth.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/config/config.h"
#include "cli/internal/output/output.h"

extern char** environ;

namespace orvane::cmd {

namespace {

constexpr const char* kExampleServer = "https://eu-west.api.orvane.net";
constexpr auto kPollInterval = std::chrono::seconds(3);
using PollClock = DevicePollTimer::Clock;
constexpr const char* kURLOpener = "xdg-open";
// A line, with its line feed, must fit in this many bytes.
constexpr size_t kMaxLineBytes = 64 * 1024;

struct LoginOptions {
  std::string token;
  std::string server;
  std::string apiKey;
  bool browser = false;
  bool withToken = false;
};

base::Status runLogin(std::ostream& out, const LoginOptions& opts, const RunContext& global);
base::Status runLogout(std::ostream& out);
base::Status runWhoami(std::ostream& out, const api::HttpSetup& http);

base::Result<std::string> loginServer(std::ostream& out, const std::string& given, const Environment& env);
base::Result<std::string> loginToken(std::ostream& out, const std::string& server, const LoginOptions& opts,
                                     const RunContext& global);
base::Result<std::string> tokenFromStdin();
base::Result<std::string> passwordLogin(std::ostream& out, const std::string& server, const api::HttpSetup& http);
base::Result<std::string> mfaFallback(std::ostream& out, const std::string& server, const api::HttpSetup& http);
base::Result<std::string> chooseDefaultOrg(std::ostream& out, const std::string& server, const std::string& token,
                                           const std::string& given, const api::HttpSetup& http);
const api::Org* findOrg(const std::vector<api::Org>& orgs, const std::string& slugOrID);
void enrollAfterLogin(std::ostream& out, const std::string& server, const std::string& token,
                      const api::HttpSetup& http);
bool isAPIKey(std::string_view token);

std::optional<std::string> answerTo(std::ostream& out, std::string_view label);
base::Result<std::string> ask(std::ostream& out, std::string_view label, std::string_view missing,
                              std::string_view flags);

base::Result<std::string> readLine(int fd, bool* tooLong);
base::Result<std::string> readHiddenLine(const std::function<void()>& askAgain);
std::string pollForToken(api::Client& client, const std::string& deviceCode);
PollClock::time_point deadlineAfter(PollClock::time_point now, int64_t seconds);
bool isWebURL(std::string_view url);
void startDetached(std::vector<std::string> argv);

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
  auto opts = std::make_shared<LoginOptions>();
  auto& flags = cmd->Flags();
  flags.String(&opts->token, "token", 0, "", "API token (skip interactive login)");
  flags.String(&opts->server, "server", 0, "", "Orvane server URL");
  flags.String(&opts->apiKey, "api-key", 0, "",
               fmt::format("API key ({}...) for authentication", kApiKeyPrefix));
  flags.Bool(&opts->browser, "browser", 0, false, "Force browser-based login");
  flags.Bool(&opts->withToken, "with-token", 0, false, "read the token from standard input");
  cmd->Run = [opts, &global](command::Command& self, const command::Args&) {
    return runLogin(self.Out(), *opts, global);
  };
  return cmd;
}

std::unique_ptr<command::Command> logoutCmd() {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "logout";
  cmd->Short = "Remove stored credentials";
  cmd->Examples = {
      {"Forget the stored token:",
       "orvane logout"},
      {"Forget it and check that it is gone:",
       "orvane logout && orvane whoami"},
  };
  cmd->Run = [](command::Command& self, const command::Args&) { return runLogout(self.Out()); };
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
  cmd->Run = [&global](command::Command& self, const command::Args&) { return runWhoami(self.Out(), global.http); };
  return cmd;
}

// ---- terminal prompts ----

void say(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
}

std::string prompt(std::ostream& out, std::string_view label) { return answerTo(out, label).value_or(""); }

base::Result<std::string> readPassword(std::ostream& out) {
  const auto ask = [&out] { say(out, "Password: "); };
  ask();
  // A stop (Ctrl-Z) drops what was typed; once the question goes on, it is
  // asked again.
  auto password = readHiddenLine(ask);
  say(out, "\n");  // the user's Enter was not echoed
  if (!password.ok()) return base::Error::wrap("reading password", password.error());
  return password;
}

// ---- browser device authorization ----

base::Result<std::string> browserLogin(std::ostream& out, const std::string& server, const api::HttpSetup& http) {
  SteadyPollTimer timer;
  return browserLogin(out, server, timer, http);
}

base::Result<std::string> browserLogin(std::ostream& out, const std::string& server, DevicePollTimer& timer,
                                       const api::HttpSetup& http) {
  auto client = api::Client::New(server, "", "", http);
  const api::JsonBody emptyObject;
  auto started = client->PostJSON<api::DeviceCodeResponse>("/api/v1/auth/cli/device", &emptyObject);
  if (!started.ok()) return base::Error::wrap("requesting device code", started.error());
  const api::DeviceCodeResponse& device = *started;

  say(out, fmt::format("\nOpening browser to authorize...\nIf the browser doesn't open, visit:\n  {}\n\n",
                       output::Displayed(device.VerificationURL)));
  openBrowser(device.VerificationURL);
  say(out, "Waiting for browser authorization");

  const auto deadline = deadlineAfter(timer.now(), device.ExpiresIn);
  while (timer.now() < deadline) {
    timer.sleepFor(timer.interval());
    say(out, ".");
    if (std::string token = pollForToken(*client, device.DeviceCode); !token.empty()) {
      say(out, " done!\n");
      return token;
    }
  }
  say(out, " timed out.\n");
  return base::Error(
      fmt::format("browser authorization timed out after {} seconds", device.ExpiresIn));
}

PollClock::duration SteadyPollTimer::interval() const { return kPollInterval; }
PollClock::time_point SteadyPollTimer::now() const { return PollClock::now(); }
void SteadyPollTimer::sleepFor(PollClock::duration pause) { std::this_thread::sleep_for(pause); }

void openBrowser(const std::string& url) {
  // Anything but a web address could make the desktop start some other
  // program or open a local file; such a URL is only shown.
  if (!isWebURL(url)) return;
  startDetached({kURLOpener, url});
}

namespace {

// ---- login ----

base::Status runLogin(std::ostream& out, const LoginOptions& opts, const RunContext& global) {
  auto server = loginServer(out, opts.server, global.env);
  if (!server.ok()) return server.error();
  auto token = loginToken(out, *server, opts, global);
  if (!token.ok()) return token.error();
  const std::string& givenOrg = global.org.empty() ? global.env.org : global.org;
  auto org = chooseDefaultOrg(out, *server, *token, givenOrg, global.http);
  if (!org.ok()) return org.error();

  if (auto saved = config::Save(config::Config{*server, *token, *org}); !saved.ok()) return saved;
  auto path = config::Path();
  say(out, fmt::format("Logged in. Config saved to {}\n", path.ok() ? *path : std::string()));

  if (!isAPIKey(*token) && !enrolledCertExists()) enrollAfterLogin(out, *server, *token, global.http);
  return base::Ok();
}

// --server, else ORVANE_SERVER, else the configured server (an unreadable
// file gives none), else the answer to a question; never with a trailing
// "/".
base::Result<std::string> loginServer(std::ostream& out, const std::string& given, const Environment& env) {
  std::string server = given.empty() ? env.server : given;
  if (server.empty()) {
    if (auto cfg = config::Load(); cfg.ok()) server = cfg->Server;
  }
  if (server.empty()) {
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
  if (opts.withToken) return tokenFromStdin();
  if (!global.env.token.empty()) return global.env.token;
  if (opts.browser) return browserLogin(out, server, global.http);
  return passwordLogin(out, server, global.http);
}

// One line of standard input, trimmed; nothing is asked or echoed.
base::Result<std::string> tokenFromStdin() {
  bool tooLong = false;
  auto line = readLine(STDIN_FILENO, &tooLong);
  if (!line.ok() || tooLong) return base::Error("reading token from standard input: no line");
  std::string token = base::TrimSpace(*line);
  if (token.empty()) return base::Error("reading token from standard input: the line is empty");
  return token;
}

base::Result<std::string> passwordLogin(std::ostream& out, const std::string& server, const api::HttpSetup& http) {
  auto email = ask(out, "Email: ", "token", "--with-token, --token, --api-key or ORVANE_TOKEN");
  if (!email.ok()) return email.error();
  auto password = readPassword(out);
  if (!password.ok()) return password.error();
  auto token = api::Login(server, *email, *password, http);
  if (token.ok()) return token;
  if (token.error().text().find("mfa_required") == std::string::npos) return token.error();
  return mfaFallback(out, server, http);
}

base::Result<std::string> mfaFallback(std::ostream& out, const std::string& server, const api::HttpSetup& http) {
  say(out,
      "\n"
      "This account has MFA enabled. Password-only login is not allowed.\n"
      "\n"
      "Options:\n"
      "  1) Log in via browser (opens your default browser)\n"
      "  2) Use an API key (generate one in Settings \u2192 API Keys)\n"
      "\n");
  const std::string choice = prompt(out, "Choose [1/2]: ");  // comes back trimmed
  if (choice == "1") return browserLogin(out, server, http);
  if (choice != "2") return base::Error("invalid choice");
  std::string key = prompt(out, fmt::format("API key ({}...): ", kApiKeyPrefix));
  if (key.empty()) return base::Error("no API key provided");
  return key;
}

// Proves the token by listing its organisations and settles the default
// organisation's slug (empty for none). An organisation `given` (--org or
// ORVANE_ORG), or typed at the question, must be on the list.
base::Result<std::string> chooseDefaultOrg(std::ostream& out, const std::string& server, const std::string& token,
                                           const std::string& given, const api::HttpSetup& http) {
  auto orgs = api::Client::New(server, token, "", http)->ListOrgs();
  if (!orgs.ok()) return base::Error::wrap("fetching orgs", orgs.error());
  const std::vector<api::Org> none;
  const std::vector<api::Org>& list = orgs->has_value() ? **orgs : none;
  auto notFound = [](const std::string& org) { return base::Error(fmt::format("org {} not found", base::Quote(org))); };
  if (!given.empty()) {
    const api::Org* org = findOrg(list, given);
    if (org == nullptr) return notFound(given);
    say(out, fmt::format("Org: {}\n", output::Displayed(org->Name)));
    return org->Slug;
  }
  if (list.empty()) return std::string();
  if (list.size() == 1) {
    say(out, fmt::format("Org: {}\n", output::Displayed(list.front().Name)));
    return list.front().Slug;
  }
  std::string listing = "Available orgs:\n";
  for (const api::Org& org : list) {
    listing += fmt::format("  {}  ({})\n", output::Displayed(org.Slug), output::Displayed(org.Name));
  }
  say(out, listing);
  auto answer = ask(out, "Default org (slug): ", "default org", "--org or ORVANE_ORG");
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

// The trimmed answer to `label`; none at end of input or on a read error.
// A line too long to take is an empty answer.
std::optional<std::string> answerTo(std::ostream& out, std::string_view label) {
  say(out, label);
  bool tooLong = false;
  auto line = readLine(STDIN_FILENO, &tooLong);
  if (!line.ok()) return std::nullopt;
  if (tooLong) return std::string();
  return base::TrimSpace(*line);
}

// The answer to `label`. Where standard input is no terminal and gives no
// answer, the question could not be asked: an error that names the `flags`
// that give the `missing` value. At a terminal, end of input is an empty
// answer.
base::Result<std::string> ask(std::ostream& out, std::string_view label, std::string_view missing,
                              std::string_view flags) {
  if (auto answer = answerTo(out, label)) return *answer;
  if (::isatty(STDIN_FILENO) == 0) {
    say(out, "\n");
    return base::Error(
        fmt::format("{} not given and standard input is not a terminal to ask on: use {}", missing, flags));
  }
  return std::string();
}

// A failed enrollment does not fail the login; it is noted on the line of
// the enrollment's progress text.
void enrollAfterLogin(std::ostream& out, const std::string& server, const std::string& token,
                      const api::HttpSetup& http) {
  say(out, "\n");
  if (auto enrolled = autoEnroll(out, server, token, http); !enrolled.ok()) {
    say(out, fmt::format("Note: mTLS enrollment skipped ({})\nYou can enroll later with: orvane enroll\n",
                         output::Displayed(enrolled.error().text())));
  }
}

bool isAPIKey(std::string_view token) { return token.substr(0, kApiKeyPrefix.size()) == kApiKeyPrefix; }

// ---- logout and whoami ----

base::Status runLogout(std::ostream& out) {
  if (auto saved = config::Update([](config::Config& cfg) { cfg.Token.clear(); }); !saved.ok()) return saved;
  say(out, "Logged out.\n");
  return base::Ok();
}

base::Status runWhoami(std::ostream& out, const api::HttpSetup& http) {
  auto cfg = config::Load();
  if (!cfg.ok()) return cfg.error();
  if (cfg->Token.empty()) {
    say(out, "Not logged in. Run 'orvane login'.\n");
    return base::Ok();
  }
  auto orgs = api::Client::New(cfg->Server, cfg->Token, "", http)->ListOrgs();
  if (!orgs.ok()) return base::Error::wrap("token validation failed", orgs.error());
  const size_t count = orgs->has_value() ? (*orgs)->size() : 0;
  say(out,
      fmt::format("Server: {}\nOrg:    {}\nOrgs available: {}\nAuth:   {}\n",
                  output::Displayed(base::MaskUrlPassword(cfg->Server)),
                  output::Displayed(cfg->Org), count, isAPIKey(cfg->Token) ? "API key" : "Bearer token"));
  return base::Ok();
}

// ---- terminal input ----

// One line from `fd`, read a byte at a time so that nothing after its line
// feed is consumed. The line feed and a carriage return before it are
// dropped; at end of input the bytes read so far are the line. A line that
// does not fit in kMaxLineBytes is read to its end and flagged `tooLong`.
base::Result<std::string> readLine(int fd, bool* tooLong) {
  std::string line;
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::SystemReason(errno);
    if (n == 0) {
      if (!any) return base::Error("end of input");
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line.size() + 1 >= kMaxLineBytes) {
      *tooLong = true;
      continue;
    }
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// While the password is typed, the terminal's echo is off. Its settings are
// put back when the question ends, when a signal (Ctrl-C) ends the program
// during the question, and when the program is stopped (Ctrl-Z, or a
// background read or write) during it; once it continues, in the
// foreground and still asking, echo goes off again. The handlers restore
// the settings and let the signal take its default course. The settings
// live in variables of this file because a signal handler can reach
// nothing else.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
termios savedTerminal{};
termios hiddenTerminal{};
// Set when a stop signal restored the terminal, cleared once echo is off
// again. A stop that never happens (the kernel drops it for a process
// group without a parent in the session) leaves it set for the read loop.
volatile sig_atomic_t echoRestoredByStop = 0;
// Set with echoRestoredByStop and cleared by the read loop once it has
// asked the question again, after echo went off again.
volatile sig_atomic_t stoppedSinceAsked = 0;

void restoreTerminalAndDie(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // delivered with its default action once the handler returns
}

void restoreTerminalAndStop(int signal) {
  const int savedErrno = errno;
  // The stop signals are held during this handler, so that the terminal
  // may be set also from the background.
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  echoRestoredByStop = 1;
  stoppedSinceAsked = 1;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // stops the process once the handler returns
  errno = savedErrno;
}

void installStopHandlers() {
  struct sigaction stop {};
  stop.sa_handler = restoreTerminalAndStop;
  sigemptyset(&stop.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&stop.sa_mask, signal);
  for (const int signal : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &stop, nullptr);
  }
}

// Echo off again, unless the program now runs in the background, where
// the terminal is not its to set; a read from there stops it again.
void hideEchoIfInForeground() {
  if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &hiddenTerminal) == 0) echoRestoredByStop = 0;
}

void hideEchoOnContinue(int) {
  const int savedErrno = errno;
  installStopHandlers();
  hideEchoIfInForeground();
  errno = savedErrno;
}

class EchoOff {
 public:
  explicit EchoOff(const termios& current) {
    savedTerminal = current;
    hiddenTerminal = current;
    hiddenTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hiddenTerminal.c_lflag |= ICANON | ISIG;
    hiddenTerminal.c_iflag |= ICRNL;
    echoRestoredByStop = 0;
    stoppedSinceAsked = 0;
    for (const int signal : kEndingSignals) save(signal, restoreTerminalAndDie);
    for (const int signal : kStopSignals) save(signal, nullptr);
    save(SIGCONT, nullptr);
    installStopHandlers();
    install(SIGCONT, hideEchoOnContinue);
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &hiddenTerminal) == 0;
    if (!active_) error_ = errno;
  }
  ~EchoOff() {
    // With the stop and continue signals held, no handler can switch echo
    // off again after it was put back.
    sigset_t held, before;
    sigemptyset(&held);
    for (const int signal : kStopSignals) sigaddset(&held, signal);
    sigaddset(&held, SIGCONT);
    ::sigprocmask(SIG_BLOCK, &held, &before);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    for (const Saved& saved : saved_) ::sigaction(saved.signal, &saved.before, nullptr);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool active() const { return active_; }
  int error() const { return error_; }

  // After an interrupted read: echo off again if a stop signal put it back
  // and no continuation did so (see echoRestoredByStop).
  void recover() {
    if (!echoRestoredByStop) return;
    installStopHandlers();
    hideEchoIfInForeground();
  }

  // Whether the question must be asked again: it was stopped since it was
  // last asked, and echo is off again (the program is back in the
  // foreground).
  bool askAgain() {
    if (!stoppedSinceAsked || echoRestoredByStop) return false;
    stoppedSinceAsked = 0;
    return true;
  }

 private:
  struct Saved {
    int signal;
    struct sigaction before;
  };

  // Keeps the current handling of `signal` for the destructor, and puts
  // `handler` in its place unless the program was told to ignore it.
  void save(int signal, void (*handler)(int)) {
    Saved saved{signal, {}};
    if (::sigaction(signal, nullptr, &saved.before) != 0) return;
    saved_.push_back(saved);
    if (handler != nullptr && saved.before.sa_handler != SIG_IGN) install(signal, handler);
  }

  static void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }

  std::vector<Saved> saved_;
  bool active_ = false;
  int error_ = 0;
};

// A line from the terminal on standard input, not echoed; `askAgain` shows
// the question again after the program was stopped and continued. Fails
// when standard input is not a terminal.
base::Result<std::string> readHiddenLine(const std::function<void()>& askAgain) {
  termios current{};
  if (::tcgetattr(STDIN_FILENO, &current) != 0) return base::SystemReason(errno);
  EchoOff echoOff(current);
  if (!echoOff.active()) return base::SystemReason(echoOff.error());
  std::string password;
  for (;;) {
    echoOff.recover();
    if (echoOff.askAgain()) askAgain();
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::SystemReason(errno);
    if (n == 0) {
      if (password.empty()) return base::Error("end of input");
      return password;
    }
    if (c == '\n') return password;
    password += c;
  }
}

// ---- device authorization ----

// The token once the user has approved; "" for anything else, failures
// included. A token that could not travel in a header (CR, LF or NUL) is no
// token: it is neither used nor saved, and the wait goes on.
std::string pollForToken(api::Client& client, const std::string& deviceCode) {
  const api::QueryValues form{{"device_code", {deviceCode}}};
  auto polled = client.PostForm<api::DevicePollResponse>("/api/v1/auth/cli/poll", form);
  if (!polled.ok()) return "";
  const api::DevicePollResponse& reply = *polled;
  if (reply.Status != "complete" || !api::IsSafeHeaderValue(reply.AccessToken)) return "";
  return reply.AccessToken;
}

// `now` plus `seconds` on the monotonic clock. Zero or less gives now, so
// that no poll is made; absurdly long lifetimes saturate at the clock's end
// instead of overflowing.
PollClock::time_point deadlineAfter(PollClock::time_point now, int64_t seconds) {
  if (seconds <= 0) return now;
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(PollClock::time_point::max() - now);
  return now + std::chrono::seconds(std::min<int64_t>(seconds, room.count() - 1));
}

bool isWebURL(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

// Starts argv[0] (found on PATH, no shell) in a session of its own, its
// standard streams on /dev/null, and does not wait for it. A short-lived
// intermediate process starts it, so that it is adopted by init and never
// becomes our zombie; only the intermediate is waited for. A program that
// cannot be started is ignored.
void startDetached(std::vector<std::string> argv) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  const pid_t intermediate = ::fork();
  if (intermediate == 0) {
    pid_t started = 0;
    const int failed = posix_spawnp(&started, args[0], &files, &attributes, args.data(), environ);
    ::_exit(failed == 0 ? 0 : 1);
  }
  if (intermediate > 0) {
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
}

}  // namespace

}  // namespace orvane::cmd
