// The API client's request path against an in-process service on loopback:
// URLs, headers and bodies on the wire, the error texts of every kind of
// response, redirects, time limits and the mutual-TLS client.
#include "cli/internal/api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "cli/internal/api/transport.h"
#include "cli/internal/json/tree.h"
#include "cli/internal/output/json.h"
#include "cli/internal/output/list_json.h"
#include "support/environment.h"
#include "support/fake_service.h"
#include "support/results.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvane::api {

// The tests reach Client's get, send, getRecords and orgPath through these forwarders. The struct
// has to stay in orvane::api itself: moved into the unnamed namespace below, it would become a
// different type from any ClientTestAccess that a header declares. A literal nullptr as the last
// argument of get picks the overload that skips decoding, since a non-const T& can't bind to it.
struct ClientTestAccess {
  // Decodes into `out`, which keeps its value when the request fails.
  template <typename T>
  static base::Status get(Client& c, std::string_view path, const QueryValues* query, T& out) {
    // The value is moved to `out` only after the error check, so a caller that reuses one record
    // over several requests still holds the earlier result after a failure.
    auto got = c.get<T>(path, query);
    if (!got) return got.error();
    out = std::move(*got);
    return base::Ok();
  }
  // Sends without looking at the body.
  static base::Status get(Client& c, std::string_view path, const QueryValues* query, std::nullptr_t) {
    // Going through send rather than get<T> lets a test check a request whose response holds no
    // record, or none worth naming a type for.
    auto got = c.send("GET", path, query, nullptr);
    if (!got) return got.error();
    return base::Ok();
  }
  // Unlike get<List<Router>>, this takes the road on which the list can be decoded while its bytes
  // are still arriving.
  static base::Result<RecordList<Router>> getRouters(Client& c, std::string_view path) {
    return c.getRecords<Router>(path, nullptr);
  }
  static std::string orgPath(const Client& c, std::string_view suffix) { return c.orgPath(suffix); }
};

namespace {

using orvane::testing::ClientCertMode;
using orvane::testing::ErrorText;
using orvane::testing::FakeService;
using orvane::testing::FakeServiceOptions;
using orvane::testing::ProxyEnvironment;
using orvane::testing::Reply;
using orvane::testing::StatusOf;
using orvane::testing::TestCerts;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Access = ClientTestAccess;

class ClientTest : public ::testing::Test {
 protected:
  // Declared first, so it is in place before the service and the transport are built and is undone
  // only after both are gone.
  const ProxyEnvironment noProxies_;

  // A client on a transport of this test, which closes its connections
  // before the service stops (a kept-alive connection would hold it up).
  std::shared_ptr<Client> makeClient(const std::string& server, const std::string& token,
                                 const std::string& org = "") {
    // Clients made in one test all share `http`, so they differ only in server, token and
    // organisation.
    return std::make_shared<Client>(server, token, org, http);
  }

  // Members are destroyed in reverse order, so `http` must stay declared after `service`: its
  // connections are then closed by the time the service stops. Clients from Client::New don't use
  // `http`, and the short keep-alive of one second limits how long their idle connections can
  // delay the end of a test.
  FakeService service{FakeServiceOptions{.keepAlive = std::chrono::seconds(1)}};
  std::shared_ptr<Transport> http = Transport::NewPlain(kServiceTimeout);
};

// --- encoders ---------------------------------------------------------------

TEST(EncodeQueryTest, KeysAscendingValuesInOrderAndEscaped) {
  // Keys come out sorted whatever order they were given in, while the values of one key keep
  // theirs: b=2 with a=1,0 gives a=1&a=0&b=2. A space becomes a plus sign, other reserved bytes
  // become upper-case percent escapes, and each byte of a UTF-8 character is escaped by itself, so
  // é is %C3%A9. A key with an empty value keeps its equals sign.
  struct Case {
    QueryValues values;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"status", {"open"}}, {"org_id", {"o1"}}, {"router_id", {"r1"}}}, "org_id=o1&router_id=r1&status=open"},
      {{{"b", {"2"}}, {"a", {"1", "0"}}}, "a=1&a=0&b=2"},
      {{{"k", {"a b&c=d/\xc3\xa9~_.-"}}}, "k=a+b%26c%3Dd%2F%C3%A9~_.-"},
      {{{"p w", {""}}}, "p+w="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQuery(c.values), c.want);
}

