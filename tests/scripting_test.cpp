// Scripts and CI: server, token and organisation from the environment, a
// login that reads its token from a pipe or fails clearly where it cannot
// ask, and the request log with every credential masked; run as a script
// runs them, against scripted services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/internal/api/request_log.h"
#include "cli/internal/base/url_passwords.h"
#include "cli/internal/config/config.h"
#include "support/binaries.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Three organisations, one for each place a setting may come from.
constexpr const char* kSettingOrgs =
    R"([{"id":"o-flag","name":"Flag Org","slug":"flag-org"},)"
    R"({"id":"o-env","name":"Env Org","slug":"env-org"},)"
    R"({"id":"o-cfg","name":"Config Org","slug":"cfg-org"}])";

const std::string kUserAgent = std::string("orvane/") + ORVANE_TEST_VERSION;

// A service that answers the organisation list and every organisation's
// sites with an empty list.
void AnswerOrgsAndSites(FakeService& service) {
  service.onPrefix("GET", "/api/v1/orgs/", [](const LoggedRequest& request) {
    return request.path == "/api/v1/orgs/" ? Reply{.body = kSettingOrgs} : Reply{.body = "[]"};
  });
}

// ---- flag, then environment, then configuration file ----

TEST(EnvironmentTest, FlagWinsOverVariableWhichWinsOverTheConfigFile) {
  FakeService flagService, envService, cfgService;
  for (FakeService* service : {&flagService, &envService, &cfgService}) AnswerOrgsAndSites(*service);
  const std::map<std::string, FakeService*> services = {
      {"flag", &flagService}, {"env", &envService}, {"cfg", &cfgService}};
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string server, token, org;  // where each value must come from
  };
  const Case cases[] = {
      {"config file alone", {}, {}, "cfg", "cfg", "cfg"},
      {"variables over the config file",
       {},
       {{"ORVANE_SERVER", envService.url()}, {"ORVANE_TOKEN", "env-token"}, {"ORVANE_ORG", "env-org"}},
       "env", "env", "env"},
      {"flags over the variables",
       {"--server", flagService.url(), "--token", "flag-token", "--org", "flag-org"},
       {{"ORVANE_SERVER", envService.url()}, {"ORVANE_TOKEN", "env-token"}, {"ORVANE_ORG", "env-org"}},
       "flag", "flag", "flag"},
      {"empty variables count as unset",
       {},
       {{"ORVANE_SERVER", ""}, {"ORVANE_TOKEN", ""}, {"ORVANE_ORG", ""}},
       "cfg", "cfg", "cfg"},
      {"field by field",
       {"--token", "flag-token"},
       {{"ORVANE_ORG", "env-org"}},
       "cfg", "flag", "env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& [from, service] : services) service->clearLog();
    TempDir home;
    WriteConfig(home.path(), cfgService.url(), "cfg-token", "cfg-org");
    RunOptions opts;
    opts.home = home.path();
    opts.env = c.env;
    std::vector<std::string> args{"site", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    auto r = Orvane(args, opts);

    ASSERT_EQ(r.status, 0) << r;
    FakeService& used = *services.at(c.server);
    std::vector<std::string> paths;
    for (const LoggedRequest& request : used.requests()) {
      paths.push_back(request.path);
      EXPECT_EQ(request.header("Authorization"), "Bearer " + c.token + "-token");
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/orgs/", "/api/v1/orgs/o-" + c.org + "/sites/"}));
    size_t requests = 0;
    for (auto& [from, service] : services) requests += service->requestCount();
    EXPECT_EQ(requests, 2u);
  }
}

TEST(EnvironmentTest, EnrollTakesServerAndTokenFromTheEnvironment) {
  FakeService service;
  service.on("POST", "/api/v1/auth/cli/enroll", ErrorReply(503, "CA busy"));
  TempDir home;
  RunOptions opts;
  opts.home = home.path();
  opts.env = {{"ORVANE_SERVER", service.url()}, {"ORVANE_TOKEN", "env-token"}};

  auto r = Orvane({"enroll"}, opts);

  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: enrollment failed: API error 503: CA busy\n"));
  ASSERT_EQ(service.requestLines(), std::vector<std::string>{"POST /api/v1/auth/cli/enroll"});
  EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer env-token");
}

// ---- login for scripts ----

// `orvane login` with `args`, in `home`, with these variables and this
// standard input (a pipe).
RunResult Login(const std::vector<std::string>& args, const TempDir& home,
                const std::map<std::string, std::string>& env, const std::string& stdinText) {
  RunOptions opts;
  opts.home = home.path();
  opts.env = env;
  opts.stdinText = stdinText;
  std::vector<std::string> line{"login"};
  line.insert(line.end(), args.begin(), args.end());
  return Orvane(line, opts);
}

TEST(ScriptedLoginTest, TokenServerAndOrgWithoutQuestions) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = kSettingOrgs});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string stdinText;
    std::string token, org;
  };
  const Case cases[] = {
      {"token read from standard input, org by slug",
       {"--server", service.url(), "--with-token", "--org", "env-org"}, {}, "  piped-token \r\n", "piped-token",
       "env-org"},
      {"all from the environment",
       {},
       {{"ORVANE_SERVER", service.url()}, {"ORVANE_TOKEN", "env-token"}, {"ORVANE_ORG", "cfg-org"}},
       "",
       "env-token",
       "cfg-org"},
      {"--with-token over ORVANE_TOKEN, --org by ID over ORVANE_ORG",
       {"--with-token", "--org", "o-flag"},
       {{"ORVANE_SERVER", service.url()}, {"ORVANE_TOKEN", "env-token"}, {"ORVANE_ORG", "cfg-org"}},
       "piped-token\n",
       "piped-token",
       "flag-org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    TempDir home;
    WriteFile(ConfigDir(home.path()) + "/cli.crt", "no enrollment in this test");
    for (const std::string& arg : c.args) EXPECT_THAT(arg, Not(HasSubstr(c.token)));

    auto r = Login(c.args, home, c.env, c.stdinText);

    ASSERT_EQ(r.status, 0) << r;
    const std::string name = c.org == "flag-org" ? "Flag Org" : c.org == "env-org" ? "Env Org" : "Config Org";
    EXPECT_EQ(r.out, "Org: " + name + "\nLogged in. Config saved to " + ConfigPath(home.path()) + "\n");
    EXPECT_EQ(SavedConfig(home.path()), (config::Config{service.url(), c.token, c.org}));
    ASSERT_EQ(service.requestLines(), std::vector<std::string>{"GET /api/v1/orgs/"});
    EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer " + c.token);
  }
}

