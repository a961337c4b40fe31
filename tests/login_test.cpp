// login, logout, whoami and the browser device authorization, run as the
// user runs them, against a scripted service and the development server.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/internal/cmd/auth.h"
#include "cli/internal/config/config.h"
#include "support/binaries.h"
#include "support/devserver.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

extern char** environ;

namespace orvane::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr const char* kOneOrg = R"([{"id":"o-1","name":"Acme Backbone","slug":"acme"}])";
constexpr const char* kTwoOrgs =
    R"([{"id":"o-1","name":"Acme Backbone","slug":"acme"},)"
    R"({"id":"o-2","name":"Kestrel Broadband","slug":"kestrel"}])";
constexpr const char* kMfaBanner =
    "\n"
    "This account has MFA enabled. Password-only login is not allowed.\n"
    "\n"
    "Options:\n"
    "  1) Log in via browser (opens your default browser)\n"
    "  2) Use an API key (generate one in Settings \u2192 API Keys)\n"
    "\n"
    "Choose [1/2]: ";

// Signs whatever request arrives with the test CA.
Reply SignedCertificate(const LoggedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("csr_pem")) return ErrorReply(400, "no csr_pem");
  std::string cert = SignCsr(body["csr_pem"].get<std::string>(), 1);
  if (cert.empty()) return ErrorReply(400, "bad CSR");
  return Reply{.body = nlohmann::json{{"cert_pem", cert}, {"ca_bundle", TestCerts().caCertPem}}.dump()};
}

RunOptions InHome(const TempDir& home) {
  RunOptions opts;
  opts.home = home.path();
  return opts;
}

// A stand-in for the desktop's URL opener that records its arguments and
// where its standard streams lead.
class FakeOpener {
 public:
  FakeOpener() {
    InstallFakeCommand(bin_.path(), "xdg-open",
                       "streams=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
                       "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo \"$streams\"; } > \"" +
                           record_ + ".tmp\"\nmv \"" + record_ + ".tmp\" \"" + record_ + "\"\n");
    if (::mkfifo(runEnds_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << runEnds_;
    runEndsReader_ = ::open(runEnds_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~FakeOpener() { ::close(runEndsReader_); }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  void useIn(RunOptions& opts) const { opts.env["PATH"] = PathWith(bin_.path()); }

  // Runs orvane with this opener on its PATH and the FIFO open for writing
  // in a spare descriptor, which the opener inherits from it: the FIFO
  // ends once the program and everything it started have ended.
  RunResult run(std::vector<std::string> args, RunOptions opts) const {
    useIn(opts);
    opts.binary = "/bin/sh";
    args.insert(args.begin(), {"-c", "exec 9>\"$1\"; shift; exec \"$0\" \"$@\"", kOrvaneBinary, runEnds_});
    return Orvane(std::move(args), std::move(opts));
  }

  // What the opener recorded about its start, once the run has ended with
  // all it started (see run); nothing when it was never started.
  std::optional<std::string> record() const {
    const auto limit = Clock::now() + std::chrono::seconds(20);  // only a failing test waits this long
    char byte = 0;
    while (::read(runEndsReader_, &byte, 1) != 0 && Clock::now() < limit) {
      pollfd end{runEndsReader_, POLLIN, 0};
      ::poll(&end, 1, 100);
    }
    return ReadFile(record_);
  }

 private:
  TempDir bin_{"orvane-bin"};
  std::string record_ = bin_ / "opened";
  std::string runEnds_ = bin_ / "run-ends";
  int runEndsReader_ = -1;
};

// ---- token sources, server, default organisation ----

TEST(LoginTest, TokenFromTheCommandLineIsUsedWithoutQuestions) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = kOneOrg});
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string token;
    bool enrolled;  // a certificate exists already
  };
  const Case cases[] = {
      {"API key wins over token and browser", {"--api-key", "orvk_k1", "--token", "user-tok", "--browser"},
       "orvk_k1", false},
      {"token wins over browser", {"--token", "user-tok", "--browser"}, "user-tok", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    TempDir home;
    if (c.enrolled) WriteFile(ConfigDir(home.path()) + "/cli.crt", "earlier certificate");
    std::vector<std::string> args{"login", "--server", service.url() + "///"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    auto r = Orvane(args, InHome(home));

    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "Org: Acme Backbone\nLogged in. Config saved to " + ConfigPath(home.path()) + "\n");
    EXPECT_EQ(SavedConfig(home.path()), (config::Config{service.url(), c.token, "acme"}));
    // The token is first used for the organisations; no enrollment follows
    // for an API key, nor where a certificate exists.
    EXPECT_EQ(service.requestLines(), std::vector<std::string>{"GET /api/v1/orgs/"});
    EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer " + c.token);
  }
}

TEST(LoginTest, ServerComesFromTheConfigFileOrAQuestion) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = kOneOrg});
  struct Case {
    const char* name;
    std::optional<std::string> configText;
    std::string stdinText;
    std::string questions;
  };
  const Case cases[] = {
      {"configured server", "server: " + service.url() + "/\ntoken: old\norg: old\n", "", ""},
      {"no file: asked, answer trimmed", std::nullopt, "  " + service.url() + "//  \r\n", "Server URL: "},
      {"unreadable file: asked, file replaced", std::string("server: [x\n"), service.url() + "\n",
       "Server URL: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    if (c.configText) WriteFile(ConfigPath(home.path()), *c.configText, 0600);
    RunOptions opts = InHome(home);
    opts.stdinText = c.stdinText;

    auto r = Orvane({"login", "--api-key", "orvk_k"}, opts);

    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.questions + "Org: Acme Backbone\nLogged in. Config saved to " +
                         ConfigPath(home.path()) + "\n");
    EXPECT_EQ(SavedConfig(home.path()), (config::Config{service.url(), "orvk_k", "acme"}));
  }
}

