// The client context and the inventory commands, run as a user would
// against a scripted service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvane::testing {
namespace {

constexpr const char* kOrgs =
    R"([{"id":"11111111-2222-3333-4444-555555555555","name":"Acme Backbone","slug":"acme","plan_tier":"enterprise"},
        {"id":"99999999-2222-3333-4444-555555555555","name":"Other","slug":"other","plan_tier":"free"}])";


class Inventory : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    RunOptions opts;
    opts.home = home_.path();
    opts.env = std::move(env);
    return Orvane(std::move(args), opts);
  }
  // Flags that make a complete client context without a configuration file.
  std::vector<std::string> with(std::vector<std::string> args, const std::string& org = kOrgID) {
    args.insert(args.end(), {"--server", service_.url(), "--token", "tok", "--org", org});
    return args;
  }

  TempDir home_;
  FakeService service_;
};

TEST_F(Inventory, ContextStopsAtTheFirstMissingSetting) {
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "error: no server configured — run 'orvane login' first\n"},
      {{"--server", "http://127.0.0.1:1"}, "error: not authenticated — run 'orvane login' first\n"},
      {{"--server", "http://127.0.0.1:1", "--token", "t"},
       "error: no org configured — run 'orvane login' or pass --org\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"org", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.message) << r;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/.config"));
}

TEST_F(Inventory, ConfigurationFileAndFlagsMerge) {
  WriteConfig(home_.path(), service_.url() + "//", "stored-token", "acme");
  service_.on("GET", "/api/v1/orgs/", Reply{200, kOrgs});
  service_.on("GET", OrgPath(kOrgID, "/sites/"), Reply{200, "[]"});

  RunResult r = run({"site", "list", "--token", "flag-token"});

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(service_.requestLines(),
            (std::vector<std::string>{"GET /api/v1/orgs/", "GET " + OrgPath(kOrgID, "/sites/?org_id=") + kOrgID}));
  for (const LoggedRequest& req : service_.requests()) EXPECT_EQ(req.header("Authorization"), "Bearer flag-token");
}

TEST_F(Inventory, OrganisationResolution) {
  service_.on("GET", "/api/v1/orgs/", Reply{200, kOrgs});
  service_.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, "[]"});

  // A slug costs one lookup; the lookup and the listing share one connection.
  RunResult bySlug = run(with({"router", "list"}, "acme"));
  ASSERT_EQ(bySlug.status, 0) << bySlug;
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/orgs/");
  EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);

  // An ID-shaped value is used without a lookup, known or not.
  service_.clearLog();
  const std::string unknownID = "abcdefgh-not-checked-at-all-00000000";
  service_.on("GET", "/api/v1/orgs/" + unknownID + "/routers/", Reply{200, "[]"});
  ASSERT_EQ(run(with({"router", "list"}, unknownID)).status, 0);
  EXPECT_EQ(service_.requestLines(),
            (std::vector<std::string>{"GET /api/v1/orgs/" + unknownID + "/routers/?org_id=" + unknownID}));

  // Slugs compare exactly.
  service_.clearLog();
  RunResult wrongCase = run(with({"router", "list"}, "ACME"));
  EXPECT_EQ(wrongCase.status, 1);
  EXPECT_EQ(wrongCase.err, "error: org \"ACME\" not found\n");
  EXPECT_EQ(service_.requestCount(), 1u);
}

