// The endpoint catalogue on the wire, against an in-process service on
// loopback: method, path, query and body of every operation, and what the
// operations make of the answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/internal/api/client.h"
#include "support/environment.h"
#include "support/fake_service.h"
#include "support/results.h"

namespace orvane::api {
namespace {

using orvane::testing::ErrorReply;
using orvane::testing::ErrorText;
using orvane::testing::FakeService;
using orvane::testing::LoggedRequest;
using orvane::testing::ProxyEnvironment;
using orvane::testing::StatusOf;
using orvane::testing::Reply;

class EndpointsTest : public ::testing::Test {
 protected:
  const ProxyEnvironment noProxies_;
  void SetUp() override { client = Client::New(service.url(), "tok", "org-1"); }

  // The one request the service received since the log was last cleared.
  LoggedRequest onlyRequest() {
    auto log = service.requests();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? LoggedRequest{} : log.front();
  }

  // The process-wide transport keeps its connection after a test; with a
  // short keep-alive the service waits for it only briefly when it stops.
  FakeService service{{.keepAlive = std::chrono::seconds(1)}};
  std::shared_ptr<Client> client;
};

struct WireCase {
  std::string name;
  std::function<base::Status(Client&)> call;
  std::string method, path, query, body;
  std::string reply = "[]";
};

TEST(PathSegmentTest, IdentifiersCannotLeaveTheirSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"r-1", "r-1"},
      {"", ""},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {".a", ".a"},
      {"a/../b", "a%2F..%2Fb"},
      {"x?y=1#z", "x%3Fy=1%23z"},
      {"50%", "50%25"},
      {"a b\r\n", "a%20b%0D%0A"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"~-._!$&'()*+,;=:@", "~-._!$&'()*+,;=:@"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(PathSegment(id), want) << id;
}

TEST_F(EndpointsTest, EveryOperationSendsItsMethodPathQueryAndBody) {
  const std::vector<WireCase> cases = {
      {"ListOrgs", [](Client& c) { return StatusOf(c.ListOrgs()); }, "GET", "/api/v1/orgs/", "", ""},
      {"ListSites", [](Client& c) { return StatusOf(c.ListSites()); }, "GET", "/api/v1/orgs/org-1/sites/",
       "org_id=org-1", ""},
      {"ListRouters", [](Client& c) { return StatusOf(c.ListRouters()); }, "GET",
       "/api/v1/orgs/org-1/routers/", "org_id=org-1", ""},
      {"GenerateArtifact", [](Client& c) { return StatusOf(c.GenerateArtifact("r-9", "preview")); }, "POST",
       "/api/v1/artifacts/generate", "org_id=org-1", R"({"operation_type":"preview","router_id":"r-9"})",
       "{}"},
      {"GetArtifactWithConfig", [](Client& c) { return StatusOf(c.GetArtifactWithConfig("a-1")); }, "GET",
       "/api/v1/artifacts/ui/a-1", "", "", "{}"},
      {"ListJobsUnfiltered", [](Client& c) { return StatusOf(c.ListJobs("", "")); }, "GET",
       "/api/v1/jobs/list", "org_id=org-1", ""},
      {"ListJobsFiltered", [](Client& c) { return StatusOf(c.ListJobs("r 1", "done&ok")); }, "GET",
       "/api/v1/jobs/list", "org_id=org-1&router_id=r+1&status=done%26ok", ""},
      {"GetJob", [](Client& c) { return StatusOf(c.GetJob("j-1")); }, "GET", "/api/v1/jobs/j-1", "", "",
       "{}"},
      {"ListPolicies", [](Client& c) { return StatusOf(c.ListPolicies()); }, "GET",
       "/api/v1/orgs/org-1/policies/", "org_id=org-1", ""},
      {"GetPolicy", [](Client& c) { return StatusOf(c.GetPolicy("p-1")); }, "GET",
       "/api/v1/orgs/org-1/policies/p-1", "", "", "{}"},
      {"ListNetworks", [](Client& c) { return StatusOf(c.ListNetworks()); }, "GET",
       "/api/v1/orgs/org-1/networks", "", ""},
      {"GetNetwork", [](Client& c) { return StatusOf(c.GetNetwork("n-1")); }, "GET",
       "/api/v1/orgs/org-1/networks/n-1", "", "", "{}"},
      {"ListSessions", [](Client& c) { return StatusOf(c.ListSessions()); }, "GET",
       "/api/v1/orgs/org-1/sessions", "org_id=org-1", ""},
      {"GetSession", [](Client& c) { return StatusOf(c.GetSession("s-1")); }, "GET",
       "/api/v1/orgs/org-1/sessions/s-1", "", "", "{}"},
      {"ListPeeringRequests", [](Client& c) { return StatusOf(c.ListPeeringRequests()); }, "GET",
       "/api/v1/orgs/org-1/peering/requests/", "org_id=org-1", ""},
      {"ApprovePeeringRequest", [](Client& c) { return c.ApprovePeeringRequest("pr-1"); }, "POST",
       "/api/v1/orgs/org-1/peering/requests/pr-1/approve", "", "", "not json at all"},
      {"RejectPeeringRequest", [](Client& c) { return c.RejectPeeringRequest("pr-1"); }, "POST",
       "/api/v1/orgs/org-1/peering/requests/pr-1/reject", "", "", ""},
      {"ListDriftUnfiltered", [](Client& c) { return StatusOf(c.ListDrift("", "")); }, "GET",
       "/api/v1/orgs/org-1/drift/", "", ""},
      {"ListDriftByRouter", [](Client& c) { return StatusOf(c.ListDrift("", "r-1")); }, "GET",
       "/api/v1/orgs/org-1/drift/", "router_id=r-1", ""},
      {"ListDriftBoth", [](Client& c) { return StatusOf(c.ListDrift("open", "r-1")); }, "GET",
       "/api/v1/orgs/org-1/drift/", "router_id=r-1&status=open", ""},
      {"AcknowledgeDrift", [](Client& c) { return c.AcknowledgeDrift("d-1"); }, "POST",
       "/api/v1/orgs/org-1/drift/d-1/acknowledge", "", ""},
      {"ResolveDrift", [](Client& c) { return c.ResolveDrift("d-1"); }, "POST",
       "/api/v1/orgs/org-1/drift/d-1/resolve", "", ""},
      {"IdentifierKeptInItsSegment", [](Client& c) { return StatusOf(c.GetJob("a b/../c?d#e%")); }, "GET",
       "/api/v1/jobs/a%20b%2F..%2Fc%3Fd%23e%25", "", "", "{}"},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    service.on("*", c.path, Reply{.body = c.reply});
    base::Status st = c.call(*client);
    ASSERT_TRUE(st.ok()) << ErrorText(st);
    const LoggedRequest req = onlyRequest();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.query, c.query);
    EXPECT_EQ(req.target.find('?') != std::string::npos, !c.query.empty()) << req.target;
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("Authorization"), "Bearer tok");
    EXPECT_EQ(req.header("Content-Type"), c.body.empty() ? "" : "application/json");
  }
}

