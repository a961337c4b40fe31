// What a hostile or broken service, or a planted credential, can and cannot
// make the program do on the wire: extra header lines, a bearer token over
// clear text, paths that climb out of their place, answers cut off in their
// headers, and a CA bundle read when nothing needs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/binaries.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::string_literals;

const std::string kRoutersPath = OrgPath(kOrgID, std::string("/routers/?org_id=") + kOrgID);

RunResult RunIn(const TempDir& home, std::vector<std::string> args) {
  RunOptions opts;
  opts.home = home.path();
  return Orvane(std::move(args), opts);
}

// A configuration file written as given, for values that need YAML escapes.
void WriteRawConfig(const TempDir& home, const std::string& text) {
  WriteFile(ConfigPath(home.path()), text, 0600);
}

// An enrolled machine: the test CA's client certificate, its key and
// `caFile` copied in as ca.crt (nothing when empty).
std::string Enrol(const TempDir& home) {
  const std::string dir = ConfigDir(home.path());
  std::filesystem::create_directories(dir);
  const TestPki& pki = TestCerts();
  std::filesystem::copy_file(pki.clientCertFile, dir + "/cli.crt");
  std::filesystem::copy_file(pki.clientKeyFile, dir + "/cli.key");
  return dir + "/ca.crt";
}

// ---- header values ----

TEST(HostileServiceTest, TokenThatWouldAddHeaderLinesIsNeverSent) {
  FakeService service;
  service.onPrefix("*", "/", Reply{.body = "[]"});
  const std::string url = service.url();
  const std::string refusal = "header \"Authorization\" contains a CR, LF or NUL byte\n";
  struct Case {
    std::string name;
    std::string config;  // config.yaml as written, "" for none
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"CR LF in --token", "",
       {"router", "list", "--server", url, "--token", "t\r\nX-Injected: yes", "--org", kOrgID},
       "Error: request failed: GET \"" + url + kRoutersPath + "\": " + refusal},
      {"LF in the configured token", "server: " + url + "\ntoken: \"t\\nX-Injected: yes\"\norg: " + kOrgID + "\n",
       {"router", "list"},
       "Error: request failed: GET \"" + url + kRoutersPath + "\": " + refusal},
      {"NUL in the configured token", "server: " + url + "\ntoken: \"t\\0X\"\norg: " + kOrgID + "\n",
       {"router", "list"},
       "Error: request failed: GET \"" + url + kRoutersPath + "\": " + refusal},
      {"CR in the token of an organisation lookup", "",
       {"router", "list", "--server", url, "--token", "t\rX-Injected: yes", "--org", "acme"},
       "error: resolving org: request failed: GET \"" + url + "/api/v1/orgs/\": " + refusal},
      {"LF in the token that login checks", "",
       {"login", "--server", url, "--token", "t\nX-Injected: yes"},
       "Error: fetching orgs: request failed: GET \"" + url + "/api/v1/orgs/\": " + refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    if (!c.config.empty()) WriteRawConfig(home, c.config);
    const std::string before = ReadFile(ConfigPath(home.path())).value_or("<none>");

    RunResult r = RunIn(home, c.args);

    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.err, StartsWith(c.err));
    EXPECT_THAT(r.err, Not(HasSubstr("Injected")));
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_EQ(ReadFile(ConfigPath(home.path())).value_or("<none>"), before);
  }
}

TEST(HostileServiceTest, LoginKeepsNoTokenThatCouldNotBeSent) {
  FakeService service;
  service.on("POST", "/api/v1/auth/token",
             Reply{.body = R"({"access_token":"t\r\nX-Injected: yes","token_type":"bearer"})"});
  service.on("GET", "/api/v1/orgs/", Reply{.body = R"([{"id":"o-1","name":"Acme","slug":"acme"}])"});
  TempDir home;
  RunOptions opts;
  opts.home = home.path();
  opts.pty = true;
  opts.dialogue = {{"Email: ", "alice@acme.example\n"}, {"Password: ", "secret\n"}};

  RunResult r = Orvane({"login", "--server", service.url()}, opts);

  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: unusable access token in the response: it contains a CR, LF or NUL byte\n"));
  EXPECT_EQ(service.requestLines(), std::vector<std::string>{"POST /api/v1/auth/token"});
  EXPECT_FALSE(ReadFile(ConfigPath(home.path())));
}