TEST_F(Inventory, FailedOrganisationLookupIsFatal) {
  service_.on("GET", "/api/v1/orgs/", ErrorReply(401, "Not authenticated"));
  RunResult r = run(with({"org", "list"}, "acme"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: resolving org: API error 401: Not authenticated\n");
}

TEST_F(Inventory, ServerPathPrefixAndTrailingSlashes) {
  service_.on("GET", "/prefix/api/v1/orgs/", Reply{200, kOrgs});
  RunResult r = run({"org", "list", "--server", service_.url() + "/prefix//", "--token", "t", "--org", kOrgID});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(service_.requestLines(), (std::vector<std::string>{"GET /prefix/api/v1/orgs/"}));
}

struct ListCase {
  const char* name;
  std::vector<std::string> args;
  std::string path;
  std::string body;
  std::string table;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListCommands : public Inventory, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListCommands, PrintTablesWithFootersAndJson) {
  const ListCase& c = GetParam();
  service_.on("GET", c.path, Reply{200, c.body});

  RunResult table = run(with(c.args));
  EXPECT_EQ(table.status, 0) << table;
  EXPECT_EQ(table.out, c.table);
  EXPECT_EQ(table.err, "");

  std::vector<std::string> jsonArgs = c.args;
  jsonArgs.insert(jsonArgs.end(), {"-o", "JSON"});
  RunResult json = run(with(jsonArgs));
  EXPECT_EQ(json.status, 0) << json;
  EXPECT_EQ(json.out.front(), '[');
  EXPECT_EQ(json.out.find("\n\n"), std::string::npos) << "no footer in JSON";
}

INSTANTIATE_TEST_SUITE_P(
    Inventory, ListCommands,
    ::testing::Values(
        ListCase{"Orgs", {"org", "list"}, "/api/v1/orgs/", kOrgs,
                 "ID         SLUG    NAME            PLAN\n"
                 "--         ----    ----            ----\n"
                 "11111111   acme    Acme Backbone   enterprise\n"
                 "99999999   other   Other           free\n"
                 "\n2 org(s)\n"},
        ListCase{"SitesAlignNonAscii", {"site", "list"}, OrgPath(kOrgID, "/sites/"),
                 R"([{"id":"s1","name":"Zürich Nord","city":"Zürich","country":"CH"},
                     {"id":"s-222222222","name":"Hamburg","city":"","country":"DE"}])",
                 "ID         NAME          CITY     COUNTRY\n"
                 "--         ----          ----     -------\n"
                 "s1         Zürich Nord   Zürich   CH\n"
                 "s-222222   Hamburg                DE\n"
                 "\n2 site(s)\n"},
        ListCase{"Routers", {"router", "list"}, OrgPath(kOrgID, "/routers/"),
                 R"([{"id":"aaaaaaaa-0000-0000-0000-000000000001","name":"edge-1","platform":"frr",
                      "management_ip":"10.0.0.1","is_active":true},{"id":"r2","name":"lab","platform":"eos"}])",
                 "ID         NAME     PLATFORM   MGMT IP    ACTIVE\n"
                 "--         ----     --------   -------    ------\n"
                 "aaaaaaaa   edge-1   frr        10.0.0.1   yes\n"
                 "r2         lab      eos                   no\n"
                 "\n2 router(s)\n"},
        ListCase{"EmptyPolicies", {"policy", "list"}, OrgPath(kOrgID, "/policies/"), "[]",
                 "ID   NAME   DIRECTION   ACTIVE\n"
                 "--   ----   ---------   ------\n"
                 "\n0 policy/policies\n"},
        ListCase{"Networks", {"network", "list"}, OrgPath(kOrgID, "/networks"),
                 R"([{"id":"n1","asn":4200000101,"name":"Alpine","irr_as_set":"AS-ALP"},{"id":"n2"}])",
                 "ID   ASN            NAME     IRR AS-SET\n"
                 "--   ---            ----     ----------\n"
                 "n1   AS4200000101   Alpine   AS-ALP\n"
                 "n2   AS0                     \n"
                 "\n2 network(s)\n"},
        ListCase{"Sessions", {"session", "list"}, OrgPath(kOrgID, "/sessions"),
                 R"([{"id":"x1","peer_ip":"192.0.2.1","local_ip":"192.0.2.2","address_family":"ipv4",
                      "is_enabled":true,"description":"Transit <primary> & more"}])",
                 "ID   PEER IP     LOCAL IP    FAMILY   ENABLED   DESCRIPTION\n"
                 "--   -------     --------    ------   -------   -----------\n"
                 "x1   192.0.2.1   192.0.2.2   ipv4     yes       Transit <primary> & more\n"
                 "\n1 session(s)\n"}),
    [](const ::testing::TestParamInfo<ListCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(Inventory, JsonKeepsEmptyAndAbsentListsApart) {
  struct Case {
    Reply reply;
    std::string out;
  };
  for (const Case& c : {Case{Reply{200, "[]"}, "[]\n"}, Case{Reply{200, "null"}, "null\n"},
                        Case{Reply{200, ""}, "null\n"}, Case{Reply{204, ""}, "null\n"}}) {
    service_.on("GET", OrgPath(kOrgID, "/routers/"), c.reply);
    RunResult r = run(with({"router", "list", "-o", "json"}));
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out) << c.reply.body;
  }
}