TEST_F(EndpointsTest, ListsAndRecordsComeBackDecoded) {
  service.on("GET", "/api/v1/orgs/org-1/networks",
             Reply{.body = R"([{"id":"n1","asn":4200000000,"name":"Transit"},{"ID":"n2"}])"});
  auto networks = client->ListNetworks();
  ASSERT_TRUE(networks.ok()) << ErrorText(networks);
  ASSERT_TRUE(networks->has_value());
  ASSERT_EQ((*networks)->size(), 2u);
  EXPECT_EQ((**networks)[0].ASN, 4200000000);
  EXPECT_EQ((**networks)[1].ID, "n2");

  service.on("GET", "/api/v1/orgs/org-1/sessions", Reply{.status = 204, .body = ""});
  auto sessions = client->ListSessions();
  ASSERT_TRUE(sessions.ok()) << ErrorText(sessions);
  EXPECT_FALSE(sessions->has_value());

  service.on("POST", "/api/v1/artifacts/generate",
             Reply{.body = R"({"id":"a-7","router_id":"r-9","operation_type":"preview"})"});
  auto artifact = client->GenerateArtifact("r-9", "preview");
  ASSERT_TRUE(artifact.ok()) << ErrorText(artifact);
  EXPECT_EQ(artifact->ID, "a-7");

  service.on("GET", "/api/v1/orgs/org-1/routers/", Reply{.body = R"([{"id":"r","is_active":"yes"}])"});
  auto routers = client->ListRouters();
  ASSERT_FALSE(routers.ok());
  EXPECT_EQ(ErrorText(routers),
            "decoding response: cannot unmarshal string into field Router.is_active of type bool");
}

