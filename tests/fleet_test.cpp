// `deploy --all`, `--site` and `--routers-from`, run as a user would
// against a scripted service and against the development server: which
// routers are deployed, the question, partial failures, answers that ask
// to come back later, the summary as a table and as JSON, the progress on
// a terminal and in a pipe, the connections used, and Ctrl-C.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/internal/cmd/fleet.h"
#include "support/devserver.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

// Four routers in two sites; edge-3 is inactive.
constexpr const char* kFleetRouters = R"([
  {"id":"aaaaaaaa-0000-0000-0000-000000000001","name":"edge-1","platform":"frr","site_id":"site-fra","is_active":true},
  {"id":"aaaaaaaa-0000-0000-0000-000000000002","name":"edge-2","platform":"eos","site_id":"site-fra","is_active":true},
  {"id":"aaaaaaaa-0000-0000-0000-000000000003","name":"edge-3","platform":"frr","site_id":"site-fra","is_active":false},
  {"id":"aaaaaaaa-0000-0000-0000-000000000004","name":"core-1","platform":"junos","site_id":"site-zrh","is_active":true}])";
// The IDs match the site_id values above, so --site can be given the name fra or the ID site-zrh
// and select the same way.
constexpr const char* kFleetSites =
    R"([{"id":"site-fra","name":"fra","city":"Frankfurt"},{"id":"site-zrh","name":"zrh","city":"Zurich"}])";

// Bad JSON makes no parse exception here. An object without router_id gives an empty string, which
// artifactFor and deployed() can't take: both read the last character.
std::string routerIDIn(const std::string& body) {
  return nlohmann::json::parse(body, nullptr, false).value("router_id", "");
}

// The artifact for a router: "art-" and the router ID's last digit.
Reply artifactFor(const LoggedRequest& request) {
  // For a body naming the router that ends in 0004 the answer is {"id":"art-4","router_id":"..."},
  // so a test can tell from an artifact ID which router it belongs to.
  const std::string router = routerIDIn(request.body);
  return Reply{200, R"({"id":"art-)" + router.substr(router.size() - 1) + R"(","router_id":")" + router + R"("})"};
}

// GoogleTest builds a new object for each test, so the home directory and the request log start
// fresh. Within one test they are shared by its runs, which is why several tests clear the log
// between runs. The routes set here are defaults: a test replaces one by registering the same
// method and path again.
class FleetDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, kFleetRouters});
    service_.on("GET", OrgPath(kOrgID, "/sites/"), Reply{200, kFleetSites});
    service_.on("POST", "/api/v1/artifacts/generate", artifactFor);
  }

  // The connection flags go after the test's own arguments, and home is overwritten whatever opts
  // holds, so runs of one test share a home directory.
  RunResult run(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.end(), {"--server", service_.url(), "--token", "tok", "--org", kOrgID});
    opts.home = home_.path();
    return Orvane(std::move(args), opts);
  }

  // The router IDs' last digits that generation requests named, sorted.
  std::string deployed() const {
    // Counts requests, not routers: a router asked for three times shows up as three digits, as in
    // "444". The log covers everything since the last clearLog().
    std::string digits;
    for (const LoggedRequest& r : service_.requestsTo("POST", "/api/v1/artifacts/generate")) {
      digits += routerIDIn(r.body).back();
    }
    // Parallel requests arrive in no fixed order, so the digits are sorted before a test compares
    // them.
    std::sort(digits.begin(), digits.end());
    return digits;
  }
  // The file name is fixed, so a second call in the same test overwrites the first list.
  std::string writeNames(const std::string& text) {
    const std::string path = home_.path() + "/routers.txt";
    WriteFile(path, text);
    return path;
  }

  TempDir home_;
  FakeService service_;
};

// Searches anywhere in the text. Patterns therefore spell out \n on both sides where a whole table
// row must match.
bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