TEST(EncodeJsonBodyTest, CompactSortedAndHtmlSafe) {
  struct Case {
    JsonBody body;
    std::string want;
  } cases[] = {
      {{}, "{}"},
      {{{"b", "2"}, {"a", "1"}}, R"({"a":"1","b":"2"})"},
      {{{"k", "<a href=\"x\">&</a>"}}, R"({"k":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e"})"},
      {{{"k", "\\\n\r\t\b\f\x01\x7f"}}, "{\"k\":\"\\\\\\n\\r\\t\\b\\f\\u0001\x7f\"}"},
      {{{"k", "\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9"}}, "{\"k\":\"\xc3\xa9\\u2028\\u2029\"}"},
      {{{"k", "a\xff" "b\xed\xa0\x80"}}, R"({"k":"a\ufffdb\ufffd\ufffd\ufffd"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeJsonBody(c.body), c.want);
}

TEST(RenderDetailTest, DefaultTextForms) {
  // Numbers are rendered as doubles with the shortest digits that identify them, and switch to
  // exponent form from 1e+06 upwards and below 0.0001. So 123456 stays as it is, 1000000 becomes
  // 1e+06, and 9007199254740993, which no double can hold, comes out as 9.007199254740992e+15.
  // Strings lose their quotes even inside arrays and objects, object keys are sorted, and a nested
  // null is <nil>.
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"("Not found")", "Not found"},
      {R"("a \"q\"\n")", "a \"q\"\n"},
      {"404", "404"},
      {"123456", "123456"},
      {"1000000", "1e+06"},
      {"123456789", "1.23456789e+08"},
      {"0.00001", "1e-05"},
      {"0.0001", "0.0001"},
      {"0.5", "0.5"},
      {"-2.5", "-2.5"},
      {"100.0", "100"},
      {"1e21", "1e+21"},
      {"1.5e300", "1.5e+300"},
      {"9007199254740993", "9.007199254740992e+15"},
      {"true", "true"},
      {"false", "false"},
      {"[]", "[]"},
      {"{}", "map[]"},
      {R"([1,"a b",null,[2]])", "[1 a b <nil> [2]]"},
      {R"({"b":1,"a":[true,null],"c":{"z":null}})", "map[a:[true <nil>] b:1 c:map[z:<nil>]]"},
      {R"([{"loc":["body","name"],"msg":"field required"}])", "[map[loc:[body name] msg:field required]]"},
  };
  for (const auto& c : cases) {
    // nlohmann only parses the literal here; MakeValue turns the result into the tree type that
    // RenderDetail takes.
    EXPECT_EQ(RenderDetail(json::MakeValue(nlohmann::json::parse(c.json))), c.want) << c.json;
  }
}

// --- the client record ------------------------------------------------------------

TEST_F(ClientTest, NewStripsEveryTrailingSlashAndKeepsAPathPrefix) {
  // Both slashes have to go, not just the last one, because request paths bring their own leading
  // slash.
  EXPECT_EQ(Client::New("https://api.example//", "t", "o")->Server(), "https://api.example");
  EXPECT_EQ(Client::New("https://api.example", "t", "o")->Server(), "https://api.example");

  // A path in the server URL is kept in front of each request path, so /prefix/ and /api/v1/x meet
  // as /prefix/api/v1/x with a single slash between them.
  service.on("POST", "/prefix/api/v1/x", Reply{.status = 204});
  auto client = Client::New(service.url() + "/prefix/", "t", "org-1");
  EXPECT_EQ(client->Server(), service.url() + "/prefix");
  EXPECT_EQ(client->OrgID(), "org-1");
  // Building the path doesn't touch the network. The suffix's own trailing slash is kept; only the
  // server URL is trimmed.
  EXPECT_EQ(Access::orgPath(*client, "/routers/"), "/api/v1/orgs/org-1/routers/");
  ASSERT_TRUE(client->PostJSON<Org>("/api/v1/x", nullptr).ok());
  EXPECT_EQ(service.requestLines(), std::vector<std::string>{"POST /prefix/api/v1/x"});
}

// --- the wire -----------------------------------------------------------------------