TEST(HostileServiceTest, BrowserLoginKeepsNoTokenThatCouldNotBeSent) {
  FakeService service;
  service.on("POST", "/api/v1/auth/cli/device",
             Reply{.body = R"({"device_code":"dc","verification_url":"https://verify.test/d","expires_in":1})"});
  service.on("POST", "/api/v1/auth/cli/poll", Reply{.body = R"({"status":"complete","access_token":"t\u0000x"})"});
  service.on("GET", "/api/v1/orgs/", Reply{.body = "[]"});
  TempDir home;
  RunOptions opts;
  opts.home = home.path();
  opts.env["PATH"] = home.path();  // no URL opener

  RunResult r = Orvane({"login", "--browser", "--server", service.url()}, opts);

  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.out, HasSubstr("Waiting for browser authorization. timed out.\n"));
  EXPECT_THAT(r.err, StartsWith("Error: browser authorization timed out after 1 seconds\n"));
  EXPECT_EQ(service.requestLines(),
            (std::vector<std::string>{"POST /api/v1/auth/cli/device", "POST /api/v1/auth/cli/poll"}));
  EXPECT_FALSE(ReadFile(ConfigPath(home.path())));
}

// ---- redirects ----

TEST(HostileServiceTest, BearerTokenNeverFollowsARedirectToClearText) {
  FakeService clear;
  clear.onPrefix("GET", "/", Reply{.body = "[]"});
  FakeService tls(FakeServiceOptions{.https = true, .clientCert = ClientCertMode::Request});
  tls.onPrefix("GET", "/", [&](const LoggedRequest& request) {
    return Reply{.status = 302, .headers = {{"Location", clear.url() + request.target}}};
  });
  TempDir home;
  std::filesystem::copy_file(TestCerts().caCertFile, Enrol(home));

  RunResult r = RunIn(home, {"router", "list", "--server", tls.url(), "--token", "secret", "--org", kOrgID});

  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(tls.requestCount(), 1u);
  EXPECT_EQ(tls.requests()[0].header("Authorization"), "Bearer secret");
  ASSERT_EQ(clear.requestCount(), 1u);
  EXPECT_EQ(clear.requests()[0].target, kRoutersPath);
  EXPECT_FALSE(clear.requests()[0].hasHeader("Authorization"));
}

// ---- paths ----

TEST(HostileServiceTest, IdentifiersStayInTheirPathSegment) {
  FakeService service;
  service.onPrefix("*", "/", Reply{.body = "{}"});
  const std::string org = OrgPath(kOrgID, "");
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{"job", "show", ".."}, "/api/v1/jobs/%2E%2E"},
      {{"job", "show", "."}, "/api/v1/jobs/%2E"},
      {{"job", "show", "..."}, "/api/v1/jobs/..."},
      {{"job", "show", "../../orgs"}, "/api/v1/jobs/..%2F..%2Forgs"},
      {{"policy", "show", ".."}, org + "/policies/%2E%2E"},
      {{"session", "show", "."}, org + "/sessions/%2E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    service.clearLog();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--server", service.url(), "--token", "t", "--org", kOrgID});
    RunResult r = Orvane(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(service.requestLines(), std::vector<std::string>{"GET " + c.target});
  }
}