TEST_F(Inventory, JsonRecordsCarryEveryKeyInOrderAndEscapeHtml) {
  service_.on("GET", OrgPath(kOrgID, "/sessions"), Reply{200, R"([{"ID":"x1","description":"a<b>&c","extra":1}])"});
  RunResult r = run(with({"session", "list", "-o", "json"}));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "[\n  {\n"
            "    \"id\": \"x1\",\n    \"org_id\": \"\",\n    \"relationship_id\": \"\",\n"
            "    \"router_id\": \"\",\n    \"peer_ip\": \"\",\n    \"local_ip\": \"\",\n"
            "    \"address_family\": \"\",\n    \"description\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "    \"is_enabled\": false,\n    \"created_at\": \"\"\n  }\n]\n");
}

TEST_F(Inventory, UnknownOutputFormatWarnsAndPrintsATable) {
  service_.on("GET", "/api/v1/orgs/", Reply{200, "[]"});
  RunResult r = run(with({"org", "list", "-o", "yaml"}));
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "warning: unknown output format \"yaml\" (use: table, json)\n");
  EXPECT_EQ(r.out, "ID   SLUG   NAME   PLAN\n--   ----   ----   ----\n\n0 org(s)\n");
}

TEST_F(Inventory, RouterShowFindsTheFirstMatchByNameOrID) {
  service_.on("GET", OrgPath(kOrgID, "/routers/"),
              Reply{200, R"([{"id":"r-1","name":"edge"},{"id":"edge","name":"later","platform":"junos"},
                              {"id":"r-3","name":"edge-2","platform":"frr","management_ip":"10.0.0.3",
                               "drift_mode":"alert","is_active":true,"created_at":"2024-01-02T03:04:05Z"}])"});

  RunResult byName = run(with({"router", "show", "edge-2"}));
  EXPECT_EQ(byName.status, 0) << byName;
  EXPECT_EQ(byName.out,
            "ID              r-3\n"
            "Name            edge-2\n"
            "Platform        frr\n"
            "Management IP   10.0.0.3\n"
            "Drift mode      alert\n"
            "Active          yes\n"
            "Created         2024-01-02T03:04:05Z\n");

  RunResult nameBeforeLaterID = run(with({"router", "show", "edge", "-o", "json"}));
  EXPECT_NE(nameBeforeLaterID.out.find("\"id\": \"r-1\""), std::string::npos) << nameBeforeLaterID;

  RunResult wrongCase = run(with({"router", "show", "EDGE-2"}));
  EXPECT_EQ(wrongCase.status, 1);
  EXPECT_EQ(wrongCase.out, "");
  EXPECT_EQ(wrongCase.err.rfind("Error: router \"EDGE-2\" not found\nUsage:\n  orvane router show <name-or-id> [flags]\n", 0),
            0u)
      << wrongCase;
}

TEST_F(Inventory, ShowCommandsRejectWrongArgumentCountsBeforeAnyRequest) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"router", "show"}, {"router", "show", "a", "b"}, {"policy", "show"}, {"network", "show", "a", "b"},
           {"session", "show"}}) {
    RunResult r = run(with(args));
    EXPECT_EQ(r.status, 1) << r;
    const std::string received = args.size() == 2 ? "0" : "2";
    EXPECT_EQ(r.err.rfind("Error: accepts 1 arg(s), received " + received + "\nUsage:\n", 0), 0u) << r;
  }
  EXPECT_EQ(service_.requestCount(), 0u);
}