// Without a terminal, what cannot be asked is an error naming the flag,
// and nothing is saved; an organisation given or typed must exist.
TEST(ScriptedLoginTest, WhatCannotBeAskedOrIsNotListedFailsAndSavesNothing) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = kSettingOrgs});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string stdinText;
    std::string error;
    size_t requests;
  };
  const std::string server = service.url();
  const Case cases[] = {
      {"no server", {"--token", "t"}, {}, "",
       "server URL not given and standard input is not a terminal to ask on: use --server or ORVANE_SERVER", 0},
      {"no token", {"--server", server}, {}, "",
       "token not given and standard input is not a terminal to ask on: use --with-token, --token, --api-key or "
       "ORVANE_TOKEN",
       0},
      {"several orgs, none given", {"--server", server, "--token", "t"}, {}, "",
       "default org not given and standard input is not a terminal to ask on: use --org or ORVANE_ORG", 1},
      {"empty pipe for --with-token", {"--server", server, "--with-token", "--org", "cfg-org"}, {}, "",
       "reading token from standard input: no line", 0},
      {"--org not listed", {"--server", server, "--token", "t", "--org", "Cfg-Org"}, {}, "",
       "org \"Cfg-Org\" not found", 1},
      {"ORVANE_ORG not listed", {"--server", server, "--token", "t"}, {{"ORVANE_ORG", "gone"}}, "",
       "org \"gone\" not found", 1},
      {"typed slug not listed", {"--server", server, "--token", "t"}, {}, "gone\n", "org \"gone\" not found", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    TempDir home;

    auto r = Login(c.args, home, c.env, c.stdinText);

    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\n"));
    EXPECT_EQ(service.requestCount(), c.requests);
    EXPECT_FALSE(ReadFile(ConfigPath(home.path())));
  }
}

// At a terminal, end of input at the organisation question is still an
// empty answer: no default organisation.
TEST(ScriptedLoginTest, EndOfInputAtATerminalLeavesNoDefaultOrg) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = kSettingOrgs});
  TempDir home;
  RunOptions opts;
  opts.home = home.path();
  opts.pty = true;
  opts.dialogue = {{"Default org (slug): ", "\x04"}};

  auto r = Orvane({"login", "--server", service.url(), "--api-key", "orvk_k"}, opts);

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(SavedConfig(home.path()), (config::Config{service.url(), "orvk_k", ""}));
}