TEST(LoginTest, DefaultOrganisationFollowsTheNumberOfOrganisations) {
  struct Case {
    const char* name;
    std::string orgs;
    std::string stdinText;
    std::string shown;
    std::string org;
    std::string error{};  // "": the login succeeds and saves `org`
  };
  const std::string listing =
      "Available orgs:\n  acme  (Acme Backbone)\n  kestrel  (Kestrel Broadband)\nDefault org (slug): ";
  const Case cases[] = {
      {"none", "[]", "", "", ""},
      {"one: name shown, slug stored", kOneOrg, "", "Org: Acme Backbone\n", "acme"},
      {"several: the answer as typed", kTwoOrgs, "  kestrel\r\n", listing, "kestrel"},
      {"several: an empty line leaves none", kTwoOrgs, "\n", listing, ""},
      {"several: an unknown slug is refused", kTwoOrgs, "no-such-org\n", listing, "",
       "org \"no-such-org\" not found"},
      {"several: end of input without a terminal names the flag", kTwoOrgs, "", listing + "\n", "",
       "default org not given and standard input is not a terminal to ask on: use --org or ORVANE_ORG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.on("GET", "/api/v1/orgs/", Reply{.body = c.orgs});
    TempDir home;
    RunOptions opts = InHome(home);
    opts.stdinText = c.stdinText;

    auto r = Orvane({"login", "--server", service.url(), "--api-key", "orvk_k"}, opts);

    if (!c.error.empty()) {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, c.shown);
      EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\n"));
      EXPECT_FALSE(ReadFile(ConfigPath(home.path())));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.shown + "Logged in. Config saved to " + ConfigPath(home.path()) + "\n");
    EXPECT_EQ(SavedConfig(home.path()), (config::Config{service.url(), "orvk_k", c.org}));
  }
}

// A login and a logout at the same time: whichever comes last, the login's
// server and organisation stay (a logout only removes the token).
TEST(LoginTest, LoginAndLogoutAtOnceLoseNoChange) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = kOneOrg});
  int lost = 0;
  for (int round = 0; round < 40; ++round) {
    TempDir home;
    WriteConfig(home.path(), "https://before.example", "old-token", "before-org");
    RunResult login, logout;
    std::thread loggingIn([&] { login = Orvane({"login", "--server", service.url(), "--api-key", "orvk_k"}, InHome(home)); });
    logout = Orvane({"logout"}, InHome(home));
    loggingIn.join();
    ASSERT_EQ(login.status, 0) << login;
    ASSERT_EQ(logout.status, 0) << logout;
    const auto stored = SavedConfig(home.path());
    ASSERT_TRUE(stored.has_value());
    if (stored->Server != service.url() || stored->Org != "acme") ++lost;
    EXPECT_TRUE(stored->Token == "orvk_k" || stored->Token.empty()) << stored->Token;
    EXPECT_EQ(DirEntries(ConfigDir(home.path())), std::vector<std::string>{"config.yaml"});
  }
  EXPECT_EQ(lost, 0);
}

// Temporary files of writers that were killed go with the next write in
// the directory; those of a writer that still runs stay.
TEST(LogoutTest, NextWriteRemovesWhatKilledWritersLeft) {
  const pid_t ended = ::fork();
  if (ended == 0) _exit(0);
  ::waitpid(ended, nullptr, 0);
  TempDir home;
  WriteConfig(home.path(), "https://a.example", "tok", "acme");
  const std::string dir = ConfigDir(home.path());
  const std::string dead = std::to_string(ended);
  const std::string running = ".config.yaml.tmp-" + std::to_string(::getpid()) + "-Ab12Cd";
  for (const std::string& name : {".config.yaml.tmp-" + dead + "-Xy34Zw", ".cli.key.tmp-" + dead + "-Qr56St",
                                  ".cli.key.old-" + dead + "-Uv78Wx", running}) {
    WriteFile(dir + "/" + name, "-----BEGIN EC PRIVATE KEY-----\n", 0600);
  }

  auto r = Orvane({"logout"}, InHome(home));

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{running, "config.yaml"}));
}