TEST_F(EndpointsTest, FindRouterByNameTakesTheFirstMatchOfNameOrId) {
  service.on("GET", "/api/v1/orgs/org-1/routers/", Reply{.body = R"([
      {"id":"edge","name":"core-1"},
      {"id":"r-2","name":"edge"},
      {"id":"r-3","name":"twin"},
      {"id":"r-4","name":"twin"}])"});
  struct Case {
    std::string arg, id;  // id: of the router found, or the error text
  } found[] = {{"edge", "edge"}, {"r-2", "r-2"}, {"twin", "r-3"}, {"core-1", "edge"}};
  for (const auto& c : found) {
    auto router = client->FindRouterByName(c.arg);
    ASSERT_TRUE(router.ok()) << c.arg << ": " << ErrorText(router);
    EXPECT_EQ(router->ID, c.id) << c.arg;
  }
  Case missing[] = {{"TWIN", R"(router "TWIN" not found)"},
                    {"Edge", R"(router "Edge" not found)"},
                    {"tw\"in\n", R"(router "tw\"in\n" not found)"}};
  for (const auto& c : missing) EXPECT_EQ(ErrorText(client->FindRouterByName(c.arg)), c.id);

  service.on("GET", "/api/v1/orgs/org-1/routers/", Reply{.body = "null"});
  EXPECT_EQ(ErrorText(client->FindRouterByName("edge")), R"(router "edge" not found)");

  service.on("GET", "/api/v1/orgs/org-1/routers/", ErrorReply(401, "Invalid token"));
  EXPECT_EQ(ErrorText(client->FindRouterByName("edge")), "API error 401: Invalid token");
}

TEST_F(EndpointsTest, ActionsReportTheServiceRefusal) {
  service.on("POST", "/api/v1/orgs/org-1/peering/requests/pr-404/approve",
             ErrorReply(404, "Peering request not found"));
  EXPECT_EQ(ErrorText(client->ApprovePeeringRequest("pr-404")), "API error 404: Peering request not found");
  service.on("POST", "/api/v1/orgs/org-1/drift/d-1/resolve", Reply{.status = 409, .body = "  conflict\n"});
  EXPECT_EQ(ErrorText(client->ResolveDrift("d-1")), "API error 409: conflict");
}

TEST_F(EndpointsTest, LoginSendsTheFormWithoutTokenAndReturnsTheAccessToken) {
  service.on("POST", "/api/v1/auth/token",
             Reply{.body = R"({"access_token":"acc-1","token_type":"bearer"})"});
  auto token = Login(service.url() + "//", "ana@example.net", "p&ss word");
  ASSERT_TRUE(token.ok()) << ErrorText(token);
  EXPECT_EQ(*token, "acc-1");
  const LoggedRequest req = onlyRequest();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v1/auth/token");
  EXPECT_EQ(req.body, "password=p%26ss+word&username=ana%40example.net");
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
  ASSERT_TRUE(req.hasHeader("Authorization"));
  const std::string auth = req.header("Authorization");
  EXPECT_TRUE(auth == "Bearer " || auth == "Bearer") << auth;  // the server may trim the blank

  for (const std::string body : {"", "{}", R"({"token_type":"bearer"})"}) {
    service.on("POST", "/api/v1/auth/token", Reply{.body = body});
    auto empty = Login(service.url(), "u", "p");
    ASSERT_TRUE(empty.ok()) << body << ": " << ErrorText(empty);
    EXPECT_EQ(*empty, "") << body;
  }

  service.on("POST", "/api/v1/auth/token", ErrorReply(403, "mfa_required"));
  EXPECT_EQ(ErrorText(Login(service.url(), "u", "p")), "API error 403: mfa_required");
}

TEST_F(EndpointsTest, EnrollSendsTheCsrWithTheTokenAndReturnsCertAndBundle) {
  service.on("POST", "/api/v1/auth/cli/enroll",
             Reply{.body = R"({"ca_bundle":"CA PEM","cert_pem":"CERT PEM"})"});
  const std::string csr = "-----BEGIN CERTIFICATE REQUEST-----\nMII<x>\n-----END CERTIFICATE REQUEST-----\n";
  auto enrolled = EnrollCLI(service.url(), "user-token", csr);
  ASSERT_TRUE(enrolled.ok()) << ErrorText(enrolled);
  EXPECT_EQ(enrolled->first, "CERT PEM");
  EXPECT_EQ(enrolled->second, "CA PEM");
  const LoggedRequest req = onlyRequest();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v1/auth/cli/enroll");
  EXPECT_EQ(
      req.body,
      R"({"csr_pem":"-----BEGIN CERTIFICATE REQUEST-----\nMII\u003cx\u003e\n-----END CERTIFICATE REQUEST-----\n"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Authorization"), "Bearer user-token");

  service.on("POST", "/api/v1/auth/cli/enroll", Reply{.body = R"({"cert_pem":"ONLY CERT"})"});
  auto partial = EnrollCLI(service.url(), "user-token", csr);
  ASSERT_TRUE(partial.ok()) << ErrorText(partial);
  EXPECT_EQ(partial->first, "ONLY CERT");
  EXPECT_EQ(partial->second, "");
}

}  // namespace
}  // namespace orvane::api