// ---- the request log ----

constexpr const char* kLoginToken = "login-token-7f3a";
constexpr const char* kDeviceCode = "device-code-91c2";
constexpr const char* kCertMaterial = "MIIBcert-material-5d0e";
constexpr const char* kCaMaterial = "MIIBca-material-2b77";

// The service of a password login with automatic enrollment.
void AnswerPasswordLogin(FakeService& service) {
  service.on("POST", "/api/v1/auth/token",
             Reply{.body = std::string(R"({"access_token":")") + kLoginToken + R"(","token_type":"bearer"})"});
  service.on("GET", "/api/v1/orgs/", Reply{.body = R"([{"id":"o-1","name":"Acme","slug":"acme"}])"});
  service.on("POST", "/api/v1/auth/cli/enroll",
             Reply{.body = std::string(R"({"cert_pem":"-----BEGIN CERTIFICATE-----\n)") + kCertMaterial +
                           R"(\n-----END CERTIFICATE-----\n","ca_bundle":")" + kCaMaterial + R"("})"});
}

RunResult PasswordLogin(const std::string& server, bool logged) {
  TempDir home;
  RunOptions opts;
  opts.home = home.path();
  opts.pty = true;
  opts.dialogue = {{"Email: ", "alice@acme.example\n"}, {"Password: ", "pass-word-4e1d\n"}};
  if (logged) opts.env["ORVANE_DEBUG"] = "api";
  auto r = Orvane({"login", "--server", server}, opts);
  // The home goes away; the output names it.
  const std::string path = ConfigPath(home.path());
  for (std::string* text : {&r.out, &r.err}) {
    for (size_t at; (at = text->find(path)) != std::string::npos;) text->replace(at, path.size(), "CONFIG");
  }
  return r;
}

TEST(RequestLogTest, EveryRequestIsShownWithItsCredentialsMasked) {
  FakeService service;
  AnswerPasswordLogin(service);
  // A URL password and the token of the login are credentials too.
  const std::string server = "http://scripts:url-pass-8c5f@127.0.0.1:" + std::to_string(service.port());

  const RunResult plain = PasswordLogin(server, false);
  service.clearLog();
  const RunResult logged = PasswordLogin(server, true);

  ASSERT_EQ(plain.status, 0) << plain;
  ASSERT_EQ(logged.status, 0) << logged;
  EXPECT_EQ(logged.out, plain.out);
  EXPECT_EQ(plain.err, "");
  const std::string& log = logged.err;
  for (const char* secret : {kLoginToken, "pass-word-4e1d", "url-pass-8c5f", kCertMaterial, kCaMaterial,
                             "BEGIN CERTIFICATE REQUEST"}) {
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
  }
  const std::string base = "http://scripts:***@127.0.0.1:" + std::to_string(service.port());
  EXPECT_THAT(log, StartsWith("--> POST " + base + "/api/v1/auth/token\n"));
  EXPECT_THAT(log, AllOf(HasSubstr("    Authorization: Bearer \n"), HasSubstr("    User-Agent: " + kUserAgent + "\n"),
                         HasSubstr("password=***&username=alice%40acme.example\n"),
                         HasSubstr(R"({"access_token":"***","token_type":"bearer"})"),
                         HasSubstr("    Authorization: Bearer ***\n"), HasSubstr(R"({"csr_pem":"***"})"),
                         HasSubstr(R"({"cert_pem":"***","ca_bundle":"***"})")));
  EXPECT_THAT(log, HasSubstr("--> GET " + base + "/api/v1/orgs/\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex("<-- 200 after [0-9]+ ms\n"));
  EXPECT_THAT(log, HasSubstr("    Content-Type: application/json\n"));
  // Every request says which program sent it.
  ASSERT_EQ(service.requestCount(), 3u);
  for (const LoggedRequest& request : service.requests()) EXPECT_EQ(request.header("User-Agent"), kUserAgent);
}

TEST(RequestLogTest, DeviceCodeAndPolledTokenAreMasked) {
  FakeService service;
  service.on("POST", "/api/v1/auth/cli/device",
             Reply{.body = std::string(R"({"device_code":")") + kDeviceCode +
                           R"(","user_code":"ABCD-EFGH","verification_url":"https://example.test/device",)"
                           R"("expires_in":30,"interval":3})"});
  service.on("POST", "/api/v1/auth/cli/poll",
             Reply{.body = std::string(R"({"status":"complete","access_token":")") + kLoginToken + R"("})"});
  service.on("GET", "/api/v1/orgs/", Reply{.body = "[]"});
  TempDir home;
  WriteFile(ConfigDir(home.path()) + "/cli.crt", "no enrollment in this test");
  TempDir bin;
  InstallFakeCommand(bin.path(), "xdg-open", "exit 0\n");
  RunOptions opts;
  opts.home = home.path();
  opts.env = {{"ORVANE_DEBUG", "1"}, {"PATH", PathWith(bin.path())}};

  auto r = Orvane({"login", "--server", service.url(), "--browser"}, opts);

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.err, Not(HasSubstr(kDeviceCode)));
  EXPECT_THAT(r.err, Not(HasSubstr(kLoginToken)));
  EXPECT_THAT(r.err, HasSubstr(R"("device_code":"***")"));
  EXPECT_THAT(r.err, HasSubstr("device_code=***\n"));
  EXPECT_THAT(r.err, HasSubstr(R"("access_token":"***")"));
  EXPECT_THAT(r.out, Not(HasSubstr("-->")));
}

TEST(RequestLogTest, LongBodiesShowTheirFirstFourKibibytes) {
  FakeService service;
  std::string routers = "[";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) routers += ",";
    routers += R"({"id":"r-)" + std::to_string(i) + R"(","name":"edge-)" + std::to_string(i) +
               R"(","platform":"frr","management_ip":"192.0.2.1"})";
  }
  routers += "]";
  service.on("GET", OrgPath(kOrgID, "/routers/"), Reply{.body = routers});
  RunOptions opts;
  opts.env = {{"ORVANE_SERVER", service.url()}, {"ORVANE_TOKEN", "secret-token-0a9b"}, {"ORVANE_ORG", kOrgID}};
  const RunResult plain = Orvane({"router", "list", "-o", "json"}, opts);
  opts.env["ORVANE_DEBUG"] = "api";
  const RunResult logged = Orvane({"router", "list", "-o", "json"}, opts);

  ASSERT_EQ(logged.status, 0) << logged;
  EXPECT_EQ(logged.out, plain.out);
  EXPECT_THAT(logged.err, HasSubstr(fmt::format("    body ({} bytes, the first 4096 shown):\n", routers.size())));
  EXPECT_THAT(logged.err, HasSubstr(routers.substr(0, 4096) + "\n"));
  EXPECT_THAT(logged.err, Not(HasSubstr(routers.substr(0, 4097))));
  EXPECT_THAT(logged.err, Not(HasSubstr("secret-token-0a9b")));
}

