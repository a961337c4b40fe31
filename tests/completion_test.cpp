// Shell completion: the answers of the request command that the scripts
// call, live names from a scripted service, and the generated scripts
// loaded into real bash, zsh and fish against the development server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/binaries.h"
#include "support/devserver.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

extern char** environ;

namespace orvane::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using namespace std::chrono_literals;

// The ID behind the slug "acme" in the scripted organisation lists. Given directly, it saves the
// lookup of the slug.
constexpr const char* kAcmeOrgID = "0b6f3f9e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kToken = "orvk_completiontoken";

// ---- reading an answer ------------------------------------------------------------

// An answer of the request command: candidate lines, then ":<directive>".
struct CompletionAnswer {
  std::vector<std::string> lines;  // candidates as printed, descriptions included
  int directive = -1;              // -1: no well-formed directive line at the end
};

// Splits an answer into candidates and directive: "list\nshow\n:4\n" gives the lines list and show
// and the directive 4. For malformed output the result keeps directive -1 and no lines, so a
// comparison with an expected directive fails.
CompletionAnswer parseAnswer(const std::string& out) {
  CompletionAnswer answer;
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // getline drops the line ends, so a missing final newline can only be seen in the raw text.
  if (out.empty() || out.back() != '\n' || lines.empty()) return answer;
  static const std::regex directiveLine(":([0-9]+)");
  std::smatch m;
  if (!std::regex_match(lines.back(), m, directiveLine)) return answer;
  answer.directive = std::stoi(m[1]);
  answer.lines.assign(lines.begin(), lines.end() - 1);
  return answer;
}

// Drops the description after the tab. Without a tab, find returns npos and substr keeps the whole
// line.
std::vector<std::string> valuesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> values;
  for (const std::string& line : lines) values.push_back(line.substr(0, line.find('\t')));
  return values;
}

// Asks as a shell script would: the last word is the one being completed, so a trailing "" stands
// for a cursor after a blank.
RunResult request(std::vector<std::string> words, RunOptions opts = {}) {
  words.insert(words.begin(), "__complete");
  return Orvane(std::move(words), std::move(opts));
}

// ---- the request command without a service ------------------------------------------

struct RequestCase {
  std::vector<std::string> words;      // after "__complete"
  std::vector<std::string> expected;   // candidate values, in order
  int directive;
};

// Directives are bit masks and add up, so the combination below is printed as ":36".
constexpr int kNoFiles = 4;
// Goes with fixed value lists whose order carries meaning, such as pending, running, success,
// failed. Command and flag names come sorted and do without it.
constexpr int kNoFilesKeepOrder = 4 | 32;

// A single "-" offers shorthands as well, "--" only long names. Flags already on the line are not
// offered again: after --server and -o, both --server and --output are missing. An unknown flag
// such as --bogus does not stop the search for subcommands, and after "--" a "-" is a plain
// argument, so no flags are offered. Words that lead to no command give directive 1. "completion
// bash --no" finds nothing because only the other shells have --no-descriptions.
const RequestCase kCases[] = {
    {{"ro"}, {"router"}, kNoFiles},
    {{"router", ""}, {"list", "show"}, kNoFiles},
    {{"peering", "request", ""}, {"approve", "list", "reject"}, kNoFiles},
    // local and inherited flags, after "--" and after "-"
    {{"router", "list", "--"}, {"--help", "--jq", "--org", "--output", "--server", "--token"}, kNoFiles},
    {{"router", "list", "-"}, {"--help", "--jq", "--org", "--output", "--server", "--token", "-h", "-o"}, kNoFiles},
    {{"drift", "list", "--st"}, {"--status"}, kNoFiles},
    {{"login", "--se"}, {"--server"}, kNoFiles},  // its own flag hides the global one
    {{"router", "list", "--server", "http://x", "-o", "json", "--"}, {"--help", "--jq", "--org", "--token"}, kNoFiles},
    // flag values
    {{"site", "list", "-o", ""}, {"table", "json"}, kNoFilesKeepOrder},
    {{"site", "list", "--output", "j"}, {"json"}, kNoFilesKeepOrder},
    {{"-o", ""}, {"table", "json"}, kNoFilesKeepOrder},
    {{"drift", "list", "--status", ""}, {"open", "acknowledged", "resolved"}, kNoFilesKeepOrder},
    {{"job", "list", "--status", ""}, {"pending", "running", "success", "failed"}, kNoFilesKeepOrder},
    {{"job", "list", "--status", "r"}, {"running"}, kNoFilesKeepOrder},
    {{"peering", "request", "list", "--status", ""}, {"pending", "approved", "rejected"}, kNoFilesKeepOrder},
    {{"job", "list", "--status", "running", "--"}, {"--help", "--jq", "--org", "--output", "--router", "--server", "--token"}, kNoFiles},
    {{"deploy", "edge-1", "--"},
     {"--all", "--dry-run", "--help", "--interval", "--jq", "--org", "--output", "--parallel", "--routers-from",
      "--server", "--site", "--timeout", "--token", "--wait", "--yes"},
     kNoFiles},
    {{"deploy", "--routers-from", ""}, {}, 0},  // the shell offers file names
    {{"job", "watch", "j-1", "--timeout", ""}, {}, kNoFiles},
    // half-typed and odd lines
    {{"router", "--bogus", "sh"}, {"show"}, kNoFiles},
    {{"router", "show", "--", "-"}, {}, kNoFiles},
    {{"help", "ro"}, {"router"}, kNoFiles},
    {{"completion", ""}, {"bash", "fish", "powershell", "zsh"}, kNoFiles},
    {{"completion", "zsh", "--no"}, {"--no-descriptions"}, kNoFiles},
    {{"completion", "bash", "--no"}, {}, kNoFiles},
    {{"version", ""}, {}, kNoFiles},
    {{"router", "list", "--server", ""}, {}, kNoFiles},
    {{"nosuch", ""}, {}, 1},
};