TEST(HostileServiceTest, OrganisationIdFromTheServiceStaysInItsPathSegment) {
  struct Case {
    std::string id;  // as JSON text
    std::string target;
  };
  const Case cases[] = {
      {R"(../../../admin/x?evil=1#)",
       "/api/v1/orgs/..%2F..%2F..%2Fadmin%2Fx%3Fevil=1%23/routers/?org_id=..%2F..%2F..%2Fadmin%2Fx%3Fevil%3D1%23"},
      {"..", "/api/v1/orgs/%2E%2E/routers/?org_id=.."},
      {"a b/c", "/api/v1/orgs/a%20b%2Fc/routers/?org_id=a+b%2Fc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FakeService service;
    service.onPrefix("GET", "/api/v1/orgs/", Reply{.body = "[]"});
    service.onPrefix("*", "/admin", Reply{.status = 500, .body = "reached"});
    service.on("GET", "/api/v1/orgs/", Reply{.body = R"([{"id":")" + c.id + R"(","slug":"acme"}])"});

    RunResult r = Orvane({"router", "list", "--server", service.url(), "--token", "t", "--org", "acme"});

    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(service.requestLines(), (std::vector<std::string>{"GET /api/v1/orgs/", "GET " + c.target}));
  }
}

// ---- answers cut off in their headers ----

TEST(HostileServiceTest, AnswersWithBrokenHeadersAreFailedRequests) {
  struct Case {
    std::string name;
    std::string response;
    std::string reason;
  };
  const std::string body = "\r\nContent-Length: 2\r\n\r\n[]";
  const Case cases[] = {
      {"NUL in a header", "HTTP/1.1 200 OK\r\nX-Note: a\0b"s + body, "Nul byte in header"},
      {"header beyond any sane size", "HTTP/1.1 200 OK\r\nX-Note: " + std::string(300000, 'a') + body,
       "response headers too large"},
      {"status line, then the connection closes", "HTTP/1.1 200 OK\r\nX-Note: a\r\n",
       "connection closed before the end of the response headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.response);

    RunResult r = Orvane({"router", "list", "--server", server.url(), "--token", "t", "--org", kOrgID});

    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.err, StartsWith("Error: request failed: GET \"" + server.url() + kRoutersPath + "\": " + c.reason));
    EXPECT_THAT(r.err, Not(HasSubstr("reading body")));
    EXPECT_THAT(r.err, Not(HasSubstr("Out of memory")));
  }
}

// ---- bodies cut short ----

// A list long enough to be decoded in several pieces.
std::string LongRouterList() {
  std::string body = "[";
  for (int i = 0; i < 4000; ++i) {
    if (i > 0) body += ",";
    body += R"({"id":"r-)" + std::to_string(i) + R"(","name":"edge-)" + std::to_string(i) +
            R"(","platform":"frr","management_ip":"10.0.0.1","is_active":true,"drift_mode":"alert"})";
  }
  return body + "]";
}

TEST(HostileServiceTest, BodyCutShortPrintsOnlyTheError) {
  const std::string body = LongRouterList();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string name;
    std::string response;
    std::string err;
  };
  const Case cases[] = {
      {"fewer bytes than announced",
       head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() - 100),
       "Error: GET \"URL\": reading body: "},
      {"the connection closes half-way, nothing announced",
       head + "Connection: close\r\n\r\n" + body.substr(0, body.size() / 2 + 7),
       "Error: decoding response: invalid JSON: "},
  };
  for (const Case& c : cases) {
    for (const char* format : {"table", "json"}) {
      SCOPED_TRACE(c.name + ", " + format);
      RawServer server(c.response);
      RunResult r = Orvane({"router", "list", "-o", format, "--server", server.url(), "--token", "t", "--org", kOrgID});
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, "") << r;
      std::string want = c.err;
      if (auto at = want.find("URL"); at != std::string::npos) want.replace(at, 3, server.url() + kRoutersPath);
      EXPECT_THAT(r.err, StartsWith(want)) << r;
    }
  }
}

// ---- error bodies ----

// An error answer is read only as far as its message needs: a body that
// never ends, or one far larger than the memory the program may have,
// gives the service's error at once, with the body's first 64 KiB.
TEST(HostileServiceTest, ErrorBodyIsReadOnlyAsFarAsItsMessageNeeds) {
  const std::string head = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n";
  const std::string filler(64 * 1024, 'x');
  const size_t large = 50u << 20;
  RawServer endless(head + "Connection: close\r\n\r\n", filler);
  RawServer huge(head + "Content-Length: " + std::to_string(large) + "\r\n\r\n" + std::string(large, 'x'));
  // The sanitizers' shadow memory does not fit under an address-space
  // limit; their build shows the time bound only.
  const bool sanitized = std::string_view(kOrvaneBinary).find("/san/") != std::string_view::npos;
  const std::string limit = sanitized ? "" : "ulimit -v 262144\n";
  for (const RawServer* server : {&endless, &huge}) {
    SCOPED_TRACE(server == &endless ? "endless" : "50 MB");
    RunOptions opts;
    opts.binary = "/bin/sh";
    opts.args = {"-c", limit + "exec \"$0\" \"$@\"", kOrvaneBinary, "router", "list", "--server", server->url(),
                 "--token", "t", "--org", kOrgID};

    RunResult r = orvane::testing::Run(opts);

    EXPECT_EQ(r.status, 1) << r.status << " " << r.termSignal << " " << r.err.substr(0, 200);
    EXPECT_THAT(r.err, StartsWith("Error: API error 500: " + filler + "\n")) << r.err.substr(0, 200);
    EXPECT_LT(r.elapsed, std::chrono::seconds(10));
  }
}