// ---- masking, piece by piece ----

TEST(RequestLogMaskTest, CredentialsInUrlsHeadersAndBodies) {
  EXPECT_EQ(base::MaskUrlPassword("https://u:p%40ss@h.example:8443/a?b=c@d"), "https://u:***@h.example:8443/a?b=c@d");
  EXPECT_EQ(base::MaskUrlPassword("https://u@h.example/"), "https://u@h.example/");
  // A text that may be a URL that does not parse is masked as user information
  // wherever it looks like it.
  EXPECT_EQ(base::MaskUrlPassword("https://h.example/p:q@r"), "https://h.example/p:***@r");

  EXPECT_EQ(api::MaskHeaderValue("authorization", "Bearer abc"), "Bearer ***");
  EXPECT_EQ(api::MaskHeaderValue("Authorization", "Bearer "), "Bearer ");
  EXPECT_EQ(api::MaskHeaderValue("Set-Cookie", "s=1"), "***");
  EXPECT_EQ(api::MaskHeaderValue("Content-Type", "application/json"), "application/json");

  const struct {
    std::string body, shown;
  } bodies[] = {
      {R"({"access_token" : "a\"b", "name":"token"})", R"({"access_token" : "***", "name":"token"})"},
      {R"({"refresh_token":"cut sho)", R"({"refresh_token":"***)"},
      {R"([{"password":12345,"note":"\"password\":\"x\""}])", R"([{"password":***,"note":"\"password\":\"x\""}])"},
      {"username=a&password=b&device_code=c", "username=a&password=***&device_code=***"},
      {"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\nafter",
       "-----BEGIN EC PRIVATE KEY-----***-----END EC PRIVATE KEY-----\nafter"},
  };
  for (const auto& c : bodies) EXPECT_EQ(api::MaskBody(c.body), c.shown) << c.body;
}

}  // namespace
}  // namespace orvane::testing