TEST(LoginTest, RejectedTokenLeavesTheConfigFileUntouched) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", ErrorReply(401, "Invalid token"));
  TempDir home;
  const std::string before = "server: https://old.example\ntoken: old-token\norg: acme\n";
  WriteFile(ConfigPath(home.path()), before, 0600);

  auto r = Orvane({"login", "--server", service.url(), "--token", "bad"}, InHome(home));

  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: fetching orgs: API error 401: Invalid token\n"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(ConfigPath(home.path())), before);
  EXPECT_EQ(DirEntries(ConfigDir(home.path())), std::vector<std::string>{"config.yaml"});
}

// ---- password login and automatic enrollment ----

TEST(LoginTest, PasswordLoginSavesAndEnrollsTheMachine) {
  FakeService service;
  const std::string token = Jwt("b37523a5-3b4a-4ee2-8463-513755ac0ecd");
  service.on("POST", "/api/v1/auth/token",
             Reply{.body = R"({"access_token":")" + token + R"(","token_type":"bearer"})"});
  service.on("GET", "/api/v1/orgs/", Reply{.body = kOneOrg});
  service.on("POST", "/api/v1/auth/cli/enroll", SignedCertificate);
  TempDir home;
  RunOptions opts = InHome(home);
  opts.pty = true;
  opts.dialogue = {{"Email: ", "alice@acme.example\n"}, {"Password: ", " pass word \n"}};

  auto r = Orvane({"login", "--server", service.url()}, opts);

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Email: Password: \nOrg: Acme Backbone\nLogged in. Config saved to " +
                       ConfigPath(home.path()) + "\n\nEnrolling device for mTLS... done.\n");
  auto logins = service.requestsTo("POST", "/api/v1/auth/token");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, "password=+pass+word+&username=alice%40acme.example");
  EXPECT_THAT(r.tty, HasSubstr("alice@acme.example"));
  EXPECT_THAT(r.tty, Not(HasSubstr("pass word")));
  EXPECT_TRUE(r.ttyEchoAtExit);

  EXPECT_EQ(SavedConfig(home.path()), (config::Config{service.url(), token, "acme"}));
  auto enrolls = service.requestsTo("POST", "/api/v1/auth/cli/enroll");
  ASSERT_EQ(enrolls.size(), 1u);
  EXPECT_EQ(enrolls[0].header("Authorization"), "Bearer " + token);
  const std::string dir = ConfigDir(home.path());
  EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"ca.crt", "cli.crt", "cli.key", "config.yaml"}));
  EXPECT_EQ(FileMode(dir + "/cli.key"), 0600);
  EXPECT_EQ(ReadFile(dir + "/ca.crt"), TestCerts().caCertPem);
}

TEST(LoginTest, FailedAutomaticEnrollmentIsANoteOnItsProgressLine) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = kOneOrg});
  service.on("POST", "/api/v1/auth/cli/enroll", ErrorReply(500, "CA unavailable"));
  TempDir home;

  auto r = Orvane({"login", "--server", service.url(), "--token", Jwt("u1")}, InHome(home));

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Org: Acme Backbone\nLogged in. Config saved to " + ConfigPath(home.path()) +
                       "\n\nEnrolling device for mTLS... Note: mTLS enrollment skipped (API error 500: "
                       "CA unavailable)\nYou can enroll later with: orvane enroll\n");
  EXPECT_EQ(SavedConfig(home.path()), (config::Config{service.url(), Jwt("u1"), "acme"}));
  EXPECT_EQ(DirEntries(ConfigDir(home.path())), std::vector<std::string>{"config.yaml"});
}

TEST(LoginTest, PasswordQuestionNeedsATerminal) {
  FakeService service;
  TempDir home;
  RunOptions opts = InHome(home);
  opts.stdinText = "alice@acme.example\nsecret\n";

  auto r = Orvane({"login", "--server", service.url()}, opts);

  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "Email: Password: \n");
  EXPECT_THAT(r.err, StartsWith("Error: reading password: inappropriate ioctl for device\n"));
  EXPECT_EQ(service.requestCount(), 0u);
  EXPECT_FALSE(ReadFile(ConfigPath(home.path())));
}