TEST(CompletionRequestTest, CandidatesAndDirectiveForTypedWords) {
  for (const RequestCase& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const RunResult r = request(c.words);
    ASSERT_EQ(r.status, 0) << r;
    // A completion request has to stay silent on the error stream, as its text would land in the
    // middle of the line being typed.
    EXPECT_EQ(r.err, "");
    const CompletionAnswer answer = parseAnswer(r.out);
    EXPECT_EQ(answer.directive, c.directive) << r.out;
    // Compares the order too, which matters for the lists that the shell is told to keep as they
    // are.
    EXPECT_THAT(valuesOf(answer.lines), ElementsAreArray(c.expected)) << r.out;
  }
}

TEST(CompletionRequestTest, TopLevelListsCommandsWithShortTextsButNoHiddenOnes) {
  const RunResult r = request({""});
  ASSERT_EQ(r.status, 0) << r;
  const CompletionAnswer answer = parseAnswer(r.out);
  EXPECT_EQ(answer.directive, kNoFiles);
  EXPECT_THAT(answer.lines, IsSupersetOf({"router\tManage routers", "help\tHelp about any command",
                                          "completion\tGenerate the autocompletion script for the specified shell"}));
  // The exact count catches a hidden command that slips into the list; it has to be raised when a
  // visible top-level command is added.
  EXPECT_EQ(answer.lines.size(), 18u) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("__complete")));
}

// Two request commands give the same candidates and directive, one with a tab and a description
// and one with the bare values, for shells or users that do not want the texts.
TEST(CompletionRequestTest, DescriptionsOnlyFromTheDescribingTwin) {
  EXPECT_EQ(request({"router", ""}).out, "list\tList routers in the active org\nshow\tShow router details\n:4\n");
  EXPECT_EQ(Orvane({"__completeNoDesc", "router", ""}).out, "list\nshow\n:4\n");
  EXPECT_EQ(request({"router", "list", "--tok"}).out, "--token\tAPI token (overrides config)\n:4\n");
}

// ---- live names from the service ------------------------------------------------------

const std::string kOrgsWithAcme =
    R"([{"id":"11111111-2222-3333-4444-555555555555","slug":"other"},{"id":")" + std::string(kAcmeOrgID) +
    R"(","slug":"acme","name":"Acme"}])";
const std::string kAcmeRouters =
    R"([{"id":"r-1","name":"fra-edge-01","platform":"junos","management_ip":"10.0.0.1"},)"
    R"({"id":"r-2","name":"zrh-core-01","platform":"eos","management_ip":"10.0.0.2"}])";

struct LiveCase {
  std::vector<std::string> words;  // after the global flags
  // Also checked against the log, so a row fails if the names come from another list.
  std::string path;                // the list request expected
  std::string body;
  std::vector<std::string> expected;
};

const std::vector<std::string> kRouterNames = {"fra-edge-01\tjunos 10.0.0.1", "zrh-core-01\teos 10.0.0.2"};

// The value offered is what the command accepts: routers go by name in "router show", but "drift
// list --router" wants the ID and shows the name as its description. Missing fields are allowed
// for: a job without operation_type is shown as deploy_policy, and a session without a description
// by its address alone. The scripted service sends the full list whatever was typed, so narrowing
// to "zrh" or "q" happens in the tool.
const LiveCase kLiveCases[] = {
    {{"router", "show", ""}, OrgPath(kAcmeOrgID, "/routers/"), kAcmeRouters, kRouterNames},
    {{"router", "show", "zrh"}, OrgPath(kAcmeOrgID, "/routers/"), kAcmeRouters, {"zrh-core-01\teos 10.0.0.2"}},
    {{"deploy", ""}, OrgPath(kAcmeOrgID, "/routers/"), kAcmeRouters, kRouterNames},
    {{"artifact", "preview", "f"}, OrgPath(kAcmeOrgID, "/routers/"), kAcmeRouters, {"fra-edge-01\tjunos 10.0.0.1"}},
    {{"job", "list", "--router", ""}, OrgPath(kAcmeOrgID, "/routers/"), kAcmeRouters, kRouterNames},
    {{"drift", "list", "--router", ""}, OrgPath(kAcmeOrgID, "/routers/"), kAcmeRouters, {"r-1\tfra-edge-01", "r-2\tzrh-core-01"}},
    {{"policy", "show", ""}, OrgPath(kAcmeOrgID, "/policies/"), R"([{"id":"p-1","name":"transit-in","direction":"import"}])",
     {"transit-in\timport"}},
    {{"network", "show", ""}, OrgPath(kAcmeOrgID, "/networks"), R"([{"id":"n-1","asn":64500,"name":"Example Transit"}])",
     {"n-1\tAS64500 Example Transit"}},
    {{"session", "show", ""}, OrgPath(kAcmeOrgID, "/sessions"),
     R"([{"id":"s-1","peer_ip":"192.0.2.1","description":"transit A"},{"id":"s-2","peer_ip":"2001:db8::1"}])",
     {"s-1\t192.0.2.1 transit A", "s-2\t2001:db8::1"}},
    {{"job", "show", ""}, "/api/v1/jobs/list",
     R"([{"id":"j-1","status":"success"},{"id":"j-2","status":"running","operation_type":"rollback"}])",
     {"j-1\tsuccess deploy_policy", "j-2\trunning rollback"}},
    {{"job", "watch", "j-2"}, "/api/v1/jobs/list",
     R"([{"id":"j-1","status":"success"},{"id":"j-2","status":"running","operation_type":"rollback"}])",
     {"j-2\trunning rollback"}},
    {{"drift", "ack", ""}, OrgPath(kAcmeOrgID, "/drift/"),
     R"([{"id":"d-1","router_name":"fra-edge-01","drift_type":"config_mismatch","status":"open"}])",
     {"d-1\tfra-edge-01 config_mismatch open"}},
    {{"drift", "resolve", ""}, OrgPath(kAcmeOrgID, "/drift/"), R"([{"id":"d-2","router_name":"zrh-core-01","drift_type":"missing","status":"acknowledged"}])",
     {"d-2\tzrh-core-01 missing acknowledged"}},
    {{"peering", "request", "approve", ""}, OrgPath(kAcmeOrgID, "/peering/requests/"),
     R"([{"id":"q-1","requester_asn":65010,"requester_name":"Foo Net","status":"pending"}])",
     {"q-1\tAS65010 Foo Net pending"}},
    {{"peering", "request", "reject", "q"}, OrgPath(kAcmeOrgID, "/peering/requests/"),
     R"([{"id":"q-1","requester_asn":65010,"requester_name":"Foo Net","status":"pending"},{"id":"x-2"}])",
     {"q-1\tAS65010 Foo Net pending"}},
};