// ---- passwords in URLs ----

// Neither a server's nor a proxy's password shows in any message, on
// whichever path the message takes: the URL keeps its user and shows
// "***" for the password.
TEST(HostileServiceTest, NoMessageShowsThePasswordOfAUrl) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{.body = "[]"});
  const std::string refused = "http://bob:S3cret@127.0.0.1:1";
  const std::string answering = "http://bob:S3cret@127.0.0.1:" + std::to_string(service.port());
  const std::vector<std::string> orgContext = {"--token", "t", "--org", kOrgID};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string shown;  // in standard error, or standard output when it starts with "Server: "
  };
  const std::vector<Case> cases = {
      {"request failed", {"router", "list", "--server", refused}, {},
       "Error: request failed: GET \"http://bob:***@127.0.0.1:1/api/v1/orgs/"},
      {"organisation lookup", {"router", "list", "--server", refused, "--token", "t", "--org", "acme"}, {},
       "error: resolving org: request failed: GET \"http://bob:***@127.0.0.1:1/api/v1/orgs/\": "},
      {"server URL that does not parse", {"router", "list", "--server", "http://bob:S3cret@[bad"}, {},
       "Error: parse \"http://bob:***@[bad/api/v1/orgs/"},
      {"login's organisations", {"login", "--server", refused, "--token", "t"}, {},
       "Error: fetching orgs: request failed: GET \"http://bob:***@127.0.0.1:1/api/v1/orgs/\": "},
      {"whoami", {"whoami"}, {}, "Server: http://bob:***@127.0.0.1:"},
      {"proxy of an unknown scheme", {"router", "list", "--server", "https://orvane.invalid"},
       {{"HTTPS_PROXY", "socks9://u:S3cret@127.0.0.1:1"}}, "'socks9://u:***@127.0.0.1:1'"},
      {"proxy that does not parse", {"router", "list", "--server", "https://orvane.invalid"},
       {{"HTTPS_PROXY", "http://u:S3cret@[bad"}}, "'http://u:***@[bad'"},
      {"proxy without a scheme", {"router", "list", "--server", "http://orvane.invalid"},
       {{"http_proxy", "u:S3cret@[bad"}}, "'u:***@[bad'"},
      {"proxy password with a blank", {"router", "list", "--server", "http://orvane.invalid"},
       {{"HTTP_PROXY", "http://u:S3 cret@127.0.0.1:1"}}, "'http://u:***@127.0.0.1:1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    WriteConfig(home.path(), answering, "t", kOrgID);
    RunOptions opts;
    opts.home = home.path();
    opts.env = c.env;
    std::vector<std::string> args = c.args;
    if (args[0] == "router" && args.size() == 4) args.insert(args.end(), orgContext.begin(), orgContext.end());

    RunResult r = Orvane(args, opts);

    EXPECT_THAT(r.out + r.err, Not(HasSubstr("S3"))) << r;
    EXPECT_THAT(c.shown.starts_with("Server: ") ? r.out : r.err, HasSubstr(c.shown)) << r;
  }
}

// ---- the CA bundle ----

// A FIFO as ca.crt would block whoever opens it: a run that succeeds has
// not read it.
TEST(HostileServiceTest, CaBundleIsReadOnlyForTlsConnections) {
  FakeService clear;
  clear.onPrefix("GET", "/", Reply{.body = "[]"});
  FakeService tls(FakeServiceOptions{.https = true, .clientCert = ClientCertMode::Request});
  tls.onPrefix("GET", "/", Reply{.body = "[]"});
  TempDir home;
  ASSERT_EQ(::mkfifo(Enrol(home).c_str(), 0600), 0);

  RunResult plain = RunIn(home, {"router", "list", "--server", clear.url(), "--token", "t", "--org", kOrgID});
  EXPECT_EQ(plain.status, 0) << plain;
  EXPECT_EQ(clear.requestCount(), 1u);

  // Over TLS the FIFO is no bundle: the test CA stays untrusted.
  RunResult secure = RunIn(home, {"router", "list", "--server", tls.url(), "--token", "t", "--org", kOrgID});
  EXPECT_EQ(secure.status, 1) << secure;
  EXPECT_THAT(secure.err, StartsWith("Error: request failed: GET \"" + tls.url()));
  EXPECT_FALSE(secure.timedOut);
  EXPECT_EQ(tls.requestCount(), 0u);
}

}  // namespace
}  // namespace orvane::testing