TEST_F(Inventory, PolicyShowByIDThenByNameWithItsIR) {
  const std::string policy =
      R"({"id":"p-1","name":"transit-in","direction":"import","is_active":true,"created_at":"2024-01-01",
          "ir_json":{"b":[1,2.5,9007199254740993],"a":{"z":null,"y":"<x>"}}})";
  service_.on("GET", OrgPath(kOrgID, "/policies/p-1"), Reply{200, policy});
  service_.on("GET", OrgPath(kOrgID, "/policies/"), Reply{200, "[" + policy + "]"});
  const std::string expected =
      "ID          p-1\n"
      "Name        transit-in\n"
      "Direction   import\n"
      "Active      yes\n"
      "Created     2024-01-01\n"
      "\nPolicy IR:\n"
      "{\n  \"a\": {\n    \"y\": \"\\u003cx\\u003e\",\n    \"z\": null\n  },\n"
      "  \"b\": [\n    1,\n    2.5,\n    9007199254740993\n  ]\n}\n";

  RunResult byID = run(with({"policy", "show", "p-1"}));
  EXPECT_EQ(byID.out, expected) << byID;
  EXPECT_EQ(service_.requestCount(), 1u);

  service_.clearLog();
  RunResult byName = run(with({"policy", "show", "transit-in"}));
  EXPECT_EQ(byName.out, expected) << byName;
  EXPECT_EQ(service_.requestLines(),
            (std::vector<std::string>{"GET " + OrgPath(kOrgID, "/policies/transit-in"),
                                      "GET " + OrgPath(kOrgID, "/policies/?org_id=") + kOrgID}));

  RunResult missing = run(with({"policy", "show", "Transit-In"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Error: policy \"Transit-In\" not found\n", 0), 0u) << missing;
}