// With a slug for --org two requests are needed, first the organisation list to turn "acme" into
// its ID, then the list under that ID. The global flags on the typed line have to be used for
// both.
TEST(CompletionLiveTest, NamesAndIDsFromTheServiceWithGlobalFlagsOnTheLine) {
  for (const LiveCase& c : kLiveCases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // A new service for each row keeps the log down to the requests of one lookup.
    FakeService service;
    service.on("GET", "/api/v1/orgs/", Reply{200, kOrgsWithAcme});
    service.on("GET", c.path, Reply{200, c.body});
    // The slash after the URL must not be doubled when paths are appended; the exact paths below
    // would show it.
    std::vector<std::string> words = {"--server", service.url() + "/", "--token", kToken, "--org", "acme"};
    words.insert(words.end(), c.words.begin(), c.words.end());

    const RunResult r = request(words);

    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    const CompletionAnswer answer = parseAnswer(r.out);
    EXPECT_EQ(answer.directive, kNoFiles);
    EXPECT_THAT(answer.lines, ElementsAreArray(c.expected)) << r.out;
    const std::vector<LoggedRequest> seen = service.requests();
    // Stops the test here, because the next checks index both entries.
    ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(service.requestLines());
    EXPECT_EQ(seen[0].path, "/api/v1/orgs/");
    EXPECT_EQ(seen[1].path, c.path);
    const std::string bearer = fmt::format("Bearer {}", kToken);
    for (const LoggedRequest& req : seen) EXPECT_EQ(req.header("Authorization"), bearer);
  }
}

// An ID in the stored config needs no translation, so the organisation list is not asked for. It
// is not scripted here either, and the one logged request is the router list.
TEST(CompletionLiveTest, StoredConfigWithOrgIDNeedsOneRequest) {
  FakeService service;
  service.on("GET", OrgPath(kAcmeOrgID, "/routers/"), Reply{200, kAcmeRouters});
  TempDir home;
  WriteConfig(home.path(), service.url(), kToken, kAcmeOrgID);

  const RunResult r = Orvane({"__completeNoDesc", "router", "show", ""}, home.path());

  EXPECT_EQ(r.out, "fra-edge-01\nzrh-core-01\n:4\n") << r;
  EXPECT_THAT(service.requestLines(), ElementsAreArray({"GET " + OrgPath(kAcmeOrgID, "/routers/") + "?org_id=" + kAcmeOrgID}));
}

TEST(CompletionLiveTest, FlagsOnTheLineOverrideTheStoredConfig) {
  FakeService service;
  service.on("GET", OrgPath(kAcmeOrgID, "/routers/"), Reply{200, kAcmeRouters});
  // A stopped service leaves an address that does not answer. If the stored values were used in
  // place of the flags, no names would come back.
  FakeService stale;
  stale.stop();
  TempDir home;
  WriteConfig(home.path(), stale.url(), "stale-token", "stale-org");

  const RunResult r = Orvane({"__completeNoDesc", "--server", service.url(), "--token", kToken, "--org", kAcmeOrgID,
                              "deploy", ""},
                             home.path());

  EXPECT_EQ(r.out, "fra-edge-01\nzrh-core-01\n:4\n") << r;
  ASSERT_EQ(service.requestCount(), 1u);
  EXPECT_EQ(service.requests()[0].header("Authorization"), std::string("Bearer ") + kToken);
}

TEST(CompletionLiveTest, EnrolledMachineUsesItsClientCertificate) {
  const TestPki& pki = TestCerts();
  // The service insists on a client certificate, so a request without one gets no answer and the
  // list of names would be empty.
  FakeService service(FakeServiceOptions{.https = true, .clientCert = ClientCertMode::Require});
  service.on("GET", OrgPath(kAcmeOrgID, "/routers/"), Reply{200, kAcmeRouters});
  TempDir home;
  WriteConfig(home.path(), service.url(), kToken, kAcmeOrgID);
  // Certificate, key and CA are put next to the stored config. The CA is needed as well, because
  // the service's own certificate is issued by the test PKI.
  const std::string dir = home / ".config/orvane";
  // If a source file cannot be read, an empty one is written and the completion below fails; there
  // is no separate check.
  WriteFile(dir + "/cli.crt", ReadFile(pki.clientCertFile).value_or(""), 0600);
  WriteFile(dir + "/cli.key", ReadFile(pki.clientKeyFile).value_or(""), 0600);
  WriteFile(dir + "/ca.crt", pki.caCertPem, 0644);

  const RunResult r = Orvane({"__completeNoDesc", "router", "show", ""}, home.path());

  EXPECT_EQ(r.out, "fra-edge-01\nzrh-core-01\n:4\n") << r;
  ASSERT_EQ(service.requestCount(), 1u);
  // The name comes from the certificate presented in the handshake, which proves that the enrolled
  // one was used.
  EXPECT_EQ(service.requests()[0].clientCn, "test-device");

  // An organisation named by its slug is looked up the same way.
  service.on("GET", "/api/v1/orgs/", Reply{200, kOrgsWithAcme});
  // Forgets the first run's request, so the count of 2 covers only the organisation lookup and the
  // router list of the second run.
  service.clearLog();
  const RunResult bySlug = Orvane({"__completeNoDesc", "--org", "acme", "router", "show", ""}, home.path());
  EXPECT_EQ(bySlug.out, "fra-edge-01\nzrh-core-01\n:4\n") << bySlug;
  ASSERT_EQ(service.requestCount(), 2u);
  for (const LoggedRequest& request : service.requests()) EXPECT_EQ(request.clientCn, "test-device");
}