TEST_F(ClientTest, HeadersAndBodiesOnTheWire) {
  // One catch-all reply of 204 is enough, because the test looks at what was sent. With no body to
  // decode, each call still succeeds.
  service.onPrefix("*", "/", Reply{.status = 204});
  auto client = makeClient(service.url(), "tok", "");
  JsonBody body{{"name", "<r&d>"}, {"a", "1"}};
  ASSERT_TRUE(Access::get(*client, "/get", nullptr, nullptr).ok());
  ASSERT_TRUE(client->PostJSON<Org>("/empty", nullptr).ok());
  ASSERT_TRUE(client->PostJSON<Org>("/json", &body).ok());
  ASSERT_TRUE(client->PostForm<Org>("/form", {{"username", {"u"}}, {"password", {"p w&"}}}).ok());
  // An empty token doesn't suppress the Authorization header; it is sent with nothing after the
  // scheme.
  ASSERT_TRUE(makeClient(service.url(), "", "")->PostJSON<Org>("/anon", nullptr).ok());

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 5u);
  // Neither header is set by these calls, so finding one would mean that a lower layer had added
  // it on its own.
  for (const auto& r : requests) {
    EXPECT_FALSE(r.hasHeader("Accept")) << r.target;
    EXPECT_FALSE(r.hasHeader("Cookie")) << r.target;
  }
  const auto& get = requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.header("Authorization"), "Bearer tok");
  EXPECT_FALSE(get.hasHeader("Content-Type"));

  const auto& empty = requests[1];
  EXPECT_EQ(empty.method, "POST");
  EXPECT_FALSE(empty.hasHeader("Content-Type"));
  // A POST without a body must still announce a length of zero, and it names no content type
  // because there is nothing to describe.
  EXPECT_EQ(empty.header("Content-Length"), "0");
  EXPECT_EQ(empty.body, "");

  const auto& json = requests[2];
  EXPECT_EQ(json.header("Content-Type"), "application/json");
  // Keys are sorted and the angle brackets and ampersand escaped on the wire too, although `body`
  // lists name before a.
  EXPECT_EQ(json.body, R"({"a":"1","name":"\u003cr\u0026d\u003e"})");

  const auto& form = requests[3];
  EXPECT_EQ(form.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(form.header("Authorization"), "Bearer tok");
  EXPECT_EQ(form.body, "password=p+w%26&username=u");

  // The server may drop the blank at the end of "Bearer ".
  EXPECT_THAT(requests[4].header("Authorization"), ::testing::AnyOf("Bearer ", "Bearer"));
}

// An empty set of values must behave like a null pointer: both leave the target without a trailing
// question mark.
TEST_F(ClientTest, QueryIsAppendedOnlyWhenItHasKeys) {
  service.onPrefix("GET", "/", Reply{.status = 204});
  auto client = makeClient(service.url(), "t", "");
  QueryValues query{{"status", {"open"}}, {"router_id", {"r 1&2"}}, {"org_id", {"o1"}}};
  QueryValues none;
  ASSERT_TRUE(Access::get(*client, "/q", &query, nullptr).ok());
  ASSERT_TRUE(Access::get(*client, "/q", &none, nullptr).ok());
  ASSERT_TRUE(Access::get(*client, "/q", nullptr, nullptr).ok());
  EXPECT_EQ(service.requestLines(),
            (std::vector<std::string>{"GET /q?org_id=o1&router_id=r+1%262&status=open", "GET /q", "GET /q"}));
}

// --- responses --------------------------------------------------------------------

TEST_F(ClientTest, ResponsesBecomeRecordsOrErrorTexts) {
  // Only a wholly empty body counts as "no record"; a lone newline is already a decoding failure.
  // A 302 here has no Location header, so it can't be followed and is handled like a success, body
  // included. From 400 upwards the text is the rendered `detail` if the body is a JSON object with
  // a non-null one. Otherwise it is the body itself with the white space around it trimmed, which
  // for an empty 502 leaves the message ending in a blank.
  struct Case {
    int status;
    std::string body;
    std::string want;  // "" for success, else the error text or its start ("...")
  } cases[] = {
      {204, "", ""},
      {200, R"({"id":"o1","name":"Acme"})", ""},
      {200, "\n", "decoding response: ..."},
      {200, "[]", "decoding response: ..."},
      {302, "", ""},
      {302, "<html>moved</html>", "decoding response: ..."},
      {404, R"({"detail":"Not found"})", "API error 404: Not found"},
      {403, R"({"detail":"mfa_required"})", "API error 403: mfa_required"},
      {409, R"({"detail":12})", "API error 409: 12"},
      {400, "  {\"detail\": null}\n", "API error 400: {\"detail\": null}"},
      {400, R"({"error":"x"})", R"(API error 400: {"error":"x"})"},
      {400, R"({"detail":"x"} extra)", R"(API error 400: {"detail":"x"} extra)"},
      {400, R"(["detail"])", R"(API error 400: ["detail"])"},
      {502, "", "API error 502: "},
      {500, "\n<html>\n<body>oops</body>\n</html>\n", "API error 500: <html>\n<body>oops</body>\n</html>"},
      {422, R"({"detail":[{"loc":["body","name"],"msg":"field required"}]})",
       "API error 422: [map[loc:[body name] msg:field required]]"},
  };
  auto client = makeClient(service.url(), "t", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    service.on("GET", "/r", Reply{.status = c.status, .body = c.body});
    // A fresh record for each case, so the checks on Name and ID can't pass on values left by an
    // earlier one.
    Org org;
    base::Status st = Access::get(*client, "/r", nullptr, org);
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << ErrorText(st);
    } else if (c.want.ends_with("...")) {
      // The three dots are cut off and the rest compared as a prefix, which keeps the decoder's
      // own wording out of this test.
      EXPECT_THAT(ErrorText(st), StartsWith(c.want.substr(0, c.want.size() - 3)));
    } else {
      EXPECT_EQ(ErrorText(st), c.want);
    }
    if (c.status == 200 && c.want.empty()) {
      EXPECT_EQ(org.Name, "Acme");
    }
    // A successful response without a body yields a record with empty fields, not an error.
    if (c.status == 204) {
      EXPECT_EQ(org.ID, "");
    }
  }
}