TEST_F(Inventory, PolicyShowReportsTheFirstErrorWhenBothRequestsFail) {
  service_.on("GET", OrgPath(kOrgID, "/policies/x"), ErrorReply(404, "Policy not found"));
  service_.on("GET", OrgPath(kOrgID, "/policies/"), ErrorReply(500, "boom"));
  RunResult r = run(with({"policy", "show", "x"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: API error 404: Policy not found\n", 0), 0u) << r;
}

TEST_F(Inventory, PolicyWithoutIRPrintsNull) {
  service_.on("GET", OrgPath(kOrgID, "/policies/p"), Reply{200, R"({"id":"p","name":"n"})"});
  RunResult r = run(with({"policy", "show", "p"}));
  EXPECT_NE(r.out.find("\nPolicy IR:\nnull\n"), std::string::npos) << r;
}

TEST_F(Inventory, NetworkAndSessionShow) {
  service_.on("GET", OrgPath(kOrgID, "/networks/n1"), Reply{200, R"({"id":"n1","asn":-5,"name":"Odd","peeringdb_id":42})"});
  service_.on("GET", OrgPath(kOrgID, "/sessions/s1"),
              Reply{200, R"({"id":"s1","router_id":"r-full-id","relationship_id":"rel-1","peer_ip":"::1"})"});

  EXPECT_EQ(run(with({"network", "show", "n1"})).out,
            "ID                  n1\n"
            "ASN                 AS-5\n"
            "Name                Odd\n"
            "IRR AS-SET          \n"
            "Max prefixes IPv4   0\n"
            "Max prefixes IPv6   0\n"
            "PeeringDB ID        42\n"
            "Created             \n");
  EXPECT_EQ(run(with({"session", "show", "s1"})).out,
            "ID               s1\n"
            "Peer IP          ::1\n"
            "Local IP         \n"
            "Address family   \n"
            "Enabled          no\n"
            "Description      \n"
            "Router           r-full-id\n"
            "Relationship     rel-1\n"
            "Created          \n");
}

TEST_F(Inventory, ServiceErrorsAreReportedWithUsage) {
  struct Case {
    Reply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ErrorReply(404, "Not found"), "Error: API error 404: Not found\n"},
      {Reply{422, R"({"detail":[{"loc":["body","name"],"msg":"field required"}]})"},
       "Error: API error 422: [map[loc:[body name] msg:field required]]\n"},
      {Reply{502, ""}, "Error: API error 502: \n"},
      {Reply{500, "<html>\n<b>oops</b>\n</html>\n", "text/html"},
       "Error: API error 500: <html>\n<b>oops</b>\n</html>\nUsage:"},
      {Reply{200, "{\"id\":"}, "Error: decoding response: "},
      {Reply{200, R"([{"id":5}])"}, "Error: decoding response: "},
  };
  for (const Case& c : cases) {
    service_.on("GET", OrgPath(kOrgID, "/sites/"), c.reply);
    RunResult r = run(with({"site", "list"}));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r;
    EXPECT_NE(r.err.find("Usage:\n  orvane site list [flags]\n"), std::string::npos);
  }
}

TEST_F(Inventory, ConnectionRefusedAndUntrustedCertificate) {
  RunResult refused = run({"site", "list", "--server", "http://127.0.0.1:1", "--token", "t", "--org", kOrgID});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("Error: request failed: ", 0), 0u) << refused;

  FakeServiceOptions tls;
  tls.https = true;
  FakeService https(tls);
  RunResult untrusted = run({"site", "list", "--server", https.url(), "--token", "t", "--org", kOrgID});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_EQ(untrusted.err.rfind("Error: request failed: ", 0), 0u) << untrusted;
}

// An enrolled machine: the test CA's client certificate in the config dir.
void enrol(const std::string& home, const std::string& keyFile) {
  const std::string dir = home + "/.config/orvane";
  std::filesystem::create_directories(dir);
  const TestPki& pki = TestCerts();
  std::filesystem::copy_file(pki.clientCertFile, dir + "/cli.crt");
  std::filesystem::copy_file(keyFile, dir + "/cli.key");
  std::filesystem::copy_file(pki.caCertFile, dir + "/ca.crt");
}

// A service that asks every client for a certificate from the test CA.
std::unique_ptr<FakeService> mutualTlsService() {
  auto https = std::make_unique<FakeService>(FakeServiceOptions{.https = true, .clientCert = ClientCertMode::Require});
  https->on("GET", "/api/v1/orgs/", Reply{200, kOrgs});
  https->on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, "[]"});
  return https;
}

TEST_F(Inventory, EnrolledMachineSpeaksMutualTls) {
  auto service = mutualTlsService();
  FakeService& https = *service;
  enrol(home_.path(), TestCerts().clientKeyFile);

  RunResult r = run({"router", "list", "--server", https.url(), "--token", "t", "--org", kOrgID});

  ASSERT_EQ(r.status, 0) << r;
  auto requests = https.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].clientCn, "test-device");
  EXPECT_EQ(requests[0].alpnOffered, "http/1.1");
}

// The organisation lookup trusts and presents what the command's own
// requests do: a service whose certificate only ca.crt vouches for, and
// that asks every client for its certificate.
TEST_F(Inventory, EnrolledMachineLooksUpTheOrgSlugOverMutualTls) {
  auto service = mutualTlsService();
  FakeService& https = *service;
  enrol(home_.path(), TestCerts().clientKeyFile);

  RunResult r = run({"router", "list", "--server", https.url(), "--token", "t", "--org", "acme"});

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(https.requestLines(),
            (std::vector<std::string>{"GET /api/v1/orgs/", "GET " + OrgPath(kOrgID, "/routers/") + "?org_id=" + kOrgID}));
  for (const LoggedRequest& request : https.requests()) EXPECT_EQ(request.clientCn, "test-device");
}

TEST_F(Inventory, MismatchedClientKeyIsFatal) {
  enrol(home_.path(), TestCerts().otherClientKeyFile);
  RunResult r = run(with({"router", "list"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: setting up mTLS: loading client cert: ", 0), 0u) << r;
  EXPECT_EQ(service_.requestCount(), 0u);
}

}  // namespace
}  // namespace orvane::testing