// "router show" takes one argument and it is already there, so nothing can follow. The answer is
// given without any request, not even the one that would resolve the slug.
TEST(CompletionLiveTest, NoRequestOnceTheOneArgumentIsTyped) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{200, kOrgsWithAcme});
  const RunResult r = request({"--server", service.url(), "--token", kToken, "--org", "acme", "router", "show",
                               "fra-edge-01", ""});
  EXPECT_EQ(r.out, ":4\n") << r;
  EXPECT_EQ(service.requestCount(), 0u);
}

// Every problem gives the same quiet answer: no candidates, no file names.
struct FailureCase {
  const char* name;
  // Prepares the service before the run, either by scripting replies or by stopping it.
  std::function<void(FakeService&)> script;
  // False leaves out the flags for server, token and organisation, so the request runs without a
  // configuration.
  bool withFlags = true;
  size_t requests;  // received by the service before the lookup gave up
};

TEST(CompletionLiveTest, ProblemsGiveNoCandidatesQuickly) {
  // The request count shows how far the lookup got: 0 without a reachable server, 1 if it ended at
  // the organisation list, 2 if the router list was asked for. In the last row each answer takes
  // 1.2 s, within the 2 s limit, but together they need 2.4 s. That row passes only if the limit
  // covers the whole lookup and not each request.
  const FailureCase cases[] = {
      {"no configuration", [](FakeService&) {}, false, 0},
      {"server down", [](FakeService& s) { s.stop(); }, true, 0},
      {"org unknown",
       [](FakeService& s) { s.on("GET", "/api/v1/orgs/", Reply{200, R"([{"id":"x","slug":"other"}])"}); }, true, 1},
      {"org list refused", [](FakeService& s) { s.on("GET", "/api/v1/orgs/", ErrorReply(401, "bad token")); }, true,
       1},
      {"error status",
       [](FakeService& s) {
         s.on("GET", "/api/v1/orgs/", Reply{200, kOrgsWithAcme});
         s.on("GET", OrgPath(kAcmeOrgID, "/routers/"), ErrorReply(500, "boom"));
       },
       true, 2},
      {"answer not JSON",
       [](FakeService& s) {
         s.on("GET", "/api/v1/orgs/", Reply{200, kOrgsWithAcme});
         s.on("GET", OrgPath(kAcmeOrgID, "/routers/"), Reply{200, "<html>"});
       },
       true, 2},
      {"slow answer",
       [](FakeService& s) {
         s.on("GET", "/api/v1/orgs/", Reply{200, kOrgsWithAcme});
         s.on("GET", OrgPath(kAcmeOrgID, "/routers/"), Reply{.status = 200, .body = kAcmeRouters, .delay = 8s});
       },
       true, 2},
      {"two answers slow together",
       [](FakeService& s) {
         s.on("GET", "/api/v1/orgs/", Reply{.status = 200, .body = kOrgsWithAcme, .delay = 1200ms});
         s.on("GET", OrgPath(kAcmeOrgID, "/routers/"), Reply{.status = 200, .body = kAcmeRouters, .delay = 1200ms});
       },
       true, 2},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    // Read before the script runs, since the script may stop the service.
    const std::string url = service.url();
    c.script(service);
    std::vector<std::string> words = {"router", "show", ""};
    if (c.withFlags) words.insert(words.begin(), {"--server", url, "--token", kToken, "--org", "acme"});

    const RunResult r = request(words);

    // Failing is not an error for the shell: the status is 0, the error stream is empty and the
    // answer is a well-formed one without candidates.
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, ":4\n") << r;
    EXPECT_EQ(r.err, "");
    // The lookup gives up after 2 s; the slow answers would take 8 s.
    EXPECT_LT(r.elapsed, 6s);
    EXPECT_EQ(service.requestCount(), c.requests);
  }
}

// ---- organisation slugs for --org ------------------------------------------------------