TEST_F(ClientTest, ListDestinationAbsentForNullOrEmptyBody) {
  auto client = makeClient(service.url(), "t", "");
  // A null or missing list must remain distinguishable from an empty one: the first two bodies
  // leave the optional without a value, while [] gives it a value with no elements.
  for (const char* body : {"null", ""}) {
    service.on("GET", "/list", Reply{.status = 200, .body = body});
    List<Org> orgs;
    ASSERT_TRUE(Access::get(*client, "/list", nullptr, orgs).ok()) << body;
    EXPECT_FALSE(orgs.has_value()) << body;
  }
  service.on("GET", "/list", Reply{.status = 200, .body = "[]"});
  List<Org> orgs;
  ASSERT_TRUE(Access::get(*client, "/list", nullptr, orgs).ok());
  ASSERT_TRUE(orgs.has_value());
  EXPECT_TRUE(orgs->empty());
}

TEST_F(ClientTest, FormRoadReportsDecodingFailuresWithoutPrefix) {
  auto client = makeClient(service.url(), "t", "");
  service.on("POST", "/token", Reply{.status = 200, .body = "\n"});
  // The same undecodable body goes down both roads, and the two texts are compared with each
  // other. That pins the one difference, the prefix, without fixing the decoder's wording.
  base::Status form = StatusOf(client->PostForm<Org>("/token", {{"a", {"b"}}}));
  base::Status json = StatusOf(client->PostJSON<Org>("/token", nullptr));
  ASSERT_FALSE(form.ok());
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().text(), "decoding response: " + form.error().text());

  // Error statuses are worded alike on both roads; only decoding failures differ.
  service.on("POST", "/token", Reply{.status = 401, .body = R"({"detail":"bad credentials"})"});
  EXPECT_EQ(ErrorText(StatusOf(client->PostForm<Org>("/token", {}))), "API error 401: bad credentials");
}