TEST_F(FleetDeploy, EachSelectionFlagDeploysItsRoutersAfterOneRouterList) {
  struct Case {
    std::vector<std::string> flags;
    std::string deployed;  // last digits of the router IDs
    bool inactiveSkipped;
  } cases[] = {
      {{"--all"}, "124", true},
      {{"--site", "fra"}, "12", true},
      {{"--site", "site-zrh"}, "4", false},
      {{"--routers-from", writeNames("edge-3\n\n  core-1  \nedge-3\n")}, "34", false},  // named: deployed though inactive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    // Without this, deployed() and the router list count would still include the requests of the
    // earlier cases.
    service_.clearLog();
    std::vector<std::string> args = {"deploy", "--yes"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    RunResult r = run(args);

    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(deployed(), c.deployed);
    EXPECT_EQ(service_.requestsTo("GET", OrgPath(kOrgID, "/routers/")).size(), 1u);
    EXPECT_TRUE(r.out.starts_with("ROUTER  ")) << r;
    // Compares two booleans, so the row must be absent where false is expected: with site-zrh
    // edge-3 is in the other site, and with the name list it is deployed.
    EXPECT_EQ(matches(r.out, "\nedge-3 +frr +skipped: inactive\n"), c.inactiveSkipped) << r;
    // The leading digit counts the skipped router too. For --all the line starts "4 router(s): 3
    // queued", the 3 being the length of "124".
    EXPECT_TRUE(matches(r.out, "\n\\d router\\(s\\): " + std::to_string(c.deployed.size()) + " queued")) << r;
  }
}

TEST_F(FleetDeploy, UnknownNamesAreReportedTogetherAndNothingIsDeployed) {
  // edge-1 exists, yet it must not be deployed: the whole list is resolved before the first
  // generation request.
  RunResult r = run({"deploy", "--yes", "--routers-from", writeNames("edge-1\nnope\nzip\n")});

  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(r.err.starts_with("Error: 2 routers not found: \"nope\", \"zip\"\nUsage:")) << r;
  EXPECT_EQ(deployed(), "");

  r = run({"deploy", "--yes", "--site", "ber"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(r.err.starts_with("Error: site \"ber\" not found\n")) << r;
  EXPECT_EQ(deployed(), "");
}

TEST_F(FleetDeploy, ArgumentRulesAndDryRun) {
  RunResult r = run({"deploy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: accepts 1 arg(s), received 0\n")) << r;
  r = run({"deploy", "--all", "edge-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: accepts no router argument with --all, --site or --routers-from, received 1\n"))
      << r;
  r = run({"deploy", "--all", "--parallel", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: --parallel must be at least 1, not 0\n")) << r;

  // Neither --yes nor a terminal is given, so a dry run over three active routers must get by
  // without the confirmation.
  r = run({"deploy", "--all", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(matches(r.out, "\nedge-1 +frr +would deploy\n")) << r;
  EXPECT_EQ(deployed(), "");
}

TEST_F(FleetDeploy, AsksOnATerminalRefusesWithoutOne) {
  // A dialogue step is a text to wait for and the keys to type once it appears.
  RunOptions terminal = OnTerminal({{"? [y/N] ", "n\n"}});
  RunResult r = run({"deploy", "--site", "fra"}, terminal);
  EXPECT_EQ(r.status, 1) << r;
  // The question counts 2, not 3, because the inactive edge-3 of this site is left out before
  // asking.
  EXPECT_NE(r.tty.find("Deploy to 2 routers of " + std::string(kOrgID) + "? [y/N] "), std::string::npos) << r;
  EXPECT_EQ(deployed(), "");

  terminal.dialogue = {{"? [y/N] ", "yes\n"}};
  r = run({"deploy", "--site", "fra"}, terminal);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(deployed(), "12");

  // The run before left "12" in the log, which would hide whether this refused run deployed
  // anything.
  service_.clearLog();
  r = run({"deploy", "--site", "fra"});  // standard input is no terminal
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: not deploying to 2 routers without confirmation: standard input is not a terminal (use --yes)\n");
  EXPECT_EQ(deployed(), "");

  r = run({"deploy", "--site", "zrh"});  // one router: no question
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(deployed(), "4");
}

TEST_F(FleetDeploy, AFailedRouterDoesNotStopTheOthersAndEndsWithStatusOne) {
  // Takes the place of the route from SetUp. One router in the middle fails, so the test sees both
  // that its neighbours go on and that the failure keeps its own row.
  service_.on("POST", "/api/v1/artifacts/generate", [](const LoggedRequest& request) {
    if (routerIDIn(request.body).ends_with("2")) return ErrorReply(500, "renderer crashed");
    return artifactFor(request);
  });

  RunResult r = run({"deploy", "--all", "--yes"});

  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(deployed(), "124");
  EXPECT_TRUE(matches(r.out, "\nedge-1 +frr +art-1 +queued\n")) << r;
  EXPECT_TRUE(matches(r.out, "\nedge-2 +eos +failed: API error 500: renderer crashed\n")) << r;
  // The four routers split into 2 queued, 1 failed and 1 skipped, while the error line below
  // counts out of 3, since a skipped router was no deployment.
  EXPECT_TRUE(matches(r.out, "\n4 router\\(s\\): 2 queued, 1 failed, 1 skipped\n$")) << r;
  EXPECT_TRUE(r.err.ends_with("Error: 1 of 3 deployments were not queued\n")) << r;
  // A failure during deployment prints no usage text, unlike the unknown router names above.
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r;
}

TEST_F(FleetDeploy, BusyAnswersWithRetryAfterAreTriedAgainAfterTheDelay) {
  // Both busy statuses are covered, 429 first and then 503, before the third request succeeds.
  service_.onSequence("POST", "/api/v1/artifacts/generate",
                      {Reply{429, R"({"detail":"slow down"})", "application/json", {{"Retry-After", "1"}}},
                       Reply{503, R"({"detail":"busy"})", "application/json", {{"Retry-After", "1"}}},
                       Reply{200, R"({"id":"art-4"})"}});

  RunResult r = run({"deploy", "--site", "zrh"});

  EXPECT_EQ(r.status, 0) << r;
  // Three requests for core-1: two busy answers and the one that was accepted.
  EXPECT_EQ(deployed(), "444");
  // Two delays of one second make about 2000 ms; the bound leaves 100 ms of slack for timer
  // rounding.
  EXPECT_GE(r.elapsed, std::chrono::milliseconds(1900)) << r;
  EXPECT_TRUE(matches(r.out, "\ncore-1 +junos +art-4 +queued\n")) << r;

  // Without Retry-After such an answer is a failure like any other.
  service_.clearLog();
  service_.on("POST", "/api/v1/artifacts/generate", ErrorReply(503, "down"));
  r = run({"deploy", "--site", "zrh"});
  EXPECT_EQ(r.status, 1) << r;
  // A single digit means a single request, so the 503 was not tried again.
  EXPECT_EQ(deployed(), "4");
}

TEST_F(FleetDeploy, JsonIsOneDocumentAndProgressGoesToStandardError) {
  RunResult r = run({"deploy", "--all", "--yes", "-o", "json"});

  ASSERT_EQ(r.status, 0) << r;
  const auto doc = nlohmann::json::parse(r.out);  // throws unless it is exactly one document
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 4u);
  // Indexes are fixed because the summary keeps the order of the router list, however the parallel
  // requests end. Fields without a value are present as null, not left out.
  EXPECT_EQ(doc[0], nlohmann::json::parse(
                        R"({"router":"edge-1","artifact":"art-1","job":null,"status":"queued","error":null})"));
  EXPECT_EQ(doc[2], nlohmann::json::parse(
                        R"({"router":"edge-3","artifact":null,"job":null,"status":"skipped","error":"inactive"})"));
  // Each router's line comes as its answer does, in whatever order the
  // parallel requests end.
  EXPECT_TRUE(matches(r.err, "(^|\n)edge-1: queued \\(artifact art-1\\)\n")) << r;
}

TEST_F(FleetDeploy, JqFiltersTheSummary) {
  RunResult r = run({"deploy", "--all", "--yes", "--jq", ".[] | select(.status == \"skipped\") | [.router, .error]"});
  ASSERT_EQ(r.status, 0) << r;
  // An array result is printed as compact JSON, whereas the string results of the next run come
  // out without quotes.
  EXPECT_EQ(r.out, "[\"edge-3\",\"inactive\"]\n");
  EXPECT_EQ(deployed(), "124");

  r = run({"deploy", "--site", "fra", "--dry-run", "--jq", ".[].status"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "would deploy\nwould deploy\nskipped\n");

  // Clearing first lets the request count of zero prove that a bad expression is rejected before
  // the service is contacted, and so before anything is deployed.
  service_.clearLog();
  r = run({"deploy", "--all", "--yes", "--jq", ".[.router"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: invalid --jq expression: ")) << r;
  EXPECT_EQ(service_.requestCount(), 0u);
}

TEST_F(FleetDeploy, TerminalGetsABarPipeGetsOneLinePerRouter) {
  const RunOptions terminal = OnTerminal();
  RunResult r = run({"deploy", "--all", "--yes"}, terminal);
  ASSERT_EQ(r.status, 0) << r;
  // The bar counts 3, without the skipped router. The carriage return redraws it in place, and the
  // escape sequence clears what a longer earlier text left on the line.
  EXPECT_NE(r.tty.find("\rdeploying  3/3 ▕██████████▏ 100%\x1b[K"), std::string::npos) << r;
  EXPECT_EQ(r.tty.find("queued (artifact"), std::string::npos) << r;

  r = run({"deploy", "--all", "--yes"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r;
  // Three line ends for three deployed routers, so the skipped edge-3 gets no progress line and
  // standard error holds nothing else.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r;
}

TEST_F(FleetDeploy, ParallelRequestsShareTheirConnections) {
  std::string many = "[";
  // Numbers 10 to 49 give forty routers, and having two digits throughout they keep the IDs at the
  // length of a UUID.
  for (int i = 10; i < 50; ++i) {
    const std::string n = std::to_string(i);
    many += (i > 10 ? "," : "") + std::string(R"({"id":"cccccccc-0000-0000-0000-0000000000)") + n +
            R"(","name":"r)" + n + R"(","is_active":true})";
  }
  service_.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, many + "]"});

  RunResult r = run({"deploy", "--all", "--yes", "--parallel", "3"});

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(service_.requestsTo("POST", "/api/v1/artifacts/generate").size(), 40u);
  EXPECT_LE(service_.connectionCount(), 3u + 1u);  // the router list may have had its own
}

TEST_F(FleetDeploy, CtrlCStartsNoNewDeploymentAndSaysWhichWereQueued) {
  // The delay keeps the second request in flight long enough for the key press to arrive before
  // the third could start.
  service_.on("POST", "/api/v1/artifacts/generate", [](const LoggedRequest& request) {
    Reply reply = artifactFor(request);
    reply.delay = std::chrono::milliseconds(700);
    return reply;
  });
  // The byte \x03 is what Ctrl-C sends. It is typed once the bar shows one finished router, and
  // with --parallel 1 that is edge-1.
  const RunOptions terminal = OnTerminal({{"deploying  1/3", "\x03"}});

  RunResult r = run({"deploy", "--all", "--yes", "--parallel", "1"}, terminal);

  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(r.status, 130) << r;
  // The count is left open between one and two, because edge-2 may or may not have been requested
  // when the interrupt lands; its row is not checked for the same reason.
  EXPECT_LT(deployed().size(), 3u);
  EXPECT_TRUE(matches(r.out, "\nedge-1 +frr +art-1 +queued\n")) << r;
  EXPECT_TRUE(matches(r.out, "\ncore-1 +junos +not started\n")) << r;
  EXPECT_NE(r.tty.find("Stopped: "), std::string::npos) << r;
  EXPECT_TRUE(r.ttyEchoAtExit);
}

TEST_F(FleetDeploy, WaitReadsTheJobListsNotEachJob) {
  // The digit ties a job to its artifact, and through artifactFor to its router: job 4 belongs to
  // art-4 and so to core-1.
  auto job = [](char digit, const char* status) {
    return std::string(R"({"id":"bbbbbbbb-0000-0000-0000-00000000000)") + digit + R"(","artifact_id":"art-)" + digit +
           R"(","status":")" + status + R"("})";
  };
  // Job 1 is listed both as running and as succeeded, like a job that ends between two reads. It
  // must come out as succeeded, and the request count below covers the whole run.
  service_.on("GET", "/api/v1/jobs/list", [&](const LoggedRequest& request) {
    if (request.query.find("status=running") != std::string::npos) return Reply{200, "[" + job('1', "running") + "]"};
    if (request.query.find("status=success") != std::string::npos) {
      return Reply{200, "[" + job('1', "success") + "," + job('2', "success") + "]"};
    }
    if (request.query.find("status=failed") != std::string::npos) return Reply{200, "[" + job('4', "failed") + "]"};
    return Reply{200, "[]"};
  });

  RunResult r = run({"deploy", "--all", "--yes", "--wait", "--interval", "1s"});

  EXPECT_EQ(r.status, 1) << r;
  // First look: pending, running, then the ended ones for those not running.
  EXPECT_EQ(service_.requestsTo("GET", "/api/v1/jobs/list").size(), 4u);
  // The table shows the first eight characters of the job ID, which are the same for all jobs
  // here; the artifact column tells the rows apart.
  EXPECT_TRUE(matches(r.out, "\nedge-1 +frr +art-1 +bbbbbbbb +succeeded\n")) << r;
  EXPECT_TRUE(matches(r.out, "\ncore-1 +junos +art-4 +bbbbbbbb +job failed\n")) << r;
  EXPECT_TRUE(matches(r.err, "\ncore-1: job bbbbbbbb failed\n")) << r;
  EXPECT_TRUE(r.err.ends_with("Error: 1 of 3 deployments did not succeed\n")) << r;
}

TEST(FleetTexts, ProgressBar) {
  using std::chrono::seconds;
  // 312 of 1240 is 25.2%, shown as 25%, and fills two of ten cells. 312 routers took 13 s, so the
  // remaining 928 need 928 * 13 / 312 = 38.7 s, shown as 39s.
  EXPECT_EQ(cmd::DeployBarText(312, 1240, 3, seconds(13)), "deploying  312/1240 ▕██░░░░░░░░▏ 25%  3 failed  ETA 39s");
  // With nothing finished there is no rate to work from, so the ETA is left out, as is a failure
  // count of zero.
  EXPECT_EQ(cmd::DeployBarText(0, 10, 0, seconds(1)), "deploying  0/10 ▕░░░░░░░░░░▏ 0%");
  // A total of zero counts as complete instead of dividing by zero.
  EXPECT_EQ(cmd::DeployBarText(0, 0, 0, seconds(0)), "deploying  0/0 ▕██████████▏ 100%");
  EXPECT_EQ(cmd::JobsBarText(900, 3, 337), "jobs  900 succeeded  3 failed  337 running");
}

// ---- against the development server ----

TEST(FleetDeployDevServer, WaitsForEveryJobAndReportsFailedOnes) {
  // Port 0 lets the system choose a free port; the address in use is read back from server.http.
  // gen-r000007 is the router whose job is made to fail.
  DevServer server({"--http", "127.0.0.1:0", "--https", "off", "--quiet", "--job-step-ms", "200", "--routers", "30",
                    "--fail-jobs-of", "gen-r000007", "--busy-generations", "2"});
  ASSERT_TRUE(server.ready()) << server.startupText;
  const std::string names = "gen-r000005\ngen-r000006\ngen-r000007\ngen-r000008\n";
  RunOptions opts;
  // The names take up standard input, so the confirmation can't be answered there and --yes is
  // given.
  opts.stdinText = names;
  opts.args = {"deploy", "--routers-from", "-", "--yes", "--wait", "--interval", "1s", "--timeout", "30s",
               "--server", server.http, "--token", server.apiKey, "--org", "acme"};

  // The qualified name is needed: inside a TEST body a plain Run would find the private member
  // ::testing::Test::Run first.
  RunResult r = orvane::testing::Run(opts);

  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(matches(r.out, "\ngen-r000007 .* job failed\n")) << r;
  EXPECT_TRUE(matches(r.out, "\n4 router\\(s\\): 3 succeeded, 1 job failed\n$")) << r;
  // No line end is required in front, since this may be the first line on standard error.
  EXPECT_TRUE(matches(r.err, "gen-r000007: job [0-9a-f]{8} failed\n")) << r;
  EXPECT_TRUE(r.err.ends_with("Error: 1 of 4 deployments did not succeed\n")) << r;
}

}  // namespace
}  // namespace orvane::testing