const std::string kNamedOrgs =
    R"([{"id":"11111111-2222-3333-4444-555555555555","slug":"other"},)"
    R"({"id":")" + std::string(kAcmeOrgID) + R"(","slug":"acme","name":"Acme Backbone AG"},)"
    R"({"id":"22222222-3333-4444-5555-666666666666","slug":"","name":"No slug"}])";

// One request is enough, because the slug being typed cannot be resolved yet. An organisation with
// an empty slug is left out, and one without a name is offered without a description.
TEST(CompletionOrgTest, SlugsWithNamesFromOneRequestWhereverTheFlagStands) {
  const struct {
    std::vector<std::string> words;  // after --server and --token
    std::vector<std::string> expected;
  } cases[] = {
      {{"--org", ""}, {"other", "acme\tAcme Backbone AG"}},
      {{"router", "list", "--org", "a"}, {"acme\tAcme Backbone AG"}},
      {{"peering", "request", "list", "--org", ""}, {"other", "acme\tAcme Backbone AG"}},
      {{"--org", "x"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    FakeService service;
    service.on("GET", "/api/v1/orgs/", Reply{200, kNamedOrgs});
    std::vector<std::string> words = {"--server", service.url(), "--token", kToken};
    words.insert(words.end(), c.words.begin(), c.words.end());

    const RunResult r = request(words);

    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    const CompletionAnswer answer = parseAnswer(r.out);
    EXPECT_EQ(answer.directive, kNoFiles);
    EXPECT_THAT(answer.lines, ElementsAreArray(c.expected)) << r.out;
    // Also guards the indexing of the first entry below.
    ASSERT_EQ(service.requestCount(), 1u);
    EXPECT_EQ(service.requests()[0].path, "/api/v1/orgs/");
    EXPECT_EQ(service.requests()[0].header("Authorization"), std::string("Bearer ") + kToken);
  }
}

TEST(CompletionOrgTest, StoredConfigWithoutOrgIsEnoughAndFlagsOnTheLineWin) {
  FakeService service;
  service.on("GET", "/api/v1/orgs/", Reply{200, kNamedOrgs});
  FakeService stale;
  stale.stop();
  TempDir home;

  // The organisation is left empty: completing --org must work before one has been chosen.
  WriteConfig(home.path(), service.url(), kToken, "");
  EXPECT_EQ(Orvane({"__completeNoDesc", "site", "list", "--org", ""}, home.path()).out, "other\nacme\n:4\n");

  // Replaces the config of the first run with an address that no longer answers, so the slugs can
  // only come through the flags on the line.
  WriteConfig(home.path(), stale.url(), "stale-token", "");
  const RunResult r = Orvane(
      {"__complete", "--server", service.url(), "--token", "orvk_fromtheline", "--org", "ac"}, home.path());
  EXPECT_EQ(r.out, "acme\tAcme Backbone AG\n:4\n") << r;
  // One request for each of the two runs, so the last entry belongs to the run with the flags.
  ASSERT_EQ(service.requestCount(), 2u);
  EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer orvk_fromtheline");
}

// The counterpart of ProblemsGiveNoCandidatesQuickly for slugs. There is a single request to make,
// so the count is at most 1.
TEST(CompletionOrgTest, ProblemsGiveNoSlugsQuickly) {
  const FailureCase cases[] = {
      {"no configuration", [](FakeService&) {}, false, 0},
      {"server down", [](FakeService& s) { s.stop(); }, true, 0},
      {"token refused", [](FakeService& s) { s.on("GET", "/api/v1/orgs/", ErrorReply(401, "bad token")); }, true, 1},
      {"error status", [](FakeService& s) { s.on("GET", "/api/v1/orgs/", ErrorReply(500, "boom")); }, true, 1},
      {"answer not JSON", [](FakeService& s) { s.on("GET", "/api/v1/orgs/", Reply{200, "<html>"}); }, true, 1},
      {"slow answer",
       [](FakeService& s) { s.on("GET", "/api/v1/orgs/", Reply{.status = 200, .body = kNamedOrgs, .delay = 8s}); },
       true, 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    const std::string url = service.url();
    c.script(service);
    std::vector<std::string> words = {"router", "list", "--org", ""};
    // No --org among the added flags, as that is the one being completed.
    if (c.withFlags) words.insert(words.begin(), {"--server", url, "--token", kToken});

    const RunResult r = request(words);

    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, ":4\n") << r;
    EXPECT_EQ(r.err, "");
    // The lookup gives up after 2 s; the slow answer would take 8 s.
    EXPECT_LT(r.elapsed, 6s);
    EXPECT_EQ(service.requestCount(), c.requests);
  }
}

// ---- the scripts ---------------------------------------------------------------------

struct ScriptCase {
  std::string shell;
  std::string registration;     // how the script hooks into the shell
  std::vector<std::string> help;  // loading instructions in its help
  // Also decides whether the shell's subcommand has --no-descriptions: where the script asks for
  // bare values anyway, as for bash, there is nothing to switch off.
  bool describes;               // calls the describing request by default
};

const ScriptCase kScripts[] = {
    {"bash", "complete -F __orvane_complete orvane",
     {"source <(orvane completion bash)", "orvane completion bash > /etc/bash_completion.d/orvane"}, false},
    {"zsh", "compdef _orvane orvane",
     {"autoload -U compinit; compinit", "source <(orvane completion zsh)",
      "orvane completion zsh > \"${fpath[1]}/_orvane\""},
     true},
    {"fish", "complete -c orvane ",
     {"orvane completion fish | source", "orvane completion fish > ~/.config/fish/completions/orvane.fish"}, true},
    {"powershell", "Register-ArgumentCompleter -Native -CommandName 'orvane'",
     {"orvane completion powershell | Out-String | Invoke-Expression", "$PROFILE"}, true},
};

TEST(CompletionScriptTest, EachShellGetsAScriptThatCallsBack) {
  for (const ScriptCase& c : kScripts) {
    SCOPED_TRACE(c.shell);
    const RunResult r = Orvane({"completion", c.shell});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr(c.registration));
    // The blank after the name matters: "__complete " does not occur in "__completeNoDesc ", so
    // the two request commands cannot be mistaken for each other.
    EXPECT_THAT(r.out, HasSubstr(c.describes ? "__complete " : "__completeNoDesc "));

    const RunResult help = Orvane({"completion", c.shell, "--help"});
    EXPECT_THAT(help.out, HasSubstr("Generate the autocompletion script for orvane for "));
    for (const std::string& text : c.help) EXPECT_THAT(help.out, HasSubstr(text));
    // An equality and not an implication: the option must appear in the help where the script
    // describes by default and must be absent where it does not.
    EXPECT_EQ(help.out.find("--no-descriptions") != std::string::npos, c.describes) << help.out;

    if (!c.describes) continue;
    const RunResult plain = Orvane({"completion", c.shell, "--no-descriptions"});
    // Both checks are needed: the switch must bring in the plain request and leave no call of the
    // describing one behind.
    EXPECT_THAT(plain.out, HasSubstr("__completeNoDesc "));
    EXPECT_THAT(plain.out, Not(HasSubstr("__complete ")));
  }
}

// "completion" without a shell is a group and prints its help with status 0. The four lines are
// matched as one block, so their order and column width count as well.
TEST(CompletionScriptTest, CompletionGroupListsTheShells) {
  const RunResult r = Orvane({"completion"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out, HasSubstr("  bash        Generate the autocompletion script for bash\n"
                               "  fish        Generate the autocompletion script for fish\n"
                               "  powershell  Generate the autocompletion script for powershell\n"
                               "  zsh         Generate the autocompletion script for zsh\n"));
}

// ---- real shells --------------------------------------------------------------------

std::string findProgram(const std::string& name) {
  // Looks in fixed directories, not on PATH. The first executable match wins, and an empty result
  // means "not installed" to the callers, which then skip.
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// The built orvane first on PATH, as the scripts call it by name.
std::string orvanePath() {
  // The scripts call orvane by name, so another installation found earlier on PATH would be tested
  // in place of the built one.
  return PathWith(std::filesystem::path(kOrvaneBinary).parent_path().string());
}

// orvane-devserver on an ephemeral loopback port, stopped at the end.

// One shell session, asked for the candidates of several command lines in
// turn. Each answer ends with the marker kEnd.
struct ShellSession {
  // One entry for each marker found, so the size tells how many lines were answered, while an
  // empty entry means that a line was answered without candidates.
  std::vector<std::vector<std::string>> candidates;  // per line: values, each once
  bool usableAfterwards = false;                     // a command after the completions ran
  RunResult raw;
};

constexpr const char* kEnd = "##end##";

// The values printed as "<open>value>>" (a description after a tab is
// dropped) in each part of `text` that kEnd closes.
std::vector<std::vector<std::string>> markedValues(const std::string& text, const std::string& open) {
  // With open "<<", the text "<<list\tList routers>> <<show>> ##end##" gives one answer holding
  // list and show. Text after the last marker is ignored, so a line whose answer was cut off is
  // missing from the result and the callers notice it by the count.
  std::vector<std::vector<std::string>> answers;
  size_t from = 0;
  for (size_t end = text.find(kEnd); end != std::string::npos; end = text.find(kEnd, from)) {
    std::vector<std::string> values;
    // Only openings before the marker belong to this answer. When there are no more, find returns
    // npos, which is larger than end and finishes the loop.
    for (size_t at = text.find(open, from); at < end; at = text.find(open, at + 1)) {
      const size_t start = at + open.size();
      const size_t close = text.find(">>", start);
      // A value closed only after the marker is incomplete and is dropped.
      if (close == std::string::npos || close > end) break;
      std::string value = text.substr(start, close - start);
      value = value.substr(0, value.find('\t'));
      // Empty values come from a shell printing an empty list as "<<>>". Repeats are dropped
      // because a shell may offer the same match more than once for one Tab.
      if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
    }
    answers.push_back(values);
    // Steps past the start of this marker so that it is not found again.
    from = end + 1;
  }
  return answers;
}

RunOptions shellOptions(const std::string& binary, const std::string& home) {
  RunOptions opts;
  opts.binary = binary;
  opts.home = home;
  opts.env = {{"PATH", orvanePath()}};
  // A bound for the whole session, since a shell waiting for input would otherwise hang the test.
  opts.timeout = 60s;
  return opts;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// bash: the script is sourced after bash-completion; for each line the
// function that `complete -p` names is called with COMP_WORDS and the rest
// set up as bash does on Tab.
ShellSession bashComplete(const std::vector<std::string>& lines, const std::string& home) {
  RunOptions opts = shellOptions(findProgram("bash"), home);
  // The lines travel in the environment and not in the script text, so the unclosed quotes in some
  // of them do not break the script.
  opts.env["LINES_TO_COMPLETE"] = joinLines(lines);
  // read -ra splits at blanks and leaves quotes in place, so 'fra- stays one word with its quote.
  // A trailing blank adds an empty word: "orvane router " becomes the three words orvane, router
  // and "" with COMP_CWORD 2. With an empty COMPREPLY, printf still prints "<<>>", which
  // markedValues drops.
  opts.args = {"--norc", "--noprofile", "-c", R"SH(
      source /usr/share/bash-completion/bash_completion
      source <(orvane completion bash)
      hook=$(complete -p orvane) fn=${hook##*-F } fn=${fn%% *}
      while IFS= read -r LINE; do
          [[ -n $LINE ]] || continue
          read -ra COMP_WORDS <<<"$LINE"
          [[ $LINE == *' ' ]] && COMP_WORDS+=("")
          COMP_LINE=$LINE COMP_POINT=${#LINE} COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
          COMPREPLY=()
          "$fn" orvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
          printf '<<%s>>\n' "${COMPREPLY[@]}"
          echo '##end##'
      done <<<"$LINES_TO_COMPLETE"
      echo "still-$((6 * 7))"
  )SH"};
  ShellSession session;
  session.raw = Run(opts);
  session.candidates = markedValues(session.raw.out, "<<");
  // The shell works out the 42, so this text appears only if the session got past the completions
  // and ran one more command.
  session.usableAfterwards = session.raw.out.find("still-42") != std::string::npos;
  return session;
}

// zsh: an interactive shell on a terminal with compinit and the script,
// where every match that zsh accepts is also printed; each line is typed
// with a Tab at its end, then erased.
ShellSession zshComplete(const std::vector<std::string>& lines, const std::string& home) {
  TempDir zdotdir("orvane-zsh");
  // The compadd function stands in front of the builtin. With -O the builtin only stores the
  // accepted matches in the array and adds none, so a second, plain call is needed for the
  // completion itself. The traced wrapper prints the marker after _orvane has finished, and it is
  // registered after the script is sourced so that it replaces the script's own hook.
  WriteFile(zdotdir / ".zshrc", R"SH(
PS1='READY> '
autoload -U compinit && compinit -u -d "$ZDOTDIR/.zcompdump"
source <(orvane completion zsh)
compadd() {
  local -a accepted
  builtin compadd -O accepted "$@"
  local m
  for m in "${accepted[@]}"; do print -r -- "<<match:$m>>"; done
  builtin compadd "$@"
}
_orvane_traced() { _orvane "$@"; print -r -- "##end##" }
compdef _orvane_traced orvane
)SH");
  RunOptions opts = shellOptions(findProgram("zsh"), home);
  opts.env["ZDOTDIR"] = zdotdir.path();
  // -d skips the system-wide startup files. The .zshrc above is still read, which is why -f is not
  // used here.
  opts.args = {"-d", "-i"};
  opts.pty = true;
  opts.ptyStdout = true;
  // Each step waits for its cue before typing. The first cue is the prompt, later ones the marker
  // of the line before, so a Tab is not sent while an earlier completion is still running.
  std::string cue = "READY> ";
  for (const std::string& line : lines) {
    opts.dialogue.push_back({cue, "\x15" + line + "\t"});  // ^U erases the line first
    cue = kEnd;
  }
  // The terminal echoes what is typed, but "still-42" appears only in the command's output. The
  // literal is split after \x15 because the e of "echo" would otherwise be read as another hex
  // digit.
  opts.dialogue.push_back({cue, "\x15" "echo still-$((6 * 7))\n"});
  opts.dialogue.push_back({"still-42", "exit\n"});
  ShellSession session;
  session.raw = Run(opts);
  session.candidates = markedValues(session.raw.tty, "<<match:");
  // Reaching the last step means that the command after the completions gave its output; the
  // status adds that the shell left normally.
  session.usableAfterwards = session.raw.dialogueStepsDone == opts.dialogue.size() && session.raw.status == 0;
  return session;
}

// fish: `complete -C` lists what fish would offer for each line.
ShellSession fishComplete(const std::vector<std::string>& lines, const std::string& home) {
  RunOptions opts = shellOptions(findProgram("fish"), home);
  opts.env["LINES_TO_COMPLETE"] = joinLines(lines);
  // complete -C prints value and description separated by a tab, and markedValues cuts the
  // description off. The backslash before the star keeps fish from treating it as a file pattern.
  opts.args = {"--no-config", "-c", R"SH(
      orvane completion fish | source
      for line in (string split -n \n -- $LINES_TO_COMPLETE)
          for c in (complete -C "$line")
              echo "<<$c>>"
          end
          echo '##end##'
      end
      echo still-(math 6 \* 7)
  )SH"};
  ShellSession session;
  session.raw = Run(opts);
  session.candidates = markedValues(session.raw.out, "<<");
  session.usableAfterwards = session.raw.out.find("still-42") != std::string::npos;
  return session;
}

struct ShellDriver {
  std::string name;
  // The three functions share this signature, so the tests below are written once and run for each
  // shell.
  ShellSession (*complete)(const std::vector<std::string>& lines, const std::string& home);
};

// GoogleTest uses it to show the parameter in messages by the shell's name.
std::ostream& operator<<(std::ostream& os, const ShellDriver& d) { return os << d.name; }

class RealShellTest : public ::testing::TestWithParam<ShellDriver> {
 protected:
  // One server is shared by the tests of the suite. Port 0 lets the system choose a free port, so
  // the address has to be read from the server object afterwards.
  static void SetUpTestSuite() { server_ = new DevServer({"--http", "127.0.0.1:0", "--https", "off", "--quiet"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a missing shell shows up as skipped
    // and not as failed.
    if (findProgram(GetParam().name).empty()) GTEST_SKIP() << GetParam().name << " is not installed";
    if (GetParam().name == "bash" && access("/usr/share/bash-completion/bash_completion", R_OK) != 0) {
      GTEST_SKIP() << "bash-completion is not installed";
    }
    // Checked for each test, because the server is started outside of one; a failure here also
    // keeps the body from running.
    ASSERT_TRUE(server_ != nullptr && server_->ready()) << "the development server did not start";
    // Live names need server, key and organisation. The home directory belongs to this test alone,
    // so a test may overwrite the file.
    WriteConfig(home_.path(), server_->http, server_->apiKey, "acme");
  }

  ShellSession complete(const std::vector<std::string>& lines) { return GetParam().complete(lines, home_.path()); }

  static DevServer* server_;
  TempDir home_;
};

DevServer* RealShellTest::server_ = nullptr;

struct ShellCase {
  std::string line;
  std::vector<std::string> expected;
  bool exact;  // else: these among others
};

TEST_P(RealShellTest, CompletesCommandsFlagsValuesAndLiveNames) {
  // "router show" with nothing typed is checked loosely because the server has more routers than
  // the three named, for instance the zrh-lab-01 expected further down.
  const std::vector<ShellCase> cases = {
      {"orvane ro", {"router"}, true},
      {"orvane router ", {"list", "show"}, true},
      {"orvane router show ", {"fra-edge-01", "fra-edge-02", "zrh-core-01"}, false},
      {"orvane router show fra-", {"fra-edge-01", "fra-edge-02"}, true},
      {"orvane site list -o ", {"table", "json"}, true},
      {"orvane drift list --st", {"--status"}, true},
      // organisation slugs that the development server's API key may see
      {"orvane router list --org ", {"acme", "pampa"}, true},
      {"orvane --org pa", {"pampa"}, true},
      // quoted words complete like unquoted ones
      {"orvane router show 'fra-", {"fra-edge-01", "fra-edge-02"}, true},
      {"orvane router show \"zrh-", {"zrh-core-01", "zrh-lab-01"}, true},
      {"orvane --org 'pa", {"pampa"}, true},
  };
  // All lines go to one session, so something left behind by one completion would disturb those
  // after it.
  std::vector<std::string> lines;
  for (const ShellCase& c : cases) lines.push_back(c.line);

  const ShellSession session = complete(lines);

  EXPECT_EQ(session.raw.err, "") << session.raw;
  EXPECT_TRUE(session.usableAfterwards) << session.raw;
  // Has to match before the loop, which pairs answers with cases by index.
  ASSERT_EQ(session.candidates.size(), cases.size()) << session.raw;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    std::vector<std::string> got = session.candidates[i], want = cases[i].expected;
    // Shells order matches in their own way, so only the sets are compared here; the order is
    // covered by the request tests.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (cases[i].exact) {
      EXPECT_EQ(got, want);
    } else {
      EXPECT_THAT(got, IsSupersetOf(want));
    }
  }
}

TEST_P(RealShellTest, StoppedServerGivesNothingAndTheShellGoesOn) {
  FakeService gone;
  gone.stop();
  // Replaces the config that SetUp wrote, so the lookup goes to an address that no longer answers.
  WriteConfig(home_.path(), gone.url(), "orvk_nothing", "acme");

  const ShellSession session = complete({"orvane router show "});

  // Without this check a session that gave no answer at all would pass the loop below.
  ASSERT_FALSE(session.candidates.empty()) << session.raw;
  for (const auto& answer : session.candidates) EXPECT_EQ(answer, std::vector<std::string>{}) << session.raw;
  EXPECT_TRUE(session.usableAfterwards) << session.raw;
  EXPECT_FALSE(session.raw.timedOut);
}

// The last argument names each instance after its shell, so a single one can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Shells, RealShellTest,
                         ::testing::Values(ShellDriver{"bash", bashComplete}, ShellDriver{"zsh", zshComplete},
                                           ShellDriver{"fish", fishComplete}),
                         [](const auto& shell) { return shell.param.name; });

// Tab in an interactive bash on a terminal: a word in quotes, or with a
// quote inside it, completes like the bare word and bash closes the quote.
TEST(BashInteractiveTest, TabInsideQuotesCompletesAndClosesTheQuote) {
  if (findProgram("bash").empty()) GTEST_SKIP() << "bash is not installed";
  if (access("/usr/share/bash-completion/bash_completion", R_OK) != 0) GTEST_SKIP() << "no bash-completion";
  // This test is outside the RealShellTest fixture and needs a server of its own.
  DevServer server({"--http", "127.0.0.1:0", "--https", "off", "--quiet"});
  ASSERT_TRUE(server.ready());
  TempDir home;
  WriteConfig(home.path(), server.http, server.apiKey, "acme");
  // bash draws its line on standard error: onto the terminal with it.
  WriteFile(home / "rc", "exec 2>/dev/tty\n"
                         "source /usr/share/bash-completion/bash_completion\n"
                         "source <(orvane completion bash)\n"
                         "PS1='READY> '\n");
  RunOptions opts = shellOptions(findProgram("bash"), home.path());
  // The rc file written above takes the place of the user's ~/.bashrc, and -i gives the line
  // editing that reacts to Tab.
  opts.args = {"--rcfile", home / "rc", "-i"};
  opts.pty = true;
  opts.ptyStdout = true;
  // Each line is typed with a Tab; the next step waits for what the Tab
  // added, then erases the line (^U).
  opts.dialogue = {
      {"READY> ", "orvane router show 'zrh-c\t"},
      {"ore-01' ", "\x15" "orvane router show zrh'-c\t"},
      {"ore-01' ", "\x15" "orvane --org \"pa\t"},
      {"mpa\" ", "\x15" "echo still-$((6 * 7))\n"},
      {"still-42", "exit\n"},
  };

  // Written with its namespace because a plain Run inside a test body would find the member
  // function of ::testing::Test first.
  const RunResult r = orvane::testing::Run(opts);

  // The cues are the real checks. After 'zrh-c and a Tab, the next step waits for "ore-01' ", the
  // rest of the name with the closing quote and a blank. A completion that does not close the
  // quote leaves its step waiting, and the count falls short.
  EXPECT_EQ(r.dialogueStepsDone, opts.dialogue.size()) << r;
  EXPECT_FALSE(r.timedOut) << r;
}

// Loading alone: no complaint from the shell, and the completion is hooked
// in, for each way of installing the script that its help describes.
struct LoadCase {
  std::string shell;
  std::vector<std::string> args;
  std::string expectedOut;
};

TEST(CompletionScriptTest, ScriptsLoadCleanlyIntoRealShells) {
  TempDir fpathDir("orvane-fpath");
  // zsh appears twice, once with the script sourced after compinit and once as a file _orvane in a
  // directory on fpath. In the second way the file has to exist before compinit runs, since that
  // is when the directories are searched. $_comps[orvane] then names the function hooked in for
  // the command.
  const LoadCase cases[] = {
      {"bash", {"--norc", "--noprofile", "-c", "source <(orvane completion bash) && complete -p orvane"},
       "complete -F __orvane_complete orvane\n"},
      {"zsh",
       {"-d", "-f", "-c",
        "autoload -U compinit && compinit -u -d $HOME/.zcd && source <(orvane completion zsh) && print $_comps[orvane]"},
       "_orvane\n"},
      {"zsh",
       {"-d", "-f", "-c",
        "orvane completion zsh > " + fpathDir.path() + "/_orvane && fpath=(" + fpathDir.path() +
            " $fpath) && autoload -U compinit && compinit -u -d $HOME/.zcd && print $_comps[orvane]"},
       "_orvane\n"},
      {"fish", {"--no-config", "-c", "orvane completion fish | source; and complete -c orvane | count"}, "1\n"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.shell + " " + c.args.back());
    // A shell that is not installed is passed over, so the others are still checked.
    if (findProgram(c.shell).empty()) continue;
    RunOptions opts = shellOptions(findProgram(c.shell), "");
    opts.args = c.args;
    const RunResult r = orvane::testing::Run(opts);
    EXPECT_EQ(r.status, 0) << r;
    // Warnings while loading would greet the user in each new shell, so even with status 0 nothing
    // may be printed here.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.expectedOut) << r;
  }
}

}  // namespace
}  // namespace orvane::testing