TEST(LoginTest, InterruptDuringThePasswordQuestionRestoresEcho) {
  FakeService service;
  RunOptions opts;
  opts.pty = true;
  opts.dialogue = {{"Email: ", "alice@acme.example\n"}, {"Password: ", "\x03"}};

  auto r = Orvane({"login", "--server", service.url()}, opts);

  EXPECT_EQ(r.termSignal, SIGINT) << r;
  EXPECT_EQ(r.dialogueStepsDone, 2u);
  EXPECT_TRUE(r.ttyEchoAtExit);
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST(LoginTest, StopDuringThePasswordQuestionRestoresEchoUntilItContinues) {
  FakeService service;
  service.on("POST", "/api/v1/auth/token", ErrorReply(401, "Invalid credentials"));
  RunOptions opts;
  opts.pty = true;
  opts.jobControl = true;
  // Ctrl-Z drops what was typed on the line so far; after "fg" the
  // question goes on.
  opts.dialogue = {{"Email: ", "alice@acme.example\n"}, {"Password: ", "sec\x1a"}, {"continued\n", "ret\n"}};

  auto r = Orvane({"login", "--server", service.url()}, opts);

  EXPECT_EQ(r.dialogueStepsDone, 3u) << r;
  EXPECT_EQ(r.jobEvents, "stopped, echo on\ncontinued\n") << r;
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: API error 401: Invalid credentials\n"));
  auto logins = service.requestsTo("POST", "/api/v1/auth/token");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_THAT(logins[0].body, HasSubstr("password=ret"));
  EXPECT_THAT(r.tty, Not(HasSubstr("ret")));  // typed after the stop, not shown
  EXPECT_TRUE(r.ttyEchoAtExit);
  EXPECT_EQ(r.out, "Email: Password: Password: \n");  // asked again once continued
}

// Login replies by account: carol has MFA, mallory a wrong password.
Reply LoginByAccount(const LoggedRequest& request) {
  if (request.body.find("username=carol") != std::string::npos) return ErrorReply(403, "mfa_required");
  return ErrorReply(401, "Invalid credentials");
}

TEST(LoginTest, MultiFactorFallBack) {
  FakeService service;
  service.on("POST", "/api/v1/auth/token", LoginByAccount);
  service.on("GET", "/api/v1/orgs/", Reply{.body = kOneOrg});
  service.on("POST", "/api/v1/auth/cli/device",
             Reply{.body = R"({"device_code":"dc","verification_url":"https://verify.test/d","expires_in":30})"});
  service.on("POST", "/api/v1/auth/cli/poll",
             Reply{.body = R"({"status":"complete","access_token":"browser-token"})"});
  FakeOpener opener;
  struct Case {
    const char* name;
    std::string account;
    std::vector<std::pair<std::string, std::string>> answers;  // after the password
    std::string token;  // "" when the run fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"1: browser", "carol", {{"Choose [1/2]: ", "1\n"}}, "browser-token", ""},
      {"2 with blanks: API key", "carol",
       {{"Choose [1/2]: ", " 2 \n"}, {"API key (orvk_...): ", "orvk_typed\n"}}, "orvk_typed", ""},
      {"2 and no key", "carol", {{"Choose [1/2]: ", "2\n"}, {"API key (orvk_...): ", "\n"}}, "",
       "no API key provided"},
      {"two characters", "carol", {{"Choose [1/2]: ", "12\n"}}, "", "invalid choice"},
      {"empty line", "carol", {{"Choose [1/2]: ", "\n"}}, "", "invalid choice"},
      {"other character", "carol", {{"Choose [1/2]: ", "3\n"}}, "", "invalid choice"},
      {"refused without MFA", "mallory", {}, "", "API error 401: Invalid credentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    // A browser token would start the enrollment; a certificate is there.
    WriteFile(ConfigDir(home.path()) + "/cli.crt", "earlier certificate");
    RunOptions opts = InHome(home);
    opener.useIn(opts);
    opts.pty = true;
    opts.dialogue = {{"Email: ", c.account + "\n"}, {"Password: ", "pw\n"}};
    opts.dialogue.insert(opts.dialogue.end(), c.answers.begin(), c.answers.end());

    auto r = Orvane({"login", "--server", service.url()}, opts);

    EXPECT_EQ(r.dialogueStepsDone, opts.dialogue.size()) << r;
    if (c.token.empty()) {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\n"));
      EXPECT_FALSE(ReadFile(ConfigPath(home.path())));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.out, StartsWith(std::string("Email: Password: \n") + kMfaBanner));
    EXPECT_EQ(SavedConfig(home.path()), (config::Config{service.url(), c.token, "acme"}));
  }
}

// ---- browser device authorization ----

// Replies to the device requests and notes when each arrived, by `now`.
class DeviceService {
 public:
  DeviceService(Reply start, std::vector<Reply> polls, std::function<Clock::time_point()> now = Clock::now)
      : polls_(std::move(polls)), now_(std::move(now)) {
    service.on("POST", "/api/v1/auth/cli/device", [this, start](const LoggedRequest&) {
      note();
      return start;
    });
    service.on("POST", "/api/v1/auth/cli/poll", [this](const LoggedRequest&) {
      note();
      std::lock_guard lock(mutex_);
      const size_t poll = times_.size() - 2;
      return polls_[std::min(poll, polls_.size() - 1)];
    });
    service.on("GET", "/api/v1/orgs/", Reply{.body = kOneOrg});
  }

  // Seconds from the device-code request to each poll.
  std::vector<double> pollDelays() const {
    std::lock_guard lock(mutex_);
    std::vector<double> delays;
    for (size_t i = 1; i < times_.size(); ++i) {
      delays.push_back(std::chrono::duration<double>(times_[i] - times_[0]).count());
    }
    return delays;
  }

 private:
  void note() {
    std::lock_guard lock(mutex_);
    times_.push_back(now_());
  }

  std::vector<Reply> polls_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;

 public:
  FakeService service;  // last: stops before the state its handlers use goes away
};

const std::string kAuthorizeText =
    "\nOpening browser to authorize...\nIf the browser doesn't open, visit:\n  ";

// `reply` with the connection closed after it: the service then stops at
// once, not waiting for the connections that the test process keeps.
Reply Closing(Reply reply) {
  reply.headers.push_back({"Connection", "close"});
  return reply;
}

// The wait of the device authorization, on a clock of the test's own.
TEST(BrowserLoginTest, PollsOncePerIntervalUntilATokenOrTheEnd) {
  const Reply pending = Closing({.body = R"({"status":"pending"})"});
  const Reply token = Closing({.body = R"({"status":"complete","access_token":"browser-token"})"});
  struct Case {
    const char* name;
    std::string expiresIn;
    std::vector<Reply> polls;
    std::string result;  // the token, or the error
    std::vector<double> pollTimes;
    std::string wait;  // printed after "Waiting for browser authorization"
  };
  const Case cases[] = {
      {"failures and answers without a token are no token", "60",
       {Closing(ErrorReply(500, "busy")), Closing({.body = R"({"status":"complete"})"}), token}, "browser-token",
       {3, 6, 9},
       "... done!\n"},
      {"one-second lifetime: one poll", "1", {pending}, "browser authorization timed out after 1 seconds", {3},
       ". timed out.\n"},
      {"lifetime that ends between polls", "7", {pending}, "browser authorization timed out after 7 seconds",
       {3, 6, 9}, "... timed out.\n"},
      {"longest lifetime", "9223372036854775807", {pending, token}, "browser-token", {3, 6}, ".. done!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<FakeClock>();
    cmd::RunContext run;
    run.clock = clock;
    // Not a web address, so no opener is started from the test process.
    DeviceService device(Closing({.body = R"({"device_code":"dc 1/x","verification_url":"about:device","expires_in":)" +
                                          c.expiresIn + "}"}),
                         c.polls, [&clock] { return clock->now(); });

    std::ostringstream progress;
    auto result = cmd::browserLogin(progress, device.service.url(), run);
    const std::string out = progress.str();

    EXPECT_EQ(result.ok() ? *result : result.error().text(), c.result);
    EXPECT_EQ(out, kAuthorizeText + "about:device\n\nWaiting for browser authorization" + c.wait);
    EXPECT_EQ(device.pollDelays(), c.pollTimes);
    std::vector<std::string> wantLines{"POST /api/v1/auth/cli/device"};
    wantLines.resize(c.pollTimes.size() + 1, "POST /api/v1/auth/cli/poll");
    EXPECT_EQ(device.service.requestLines(), wantLines);
    const auto requests = device.service.requests();
    ASSERT_EQ(requests.size(), wantLines.size());
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].body, "device_code=dc+1%2Fx");
  }
}

// The program's own clock and a whole run: the first poll comes after three
// seconds, and its token is saved.
TEST(BrowserLoginTest, WaitsThreeSecondsBeforeItPollsAndSavesTheToken) {
  EXPECT_EQ(cmd::kDevicePollInterval, std::chrono::seconds(3));
  DeviceService device(
      Reply{.body = R"({"device_code":"dc 1/x","user_code":"ABCD-EFGH",)"
                    R"("verification_url":"https://verify.test/device?code=ABCD-EFGH&x=1","expires_in":60})"},
      {Reply{.body = R"({"status":"complete","access_token":"browser-token"})"}});
  FakeOpener opener;
  TempDir home;
  WriteFile(ConfigDir(home.path()) + "/cli.crt", "earlier certificate");

  auto r = opener.run({"login", "--browser", "--server", device.service.url() + "/"}, InHome(home));

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, kAuthorizeText +
                       "https://verify.test/device?code=ABCD-EFGH&x=1\n\n"
                       "Waiting for browser authorization. done!\n"
                       "Org: Acme Backbone\nLogged in. Config saved to " +
                       ConfigPath(home.path()) + "\n");
  EXPECT_EQ(SavedConfig(home.path())->Token, "browser-token");

  auto lines = device.service.requestLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "POST /api/v1/auth/cli/device");
  EXPECT_EQ(lines[1], "POST /api/v1/auth/cli/poll");
  EXPECT_EQ(lines[2], "GET /api/v1/orgs/");
  EXPECT_EQ(device.service.requests()[1].body, "device_code=dc+1%2Fx");

  auto delays = device.pollDelays();
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_GE(delays[0], 2.9);

  EXPECT_EQ(opener.record(), "1\nhttps://verify.test/device?code=ABCD-EFGH&x=1\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST(BrowserLoginTest, EndsWithoutPolling) {
  struct Case {
    const char* name;
    Reply start;
    std::string out;
    std::string error;
    bool opened;
  };
  const Case cases[] = {
      {"no expires_in", Reply{.body = R"({"device_code":"dc","verification_url":"https://verify.test/a"})"},
       kAuthorizeText + "https://verify.test/a\n\nWaiting for browser authorization timed out.\n",
       "browser authorization timed out after 0 seconds", true},
      {"plain http URL: opened",
       Reply{.body = R"({"device_code":"dc","verification_url":"http://verify.test/d","expires_in":0})"},
       kAuthorizeText + "http://verify.test/d\n\nWaiting for browser authorization timed out.\n",
       "browser authorization timed out after 0 seconds", true},
      {"not a web URL: shown, not opened",
       Reply{.body = R"({"device_code":"dc","verification_url":"file:///etc/passwd","expires_in":0})"},
       kAuthorizeText + "file:///etc/passwd\n\nWaiting for browser authorization timed out.\n",
       "browser authorization timed out after 0 seconds", false},
      {"device code refused", ErrorReply(500, "down"), "", "requesting device code: API error 500: down",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceService device(c.start, {Reply{.body = R"({"status":"pending"})"}});
    FakeOpener opener;

    auto r = opener.run({"login", "--browser", "--server", device.service.url()}, RunOptions{});

    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\n"));
    EXPECT_EQ(device.pollDelays().size(), 0u);
    EXPECT_EQ(opener.record().has_value(), c.opened);
  }
}

TEST(LoginTest, ServiceTextIsEscapedOnATerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string orgs;
    std::vector<std::pair<std::string, std::string>> dialogue;
    std::string terminal;  // part of what the terminal shows
  };
  const Case cases[] = {
      {"organisation listing",
       {"--api-key", "orvk_k"},
       R"js([{"id":"o-1","name":"Acme\n  evil  (Fake)","slug":"acme"},{"id":"o-2","name":"K","slug":"k\u001b[8m"}])js",
       {{"Default org (slug): ", "acme\n"}},
       "Available orgs:\n  acme  (Acme\\n  evil  (Fake))\n  k\\x1b[8m  (K)\nDefault org (slug): "},
      {"single organisation",
       {"--api-key", "orvk_k"},
       R"([{"id":"o-1","name":"\u001b]0;TITLE\u0007","slug":"acme"}])",
       {},
       "Org: \\x1b]0;TITLE\\a\n"},
      {"verification URL",
       {"--browser"},
       kOneOrg,
       {},
       "visit:\n  https://verify.test/\\x1b[2J\\u009b1m\n\nWaiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceService device(
        Reply{.body = R"({"device_code":"dc","verification_url":"https://verify.test/\u001b[2J\u009b1m"})"},
        {Reply{.body = R"({"status":"pending"})"}});
    device.service.on("GET", "/api/v1/orgs/", Reply{.body = c.orgs});
    FakeOpener opener;
    RunOptions opts;
    opener.useIn(opts);
    opts.pty = opts.ptyStdout = true;
    opts.dialogue = c.dialogue;
    std::vector<std::string> args = {"login", "--server", device.service.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());

    auto r = Orvane(args, opts);

    EXPECT_NE(r.tty.find(OnTerminal(c.terminal)), std::string::npos) << r;
    for (const char* raw : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_EQ(r.tty.find(raw), std::string::npos) << r;
  }
}

// Lifetimes at and beyond the lower end of the integer range: nothing may
// overflow, zero or less makes no poll, and the error repeats the number as
// the service sent it. A lifetime with an exponent is no integer at all.
// (The longest lifetime is one case of PollsOncePerIntervalUntilATokenOrTheEnd.)
TEST(BrowserLoginTest, LifetimesOutsideTheUsualRange) {
  struct Case {
    std::string expiresIn;
    std::string error;
  };
  const Case cases[] = {
      {"-1", "browser authorization timed out after -1 seconds"},
      {"-10000000000", "browser authorization timed out after -10000000000 seconds"},
      {"-9223372036854775808", "browser authorization timed out after -9223372036854775808 seconds"},
      {"-1e12", "requesting device code: decoding response: cannot unmarshal number -1e12 into field "
                "DeviceCodeResponse.expires_in of type int64"},
      {"-9223372036854775809", "requesting device code: decoding response: cannot unmarshal number "
                               "-9223372036854775809 into field DeviceCodeResponse.expires_in of type int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    DeviceService device(
        Reply{.body = R"({"device_code":"dc","verification_url":"https://verify.test/a","expires_in":)" +
                      c.expiresIn + "}"},
        {Reply{.body = R"({"status":"complete","access_token":"browser-token"})"}});
    FakeOpener opener;
    TempDir home;
    RunOptions opts = InHome(home);
    opener.useIn(opts);

    auto r = Orvane({"login", "--browser", "--server", device.service.url()}, opts);

    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\n"));
    EXPECT_EQ(device.pollDelays().size(), 0u);
    if (c.error.starts_with("browser")) {
      EXPECT_THAT(r.out, EndsWith("\n\nWaiting for browser authorization timed out.\n"));
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

// ---- logout and whoami ----

TEST(LogoutTest, ForgetsOnlyTheToken) {
  FakeService service;
  TempDir home;
  WriteConfig(home.path(), service.url(), "user-token", "acme");
  const std::string dir = ConfigDir(home.path());
  WriteFile(dir + "/cli.crt", "certificate");
  WriteFile(dir + "/cli.key", "key", 0600);

  auto out = Orvane({"logout"}, home.path());
  ASSERT_EQ(out.status, 0) << out;
  EXPECT_EQ(out.out, "Logged out.\n");
  EXPECT_EQ(SavedConfig(home.path()), (config::Config{service.url(), "", "acme"}));
  EXPECT_EQ(ReadFile(dir + "/cli.crt"), "certificate");
  EXPECT_EQ(ReadFile(dir + "/cli.key"), "key");

  auto who = Orvane({"whoami"}, home.path());
  ASSERT_EQ(who.status, 0) << who;
  EXPECT_EQ(who.out, "Not logged in. Run 'orvane login'.\n");
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST(LogoutTest, TokenIsRemovedOrTheFailureIsTold) {
  // Run without privileges, so that permission bits count also for root.
  struct Case {
    const char* name;
    int dirMode;
    int fileMode;
    int status;
    std::string err;  // start of standard error; "<file>" stands for the file's path
    std::string token;  // stored afterwards
  };
  const Case cases[] = {
      {"writable directory and file", 0700, 0600, 0, "", ""},
      {"directory takes no new file: rewritten in place", 0500, 0600, 0, "", ""},
      {"file made read-only by its owner", 0700, 0400, 1,
       "Error: writing config: open <file>: permission denied\n", "user-token"},
      {"neither", 0500, 0400, 1, "Error: writing config: open <file>: permission denied\n", "user-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string file = WriteConfig(home.path(), "https://api.example", "user-token", "acme");
    const std::string dir = ConfigDir(home.path());
    HandToUnprivilegedUser(home.path());
    ::chmod(file.c_str(), c.fileMode);
    ::chmod(dir.c_str(), c.dirMode);
    RunOptions opts = InHome(home);
    opts.unprivileged = true;

    auto r = Orvane({"logout"}, opts);

    EXPECT_EQ(r.status, c.status) << r;
    std::string err = c.err;
    if (auto at = err.find("<file>"); at != std::string::npos) err.replace(at, 6, file);
    EXPECT_THAT(r.err, StartsWith(err)) << r;
    ::chmod(dir.c_str(), 0700);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(SavedConfig(home.path()), (config::Config{"https://api.example", c.token, "acme"}));
    EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"config.yaml"});
  }
}

TEST(ConfigFileTest, FileThatIsNoRegularFileOrNoValidYamlIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // "<file>" stands for the configuration file's path
  };
  const std::string pipeError = "<file> is a named pipe, not a regular file\n";
  const Case cases[] = {
      {"logout", {"logout"}, "Error: reading config: " + pipeError},
      {"whoami", {"whoami"}, "Error: reading config: " + pipeError},
      {"list", {"org", "list"}, "error: loading config: reading config: " + pipeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string file = ConfigPath(home.path());
    std::filesystem::create_directories(ConfigDir(home.path()));
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    RunOptions opts = InHome(home);
    opts.timeout = std::chrono::seconds(10);

    auto r = Orvane(c.args, opts);

    EXPECT_FALSE(r.timedOut) << r;
    EXPECT_EQ(r.status, 1) << r;
    std::string err = c.err;
    err.replace(err.find("<file>"), 6, file);
    EXPECT_THAT(r.err, StartsWith(err)) << r;
  }

  // Saving: login does not read the file when --server is given.
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = kOneOrg});
  TempDir home;
  const std::string file = ConfigPath(home.path());
  std::filesystem::create_directories(ConfigDir(home.path()));
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto r = Orvane({"login", "--server", service.url(), "--api-key", "orvk_k"}, InHome(home));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: writing config: " + file + " is a named pipe, not a regular file\n"));
}

TEST(ConfigFileTest, UnclosedQuoteDoesNotSwallowTheNextLine) {
  TempDir home;
  WriteFile(ConfigPath(home.path()), "server: http://127.0.0.1:1\ntoken: \"abc\norg: acme\n", 0600);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"whoami"}, {"logout"}}) {
    auto r = Orvane(args, home.path());
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.err, StartsWith("Error: parsing config: line 2, column 8: end of quoted scalar not found\n"));
  }
  EXPECT_EQ(ReadFile(ConfigPath(home.path())), "server: http://127.0.0.1:1\ntoken: \"abc\norg: acme\n");
}

TEST(LogoutTest, WithoutConfigFileWritesAnEmptyOne) {
  TempDir home;
  auto r = Orvane({"logout"}, home.path());
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_EQ(SavedConfig(home.path()), config::Config{});
}

TEST(WhoamiTest, ShowsTheStoredContextAfterCheckingTheToken) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = kTwoOrgs});
  struct Case {
    std::string token, org, auth;
  };
  const Case cases[] = {{"user-token", "acme", "Bearer token"}, {"orvk_key", "", "API key"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    service.clearLog();
    TempDir home;
    WriteConfig(home.path(), service.url(), c.token, c.org);

    // Global options change nothing here.
    auto r = Orvane({"whoami", "--token", "other", "--server", "http://127.0.0.1:1", "-o", "json"},
                    home.path());

    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "Server: " + service.url() + "\nOrg:    " + c.org + "\nOrgs available: 2\nAuth:   " +
                         c.auth + "\n");
    ASSERT_EQ(service.requestCount(), 1u);
    EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer " + c.token);
  }
}

TEST(WhoamiTest, Failures) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", ErrorReply(401, "Token expired"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string configText;
    std::string errorStart;
  };
  const Case cases[] = {
      {"rejected token", {"whoami"}, "server: " + service.url() + "\ntoken: t\n",
       "Error: token validation failed: API error 401: Token expired\n"},
      {"token without server", {"whoami"}, "token: t\n", "Error: token validation failed: "},
      {"unreadable config: whoami", {"whoami"}, "server: [x\n", "Error: parsing config: "},
      {"unreadable config: logout", {"logout"}, "server: [x\n", "Error: parsing config: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    WriteFile(ConfigPath(home.path()), c.configText, 0600);
    auto r = Orvane(c.args, home.path());
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(c.errorStart));
    EXPECT_EQ(ReadFile(ConfigPath(home.path())), c.configText);
  }
}