TEST_F(ClientTest, TransportFailuresAreRequestFailed) {
  // The refused connection is checked only up to the colon, since the rest is the system's
  // wording. A server without any scheme is reported with an empty scheme name, not as a bad host.
  struct Case {
    std::string server;
    std::string want;
  } cases[] = {
      {"http://127.0.0.1:1", R"(request failed: POST "http://127.0.0.1:1/x": )"},
      {"ftp://files.example", R"(request failed: POST "ftp://files.example/x": unsupported protocol scheme "ftp")"},
      {"api.example", R"(request failed: POST "api.example/x": unsupported protocol scheme "")"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(ErrorText(StatusOf(makeClient(c.server, "t", "")->PostJSON<Org>("/x", nullptr))), StartsWith(c.want));
  }
  // A URL that doesn't parse is rejected before anything is sent, without the prefix.
  EXPECT_THAT(ErrorText(StatusOf(makeClient("http://[::1", "t", "")->PostJSON<Org>("/x", nullptr))),
              StartsWith(R"(parse "http://[::1/x": )"));
}

// --- redirects ---------------------------------------------------------------------

TEST_F(ClientTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  service.onPrefix("GET", "/hop/", [](const orvane::testing::LoggedRequest& r) {
    // Five characters are the length of "/hop/", so the rest of the path is the number of
    // redirects still to come.
    int n = std::stoi(r.path.substr(5));
    if (n == 0) return Reply{.status = 200, .body = R"({"id":"end"})"};
    return Reply{.status = 302, .headers = {{"Location", "/hop/" + std::to_string(n - 1)}}};
  });
  auto client = makeClient(service.url(), "t", "");
  Org org;
  ASSERT_TRUE(Access::get(*client, "/hop/10", nullptr, org).ok());
  EXPECT_EQ(org.ID, "end");
  // Ten redirects make eleven requests, /hop/10 down to /hop/0.
  EXPECT_EQ(service.requestCount(), 11u);

  service.clearLog();
  std::string err = ErrorText(Access::get(*client, "/hop/11", nullptr, org));
  EXPECT_THAT(err, StartsWith("request failed: GET "));
  EXPECT_THAT(err, HasSubstr("stopped after 10 redirects"));
  // Starting from /hop/11, the eleventh request is /hop/1. Its reply would be the eleventh
  // redirect, so /hop/0 is never asked for and the count is again eleven.
  EXPECT_EQ(service.requestCount(), 11u);
}

TEST_F(ClientTest, RedirectMethodRules) {
  // 301, 302 and 303 turn the POST into a GET and drop the body together with its content type.
  // 307 and 308 repeat method, body and content type unchanged, so the body has to be still
  // available for a second send.
  struct Case {
    int status;
    std::string wantMethod, wantBody, wantContentType;
  } cases[] = {
      {301, "GET", "", ""},
      {302, "GET", "", ""},
      {303, "GET", "", ""},
      {307, "POST", R"({"k":"v"})", "application/json"},
      {308, "POST", R"({"k":"v"})", "application/json"},
  };
  auto client = makeClient(service.url(), "t", "");
  service.onPrefix("*", "/to", Reply{.status = 204});
  JsonBody body{{"k", "v"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Without this the log would still hold the previous case's pair of requests, and index 1
    // would not be the redirected one.
    service.clearLog();
    service.on("POST", "/from", Reply{.status = c.status, .headers = {{"Location", "/to"}}});
    ASSERT_TRUE(client->PostJSON<Org>("/from", &body).ok());
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.wantMethod);
    EXPECT_EQ(requests[1].body, c.wantBody);
    EXPECT_EQ(requests[1].header("Content-Type"), c.wantContentType);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer t");
  }
}

TEST_F(ClientTest, AuthorizationFollowsOnlyToTheSameHostOrASubdomain) {
  // localhost -> SUB.localhost (kept) -> 127.0.0.1 (dropped) -> localhost (stays dropped).
  std::string port = std::to_string(service.port());
  service.on("GET", "/a", Reply{.status = 302, .headers = {{"Location", "http://SUB.localhost:" + port + "/b"}}});
  service.on("GET", "/b", Reply{.status = 307, .headers = {{"Location", "http://127.0.0.1:" + port + "/c"}}});
  service.on("GET", "/c", Reply{.status = 301, .headers = {{"Location", "http://localhost:" + port + "/d"}}});
  service.on("GET", "/d", Reply{.status = 204});
  auto client = makeClient("http://localhost:" + port, "secret", "");
  ASSERT_TRUE(Access::get(*client, "/a", nullptr, nullptr).ok());
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret");
  EXPECT_FALSE(requests[2].hasHeader("Authorization"));
  EXPECT_FALSE(requests[3].hasHeader("Authorization"));
}

// --- connections and time limits ------------------------------------------------

TEST_F(ClientTest, ClientsFromNewShareOneConnection) {
  service.onPrefix("GET", "/", Reply{.status = 204});
  // The first client is a temporary and is gone before the second is made, and the two differ in
  // token and organisation. An equal remote port therefore shows that the connection belongs to
  // something the clients share and not to either of them.
  ASSERT_TRUE(Access::get(*Client::New(service.url(), "a", ""), "/one", nullptr, nullptr).ok());
  ASSERT_TRUE(Access::get(*Client::New(service.url(), "b", "o"), "/two", nullptr, nullptr).ok());
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
}

TEST_F(ClientTest, TimeLimitBeforeHeadersFailsTheRequest) {
  // The reply comes after three seconds against a limit of one, so the time runs out before a
  // status line arrives. The client gets a transport of its own because the fixture's one has the
  // longer service limit.
  service.on("GET", "/slow", Reply{.status = 200, .delay = std::chrono::seconds(3)});
  Client client(service.url(), "t", "", Transport::NewPlain(std::chrono::milliseconds(1000)));
  std::string err = ErrorText(Access::get(client, "/slow", nullptr, nullptr));
  EXPECT_THAT(err, StartsWith("request failed: GET \"" + service.url() + "/slow\": "));
  EXPECT_THAT(err, HasSubstr("timed out"));
}

TEST_F(ClientTest, TimeLimitWhileReadingTheBodyIsAReadError) {
  // The body starts and then stalls until the client has given up.
  std::atomic<bool> clientDone = false;
  httplib::Server server;
  // httplib calls the provider again and again with the number of bytes written so far. The first
  // call sends one bracket, which gets the headers and the start of the body to the client; the
  // next one stalls. The wait is bounded at 1000 steps of 10 ms, about ten seconds, so the test
  // ends even if the client never gives up.
  server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("[", 1);
      for (int i = 0; i < 1000 && !clientDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sink.done();
      return true;
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  // The port is bound before the thread starts, so it is already known when the URL is built.
  std::thread thread([&] { server.listen_after_bind(); });
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  Client client(url, "t", "", Transport::NewPlain(std::chrono::milliseconds(1000)));
  std::string err = ErrorText(Access::get(client, "/stall", nullptr, nullptr));
  // This has to come before stop and join, or the stalled provider would hold up the thread until
  // its own wait ran out. The join also has to come before the locals go out of scope, since the
  // handler refers to clientDone.
  clientDone = true;
  server.stop();
  thread.join();
  // Once headers have arrived, a timeout is worded as a read error of the body, without "request
  // failed: ". The same limit thus covers the body as well as the wait for the headers.
  EXPECT_THAT(err, StartsWith("GET \"" + url + "/stall\": reading body: "));
  EXPECT_THAT(err, HasSubstr("timed out"));
}

// --- lists decoded while they arrive ---------------------------------------------

// A list of `count` routers with texts that need care where a body is cut.
std::string routerListBody(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i) body += i % 5 ? "," : " ,\n";
    body += R"({"id":")" + std::to_string(i) + R"(","name":"edge \"],{\u00e9","platform":"p","is_active":true,)" +
            R"("extra":{"k":[1,"}"]},"management_ip":"10.0.)" + std::to_string(i % 250) + R"(.1"})";
  }
  return body + "]";
}

// Writes the packed list straight to JSON, so that it can be compared as text with the output of
// recordsJson.
std::string packedJson(const RecordList<Router>& list) {
  std::ostringstream text;
  output::WriteJsonList(text, list);
  return text.str();
}

// The reference result: the complete body is decoded in one go into ordinary records. It uses
// EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
std::string recordsJson(const std::string& body) {
  List<Router> records;
  EXPECT_TRUE(Decode(body, records).ok());
  json::JsonWriter w;
  output::WriteJsonValue(w, records);
  w.finish();
  return w.text();
}

// Serves `body` in pieces of `piece` bytes, with a length header or in
// chunks; with `cutAt`, the connection ends after that many bytes.
class PiecewiseServer {
 public:
  // The default cutAt is larger than any offset, so it neither ends the connection nor limits a
  // piece.
  PiecewiseServer(std::string body, size_t piece, bool chunked, size_t cutAt = std::string::npos)
      : body_(std::move(body)) {
    server_.Get("/list", [this, piece, chunked, cutAt](const httplib::Request&, httplib::Response& res) {
      // The sizes are captured by value because the handler runs long after the constructor's
      // parameters are gone; the body is reached through `this`.
      auto provide = [this, piece, cutAt](size_t offset, httplib::DataSink& sink) {
        if (offset >= cutAt) return false;  // drops the connection
        // The smallest of the three limits wins. With 10000 bytes, pieces of 4096 and a cut at
        // 5000, the second call sends 904 bytes, and the third finds the offset at the cut and
        // fails.
        const size_t size = std::min({piece, body_.size() - offset, cutAt - offset});
        return sink.write(body_.data() + offset, size);
      };
      if (chunked) {
        // A chunked response has no length for httplib to count against, so the end must be
        // signalled with done(). With a length header, httplib stops asking once all the announced
        // bytes are written.
        res.set_chunked_content_provider("application/json", [this, provide](size_t offset, httplib::DataSink& sink) {
          if (offset == body_.size()) {
            sink.done();
            return true;
          }
          return provide(offset, sink);
        });
      } else {
        res.set_content_provider(body_.size(), "application/json",
                                 [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The handlers use body_ and server_ from the thread, so it must have finished before any member
  // is destroyed. Destroying a thread that hasn't been joined would also terminate the process.
  ~PiecewiseServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(PackedListTransfer, DecodedWhileArrivingLikeTheWholeBody) {
  const std::string body = routerListBody(12000);
  // Guards the test itself: a body below the worker's starting size would pass without any
  // decoding during the transfer.
  ASSERT_GT(body.size(), 2 * BodyWorker::kStartBytes);
  const std::string want = recordsJson(body);
  // The closing bracket is replaced by one more record whose name is a number. The fault comes
  // after 12000 good records, so it is found only at the very end of the transfer.
  const std::string broken = body.substr(0, body.size() - 1) + R"(,{"name":7}])";
  for (bool chunked : {false, true}) {
    // Pieces of 1000 bytes cut records, strings and escapes at many different places; pieces of
    // 65536 bring several hundred records at once.
    for (size_t piece : {size_t{1000}, size_t{65536}}) {
      SCOPED_TRACE((chunked ? "chunked, pieces of " : "with a length, pieces of ") + std::to_string(piece));
      {
        PiecewiseServer server(body, piece, chunked);
        // Declared after the server, the client is destroyed first, and with it the transport made
        // for it, so no kept-alive connection is left when the server stops.
        Client client(server.url(), "t", "", Transport::NewPlain(kServiceTimeout));
        auto list = Access::getRouters(client, "/list");
        ASSERT_TRUE(list.ok()) << list.error().text();
        EXPECT_EQ(list->size(), 12000u);
        EXPECT_EQ(packedJson(*list), want);
      }
      {
        PiecewiseServer server(broken, piece, chunked);
        Client client(server.url(), "t", "", Transport::NewPlain(kServiceTimeout));
        // The message must name the field and type just as for an ordinary decode, and the records
        // already read must not be returned as a partial list.
        EXPECT_EQ(ErrorText(StatusOf(Access::getRouters(client, "/list"))),
                  "decoding response: cannot unmarshal number 7 into field Router.name of type string");
      }
    }
  }
}

TEST(PackedListTransfer, BodyCutShortIsAReadError) {
  const std::string body = routerListBody(12000);
  for (bool chunked : {false, true}) {
    // Half a list is also invalid JSON, but the broken transfer has to win over any decoding
    // error, whether the missing bytes show by the length header or by the absent last chunk.
    PiecewiseServer server(body, 4096, chunked, body.size() / 2);
    Client client(server.url(), "t", "", Transport::NewPlain(kServiceTimeout));
    EXPECT_THAT(ErrorText(StatusOf(Access::getRouters(client, "/list"))),
                StartsWith("GET \"" + server.url() + "/list\": reading body: "));
  }
}

TEST(BodyWorkerTest, WorksOnlyOnBytesThatHaveArrivedAndStopsAtTheEnd) {
  std::string source(3 << 20, '\0');
  // The letters repeat every 26 bytes, which doesn't divide 4096: each block starts 14 letters
  // further on than the one before, so a neighbouring block in its place would show as a mismatch.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i * 7 % 26);
  // The callback may run on the worker's thread while the test thread reads these, hence the
  // atomics. It only counts, and the checks are made after end().
  std::atomic<size_t> calls = 0, mismatches = 0, largest = 0;
  std::atomic<bool> ended = false, calledAfterEnd = false;
  BodyWorker worker([&](char* bytes, size_t size) {
    ++calls;
    if (ended) calledAfterEnd = true;
    // The size is tested first so that memcmp can't read past the end of `source`. Each call is
    // compared from the first byte, so bytes reported before they were copied, or lost when the
    // buffer moved, would be noticed.
    if (size > source.size() || std::memcmp(bytes, source.data(), size) != 0) ++mismatches;
    largest = std::max<size_t>(largest, size);
    return false;
  });
  Buffer body;  // never presized: it moves as it grows
  for (size_t at = 0; at < source.size(); at += 4096) ASSERT_TRUE(worker.append(body, source.data() + at, 4096));
  cpu_set_t set;
  // The affinity mask tells how many processors this process may use, which can be fewer than the
  // machine has, for example in a container pinned to one. With a single one the worker is
  // expected to make no calls at all.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const bool parallel = CPU_COUNT(&set) > 1;
  // On a busy machine the thread may not have run yet: it has work waiting,
  // so it will.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (parallel && calls == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  worker.end();
  // Set only after end() has returned, so any call that sees it true came too late.
  ended = true;
  EXPECT_EQ(body.view(), source);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_FALSE(calledAfterEnd);
  EXPECT_LE(largest, source.size());
  if (parallel) {
    EXPECT_GT(calls, 0u);
  } else {
    EXPECT_EQ(calls, 0u);
  }
}

TEST(BodyWorkerTest, SmallBodiesStartNoThread) {
  bool called = false;
  BodyWorker worker([&](char*, size_t) {
    called = true;
    return false;
  });
  Buffer body;
  // Three appends of a quarter each stay at three quarters of the starting size. `called` can be a
  // plain bool because no second thread is expected, and end() has to work even though none was
  // started.
  const std::string piece(BodyWorker::kStartBytes / 4, 'x');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker.append(body, piece.data(), piece.size()));
  worker.end();
  EXPECT_FALSE(called);
  EXPECT_EQ(body.size(), 3 * piece.size());
}

// --- mutual TLS ----------------------------------------------------------------------

class MutualTlsTest : public ClientTest {
 protected:
  const orvane::testing::TestPki& pki = TestCerts();
  // This service demands a client certificate, while the inherited `service` still speaks plain
  // HTTP; a test can use either.
  FakeService tlsService{FakeServiceOptions{.https = true, .clientCert = ClientCertMode::Require}};

  // Returns a Result because the certificate and key are loaded here, so a bad file shows before
  // the first request. Only the CA file varies between the tests that use this helper.
  base::Result<std::shared_ptr<Client>> mtls(const std::string& server, const std::string& caFile) {
    return Client::NewWithMTLS(server, "tok", "org", pki.clientCertFile, pki.clientKeyFile, caFile);
  }
};

TEST_F(MutualTlsTest, PresentsTheCertificateOverHttp11) {
  tlsService.on("GET", "/me", Reply{.status = 200, .body = R"({"id":"x"})"});
  auto client = mtls(tlsService.url() + "/", pki.caCertFile);
  ASSERT_TRUE(client.ok()) << client.error().text();
  EXPECT_EQ((*client)->Server(), tlsService.url());
  Org org;
  ASSERT_TRUE(Access::get(**client, "/me", nullptr, org).ok());
  ASSERT_TRUE(Access::get(**client, "/me", nullptr, org).ok());
  auto requests = tlsService.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].clientCn, "test-device");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  // The second request reuses the connection, so the certificate is presented in one handshake
  // only. The single ALPN entry below agrees with that and shows that HTTP/2 isn't offered.
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
  EXPECT_EQ(tlsService.alpnOffers(), std::vector<std::string>{"http/1.1"});
}

TEST_F(MutualTlsTest, CaFileExtendsTrustEvenAfterABrokenBlock) {
  orvane::testing::TempDir dir;
  // The CA that signed the server's certificate comes last, after loose text, a block that can't
  // be decoded and an unrelated CA. Reading must go on past all three, or the request below fails.
  std::string bundle = "junk\n-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n" +
                       orvane::testing::ReadFile(pki.otherCaCertFile).value() + pki.caCertPem;
  orvane::testing::WriteFile(dir / "ca.crt", bundle);
  tlsService.on("GET", "/me", Reply{.status = 204});
  auto client = mtls(tlsService.url(), dir / "ca.crt");
  ASSERT_TRUE(client.ok()) << client.error().text();
  EXPECT_TRUE(Access::get(**client, "/me", nullptr, nullptr).ok());
}

TEST_F(MutualTlsTest, UnusableCaFileIsSilentUntilTheServerCantBeVerified) {
  orvane::testing::TempDir dir;
  orvane::testing::WriteFile(dir / "empty.crt", "no certificates here\n");
  // A missing file, a file without certificates and an empty path all let construction succeed.
  // The failure appears only at the first request, and the count of zero below shows that the
  // handshake ended before any request was handled.
  for (std::string caFile : {dir / "missing.crt", dir / "empty.crt", std::string()}) {
    auto client = mtls(tlsService.url(), caFile);
    ASSERT_TRUE(client.ok()) << client.error().text();
    EXPECT_THAT(ErrorText(Access::get(**client, "/me", nullptr, nullptr)), StartsWith("request failed: GET "));
  }
  EXPECT_EQ(tlsService.requestCount(), 0u);
}

TEST_F(MutualTlsTest, UnusableCertificateOrKeyFailsAtConstruction) {
  orvane::testing::TempDir dir;
  orvane::testing::WriteFile(dir / "text.pem", "hello\n");
  // Each text says which of the two files is at fault, and for a file that can't be opened also
  // its path. In the last case the files are swapped and both are wrong; the certificate is the
  // one reported.
  struct Case {
    std::string cert, key, wantStart;
  } cases[] = {
      {pki.clientCertFile, pki.otherClientKeyFile, "loading client cert: private key does not match"},
      {pki.clientCertFile, dir / "missing.key", "loading client cert: open " + (dir / "missing.key")},
      {dir / "missing.crt", pki.clientKeyFile, "loading client cert: open " + (dir / "missing.crt")},
      {dir / "text.pem", pki.clientKeyFile, "loading client cert: no certificate found in "},
      {pki.clientCertFile, dir / "text.pem", "loading client cert: no private key found in "},
      {pki.clientKeyFile, pki.clientCertFile, "loading client cert: no certificate found in "},
  };
  for (const auto& c : cases) {
    auto client = Client::NewWithMTLS(tlsService.url(), "t", "", c.cert, c.key, pki.caCertFile);
    ASSERT_FALSE(client.ok()) << c.cert << " " << c.key;
    EXPECT_THAT(client.error().text(), StartsWith(c.wantStart));
  }
}

TEST_F(MutualTlsTest, ServerRejectingTheCertificateFailsTheRequest) {
  // This certificate and key belong together, so loading them succeeds. The refusal comes from the
  // server and can't be seen before a request is made.
  auto client = Client::NewWithMTLS(tlsService.url(), "t", "", pki.otherClientCertFile,
                                    pki.otherClientKeyFile, pki.caCertFile);
  ASSERT_TRUE(client.ok()) << client.error().text();
  EXPECT_THAT(ErrorText(Access::get(**client, "/me", nullptr, nullptr)), StartsWith("request failed: "));
  EXPECT_EQ(tlsService.requestCount(), 0u);
}

TEST_F(MutualTlsTest, HttpServerUrlMakesPlainRequests) {
  service.on("GET", "/plain", Reply{.status = 204});
  // The scheme of the URL decides whether TLS is used: a client built with a certificate still
  // talks plainly to an http address.
  auto client = mtls(service.url(), pki.caCertFile);
  ASSERT_TRUE(client.ok()) << client.error().text();
  EXPECT_TRUE(Access::get(**client, "/plain", nullptr, nullptr).ok());
  EXPECT_EQ(service.requestCount(), 1u);
}

}  // namespace
}  // namespace orvane::api