// ---- against the development server ----


std::string CertificateCommonName(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  if (!cert) return "";
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
  return cn;
}

TEST(DevServerRoundTripTest, PasswordLoginEnrollsAndRoutersComeOverMutualTls) {
  if (*kDevServerBinary == '\0') GTEST_SKIP() << "built without the development server";
  DevServer server({"--http", "127.0.0.1:0", "--https", "127.0.0.1:0", "--require-client-cert", "--quiet"});
  ASSERT_TRUE(server.ready()) << "the development server did not start";
  TempDir home;
  RunOptions opts = InHome(home);
  opts.pty = true;
  opts.dialogue = {{"Email: ", "alice\n"}, {"Password: ", "orvane-dev\n"}, {"Default org (slug): ", "acme\n"}};

  auto login = Orvane({"login", "--server", server.http}, opts);

  ASSERT_EQ(login.status, 0) << login;
  EXPECT_THAT(login.out, EndsWith("\nEnrolling device for mTLS... done.\n"));
  const std::string dir = ConfigDir(home.path());
  EXPECT_EQ(CertificateCommonName(ReadFile(dir + "/cli.crt").value_or("")), "orvane-agent-cli-b37523a5");
  EXPECT_EQ(SavedConfig(home.path())->Org, "acme");

  // The HTTPS listener admits only clients with a certificate from its CA;
  // the organisation is given as an ID, since resolving a slug never uses
  // the certificate.
  const std::vector<std::string> routerList{"--server", server.https, "--org",
                                            "566bf9d7-c55a-45f8-91a6-e55e9b9b1325", "router", "list"};
  auto routers = Orvane(routerList, home.path());
  ASSERT_EQ(routers.status, 0) << routers;
  EXPECT_THAT(routers.out, HasSubstr("router(s)"));
  EXPECT_THAT(routers.out, StartsWith("ID"));

  std::filesystem::remove(dir + "/cli.crt");
  auto withoutCert = Orvane(routerList, home.path());
  EXPECT_EQ(withoutCert.status, 1) << withoutCert;
  EXPECT_THAT(withoutCert.err, HasSubstr("request failed: "));
}

}  // namespace
}  // namespace orvane::testing
