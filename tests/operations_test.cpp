// Deploy, artifact preview, jobs, peering requests and drift, run as a user
// would against a scripted service.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_service.h"
#include "support/org_commands.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

// Runs the command-line program against a scripted HTTP service and compares its exit status, its
// two output streams and the requests that arrived. Replies are registered on service_ by method
// and path, run starts the program, and requestsTo, requestCount or requests then read the log
// back. The fixture supplies the router list, because router names are turned into IDs through it.
// Runs within a test share one log, which is cleared where a count must belong to a single run.
// The two terminal tests start the program directly, first with pipes and then with a
// pseudo-terminal.
constexpr const char* kRouters =
    R"([{"id":"aaaaaaaa-0000-0000-0000-000000000001","name":"edge-1","platform":"frr"},
        {"id":"aaaaaaaa-0000-0000-0000-000000000002","name":"edge-2","platform":"junos"}])";
constexpr const char* kArtifact =
    R"({"id":"art-1","org_id":"o","router_id":"aaaaaaaa-0000-0000-0000-000000000001",
        "policy_version":"v7","operation_type":"deploy_policy","content_hash":"sha256:abc"})";


class Operations : public OrgCommandTest {
 protected:
  // Every test starts with these two routers. A test that registers the same path again counts on
  // the later reply being the one served.
  void SetUp() override { service_.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, kRouters}); }
};

TEST_F(Operations, DeployPrintsProgressThenSixLines) {
  service_.on("POST", "/api/v1/artifacts/generate", Reply{200, kArtifact});

  RunResult r = run({"deploy", "edge-1"});

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "Generating artifact for edge-1 (frr)...\n"
            "Artifact:      art-1\n"
            "Policy ver:    v7\n"
            "Content hash:  sha256:abc\n"
            "\nDeployment job queued. The agent will pick it up on next poll.\n"
            "Track progress: orvane job list\n");
  // The name edge-1 reaches the service as an ID, so it was looked up first. The body is compared
  // as text, so key order and spacing count.
  const auto generate = service_.requestsTo("POST", "/api/v1/artifacts/generate");
  ASSERT_EQ(generate.size(), 1u);
  EXPECT_EQ(generate[0].query, std::string("org_id=") + kOrgID);
  EXPECT_EQ(generate[0].body,
            R"({"operation_type":"deploy_policy","router_id":"aaaaaaaa-0000-0000-0000-000000000001"})");
  EXPECT_EQ(generate[0].header("Content-Type"), "application/json");
}

TEST_F(Operations, DeployJsonFollowsTheProgressLine) {
  service_.on("POST", "/api/v1/artifacts/generate", Reply{200, kArtifact});
  RunResult r = run({"deploy", "aaaaaaaa-0000-0000-0000-000000000002", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  // With a start of 0, rfind can match at offset 0 alone, which makes this a prefix test. The
  // router is given by ID here, yet the line shows edge-2 and junos, so deploy consults the list
  // for an ID as well.
  EXPECT_EQ(r.out.rfind("Generating artifact for edge-2 (junos)...\n{\n  \"id\": \"art-1\",\n", 0), 0u) << r;
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n}\n");
}

// The capital in Edge-1 is its one difference from edge-1, so names are matched with case. The log
// is not cleared between the runs, so the check after the loop covers both commands.
TEST_F(Operations, UnknownRouterFailsBeforeTheProgressLine) {
  for (const char* command : {"deploy", "artifact"}) {
    std::vector<std::string> args = command == std::string("deploy")
                                         ? std::vector<std::string>{"deploy", "Edge-1"}
                                         : std::vector<std::string>{"artifact", "preview", "Edge-1"};
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: router \"Edge-1\" not found\n", 0), 0u) << r;
  }
  EXPECT_TRUE(service_.requestsTo("POST", "/api/v1/artifacts/generate").empty());
}

// The router was found before the service refused, so the progress line is already out and stays
// on standard output while the error goes to standard error.
TEST_F(Operations, GenerateFailureComesAfterTheProgressLine) {
  service_.on("POST", "/api/v1/artifacts/generate", ErrorReply(409, "policy set is empty"));
  RunResult r = run({"deploy", "edge-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Generating artifact for edge-1 (frr)...\n");
  EXPECT_EQ(r.err.rfind("Error: API error 409: policy set is empty\n", 0), 0u) << r;
}

// Preview takes two requests: the POST yields an ID, and a GET with that ID in its path fetches
// the text. The POST reply holds nothing but art-9, so v8, h and the configuration must come from
// the GET.
TEST_F(Operations, ArtifactPreviewShowsTheConfiguration) {
  service_.on("POST", "/api/v1/artifacts/generate", Reply{200, R"({"id":"art-9"})"});
  service_.on("GET", "/api/v1/artifacts/ui/art-9",
              Reply{200, R"({"id":"art-9","policy_version":"v8","content_hash":"h",
                             "config_text":"router bgp 64500\n neighbor 192.0.2.1\n"})"});

  RunResult r = run({"artifact", "preview", "edge-2"});

  ASSERT_EQ(r.status, 0) << r;
  // The command adds a line feed of its own after the configuration. This text already ends in
  // one, hence the blank line before the end marker.
  EXPECT_EQ(r.out,
            "Rendering config for edge-2 (junos)...\n"
            "\nArtifact: art-9\n"
            "Policy version: v8\n"
            "Content hash:   h\n"
            "\n--- config ---\nrouter bgp 64500\n neighbor 192.0.2.1\n\n--- end ---\n");
  EXPECT_NE(service_.requestsTo("POST", "/api/v1/artifacts/generate")[0].body.find("\"preview\""),
            std::string::npos);

  RunResult json = run({"artifact", "preview", "edge-2", "-o", "json"});
  EXPECT_EQ(json.out.rfind("Rendering config for edge-2 (junos)...\n{\n  \"id\": \"art-9\",\n", 0), 0u) << json;
  // The reply has no created_at, yet the key is printed with an empty string. The match runs to
  // the closing brace, so config_text must also be the last key.
  EXPECT_NE(json.out.find("  \"created_at\": \"\",\n  \"config_text\": \"router bgp 64500\\n neighbor 192.0.2.1\\n\"\n}\n"),
            std::string::npos)
      << json;
}

TEST_F(Operations, ArtifactFetchFailureComesAfterTheProgressLine) {
  service_.on("POST", "/api/v1/artifacts/generate", Reply{200, R"({"id":"art-9"})"});
  service_.on("GET", "/api/v1/artifacts/ui/art-9", ErrorReply(500, "render failed"));
  RunResult r = run({"artifact", "preview", "edge-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Rendering config for edge-1 (frr)...\n");
  EXPECT_EQ(r.err.rfind("Error: API error 500: render failed\n", 0), 0u);
}

TEST_F(Operations, JobListFiltersOnTheWire) {
  service_.on("GET", "/api/v1/jobs/list",
              Reply{200, R"([{"id":"jjjjjjjj-1","status":"running","router_id":"aaaaaaaa-0000-0000-0000-000000000001",
                              "created_at":"2024-05-01T10:00:00Z"},
                             {"id":"k2","operation_type":"preview","status":"success","router_id":"r2"}])"});
  struct Case {
    std::vector<std::string> flags;
    std::string query;
    size_t requests;
  };
  // Neither a UUID nor a listed name, but exactly 36 bytes long, and that length makes the program
  // take a --router value as an ID. With a byte more or less it would be looked up as a name,
  // which the assertion guards against.
  const std::string id36 = "edge-1-but-exactly-thirty-six-bytes_";
  ASSERT_EQ(id36.size(), 36u);
  // Parameters come out in alphabetical order: the second case gives status before router, but
  // router_id precedes status in the query. Its second request is the name lookup. An empty
  // --router acts like none, causing neither a lookup nor a parameter.
  const std::vector<Case> cases = {
      {{}, std::string("org_id=") + kOrgID, 1},
      {{"--status", "Weird Value", "--router", "edge-2"},
       std::string("org_id=") + kOrgID + "&router_id=aaaaaaaa-0000-0000-0000-000000000002&status=Weird+Value", 2},
      {{"--router", id36}, std::string("org_id=") + kOrgID + "&router_id=" + id36, 1},
      {{"--router", ""}, std::string("org_id=") + kOrgID, 1},
  };
  for (const Case& c : cases) {
    // Forgets the previous case's requests so that the count below is for one run; the registered
    // replies stay in force.
    service_.clearLog();
    std::vector<std::string> args = {"job", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(service_.requestCount(), c.requests);
    auto jobs = service_.requestsTo("GET", "/api/v1/jobs/list");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].query, c.query);
    // The table is the same in each case because the scripted reply is fixed and the program does
    // not filter it again. The first job lacks operation_type and shows deploy_policy, and its IDs
    // are cut to eight bytes. The k2 line ends in padding, as its created_at is missing.
    EXPECT_EQ(r.out,
              "ID         OPERATION       STATUS    ROUTER     CREATED\n"
              "--         ---------       ------    ------     -------\n"
              "jjjjjjjj   deploy_policy   running   aaaaaaaa   2024-05-01T10:00:00Z\n"
              "k2         preview         success   r2         \n"
              "\n2 job(s)\n");
  }
}

// Sending the list request without the unresolved filter would show records of other routers, so
// the command stops at the failed lookup.
TEST_F(Operations, UnknownRouterFilterSendsNoListRequest) {
  for (const auto& [command, listPath] : {std::pair{"job", std::string("/api/v1/jobs/list")},
                                          std::pair{"drift", OrgPath(kOrgID, "/drift/")}}) {
    RunResult r = run({command, "list", "--router", "nope"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: router \"nope\" not found\n", 0), 0u) << r;
    EXPECT_TRUE(service_.requestsTo("GET", listPath).empty()) << command;
  }
}

// The default is a matter of display: JSON keeps the empty string, so a reader can tell that the
// service named no operation.
TEST_F(Operations, JobShowDefaultsTheOperationOnlyOutsideJson) {
  service_.on("GET", "/api/v1/jobs/j-1",
              Reply{200, R"({"id":"j-1","status":"failed","router_id":"r-full","artifact_id":"a-full",
                             "created_at":"c","updated_at":"u"})"});
  EXPECT_EQ(run({"job", "show", "j-1"}).out,
            "ID          j-1\n"
            "Operation   deploy_policy\n"
            "Status      failed\n"
            "Router      r-full\n"
            "Artifact    a-full\n"
            "Created     c\n"
            "Updated     u\n");
  EXPECT_NE(run({"job", "show", "j-1", "-o", "json"}).out.find("\"operation_type\": \"\","), std::string::npos);
}

TEST_F(Operations, PeeringStatusFilterKeepsExactMatches) {
  const std::string requests =
      R"([{"id":"p1","requester_asn":64501,"requester_name":"One","session_type":"ixp","status":"pending"},
          {"id":"p2","requester_name":"Two","status":"Pending"},
          {"id":"p3","requester_asn":64503,"status":"approved"}])";
  // The reply holds three requests whatever the flag, so the program does this filtering itself.
  // Of these, p1 alone is left for pending: p2 differs in case and p3 is approved.
  service_.on("GET", OrgPath(kOrgID, "/peering/requests/"), Reply{200, requests});

  EXPECT_EQ(run({"peering", "request", "list", "--status", "pending"}).out,
            "ID   ASN       NAME   TYPE   STATUS    CREATED\n"
            "--   ---       ----   ----   ------    -------\n"
            "p1   AS64501   One    ixp    pending   \n"
            "\n1 request(s)\n");
  // A filter that matches nothing gives an empty list, while the null reply below stays null after
  // filtering.
  EXPECT_EQ(run({"peering", "request", "list", "--status", "none", "-o", "json"}).out, "[]\n");
  EXPECT_NE(run({"peering", "request", "list"}).out.find("p2   AS0 "), std::string::npos);

  service_.on("GET", OrgPath(kOrgID, "/peering/requests/"), Reply{200, "null"});
  EXPECT_EQ(run({"peering", "request", "list", "--status", "pending", "-o", "json"}).out, "null\n");
}

TEST_F(Operations, ActionsPrintTheirLineWhateverTheFormat) {
  // The replies cover a JSON body, a 204 without one, text that is not JSON and an empty 200. The
  // success line follows from the status, not from the body.
  service_.on("POST", OrgPath(kOrgID, "/peering/requests/p-1/approve"), Reply{200, "{}"});
  service_.on("POST", OrgPath(kOrgID, "/peering/requests/p-1/reject"), Reply{204, ""});
  service_.on("POST", OrgPath(kOrgID, "/drift/d-1/acknowledge"), Reply{200, "garbage is not read"});
  service_.on("POST", OrgPath(kOrgID, "/drift/d-1/resolve"), Reply{200, ""});
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  for (const Case& c : {Case{{"peering", "request", "approve", "p-1"}, "Peering request p-1 approved.\n"},
                        Case{{"peering", "request", "reject", "p-1"}, "Peering request p-1 rejected.\n"},
                        Case{{"drift", "ack", "d-1"}, "Drift acknowledged.\n"},
                        Case{{"drift", "resolve", "d-1"}, "Drift resolved.\n"}}) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "json"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.line);
  }
  // The log holds the four runs together. Finding nothing but POSTs shows that no lookup preceded
  // an action.
  for (const LoggedRequest& req : service_.requests()) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_FALSE(req.hasHeader("Content-Type"));
    EXPECT_EQ(req.body, "");
  }
}

TEST_F(Operations, FailedActionPrintsNothing) {
  service_.on("POST", OrgPath(kOrgID, "/peering/requests/x/approve"), ErrorReply(404, "Peering request not found"));
  RunResult r = run({"peering", "request", "approve", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: API error 404: Peering request not found\n", 0), 0u);
}

TEST_F(Operations, DriftList) {
  service_.on("GET", OrgPath(kOrgID, "/drift/"), Reply{200, "[]"});
  // An empty list is answered with the same sentence in all three formats: json gives no [] here,
  // unlike the peering list, and yaml brings no error.
  for (const char* format : {"table", "json", "yaml"}) {
    RunResult r = run({"drift", "list", "-o", format});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No drift records found.\n");
    EXPECT_EQ(r.err, "");
  }

  service_.clearLog();
  service_.on("GET", OrgPath(kOrgID, "/drift/"),
              Reply{200, R"([{"id":"dddddddd-1","router_id":"r","drift_type":"config","severity":"high",
                              "status":"open","created_at":"t"}])"});
  RunResult r = run({"drift", "list", "--status", "open", "--router", "edge-1"});
  // The Router cell is blank although the record has a router_id: the ID is not shown in place of
  // a name.
  EXPECT_EQ(r.out,
            "ID         Router   Type     Severity   Status   Created\n"
            "--         ------   ----     --------   ------   -------\n"
            "dddddddd            config   high       open     t\n");
  // The router is named as for `job list`: a name through the router list,
  // a 36-byte value as the ID itself.
  auto drift = service_.requestsTo("GET", OrgPath(kOrgID, "/drift/"));
  ASSERT_EQ(drift.size(), 1u);
  // Unlike the job list, this query has no org_id, because the organisation is already part of the
  // path.
  EXPECT_EQ(drift[0].query, "router_id=aaaaaaaa-0000-0000-0000-000000000001&status=open");

  service_.clearLog();
  const std::string id36 = "ffffffff-0000-0000-0000-000000000009";
  EXPECT_EQ(run({"drift", "list", "--router", id36}).status, 0);
  EXPECT_TRUE(service_.requestsTo("GET", OrgPath(kOrgID, "/routers/")).empty());
  drift = service_.requestsTo("GET", OrgPath(kOrgID, "/drift/"));
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_EQ(drift[0].query, "router_id=" + id36);
}

// The number received is none or two depending on the case, so the check stops at the prefix.
// Arguments are judged before the service is contacted, so a miscounted approve or resolve changes
// nothing there.
TEST_F(Operations, WrongArgumentCountsAreRejectedBeforeAnyRequest) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"deploy"},
                                                                {"artifact", "preview", "a", "b"},
                                                                {"job", "show"},
                                                                {"peering", "request", "approve"},
                                                                {"peering", "request", "reject", "a", "b"},
                                                                {"drift", "ack"},
                                                                {"drift", "resolve", "a", "b"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err.rfind("Error: accepts 1 arg(s), received ", 0), 0u) << r;
  }
  EXPECT_EQ(service_.requestCount(), 0u);
}

// A group given no command, or one it does not know, such as nope under drift, prints help and
// still exits with 0. That status is therefore no proof that a command ran.
TEST_F(Operations, GroupsShowTheirHelp) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"peering"}, {"peering", "request"}, {"peering", "list"}, {"artifact"}, {"drift", "nope"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("Available Commands:"), std::string::npos) << r;
  }
}

// ---- service text on a terminal ----

// Names that would drive a terminal: a new window title and a cleared
// screen, a faked line, an 8-bit control sequence introducer.
constexpr const char* kHostileRouters =
    R"([{"id":"r-1","name":"\u001b]0;TITLE\u0007\u001b[2J","platform":"frr"},)"
    R"({"id":"r-2","name":"two\nlines\there","platform":"\u009b31m"}])";

// Cells padded to the widths of their columns, as a table line.
std::string TableLine(const std::vector<std::pair<std::string, size_t>>& cells, const std::string& last) {
  std::string line;
  // Each width must be at least the length of its text: the subtraction is unsigned, so a longer
  // text would wrap to a huge count and make the string constructor throw. For example, r-1 with
  // width 6 gets three spaces.
  for (const auto& [text, width] : cells) line += text + std::string(width - text.size(), ' ');
  return line + last + "\n";
}

TEST_F(Operations, ControlCharactersFromTheServiceAreEscapedOnATerminalOnly) {
  service_.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, kHostileRouters});
  service_.on("POST", "/api/v1/artifacts/generate", Reply{200, R"({"id":"art-9","policy_version":"v\u001b[8m"})"});
  service_.on("GET", "/api/v1/artifacts/ui/art-9",
              Reply{200, R"({"id":"art-9","config_text":"line one\n\u001b[31mred\r\n\tend"})"});
  // This matters to the case with --org acme, a name that has to be resolved first; the other
  // cases pass an ID.
  service_.on("GET", "/api/v1/orgs/", ErrorReply(500, "\x1b[2Jdown\xc2\x85"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string terminal;  // part of what the terminal shows
    std::string piped;     // part of what standard output and error carry through pipes
  };
  // Escaped, this is 21 characters, the widest name, so with a gap of three the NAME column takes
  // 24. Columns are thus laid out after escaping, by the text that is shown.
  const std::string escapedTitle = R"(\x1b]0;TITLE\a\x1b[2J)";
  const std::string rawTitle = "\x1b]0;TITLE\x07\x1b[2J";
  // A hex escape swallows all hex digits after it, so the literal is split between \x9b and 31m.
  // In the piped label-value case the raw tab starts a further cell, which puts "here" at offset
  // 16, under the values. In the configuration case line feeds and tabs survive on the terminal,
  // but the carriage return is escaped.
  const Case cases[] = {
      {"table",
       {"router", "list"},
       TableLine({{"ID", 6}, {"NAME", 24}, {"PLATFORM", 12}, {"MGMT IP", 10}}, "ACTIVE") +
           TableLine({{"--", 6}, {"----", 24}, {"--------", 12}, {"-------", 10}}, "------") +
           TableLine({{"r-1", 6}, {escapedTitle, 24}, {"frr", 12}, {"", 10}}, "no") +
           TableLine({{"r-2", 6}, {R"(two\nlines\there)", 24}, {R"(\u009b31m)", 12}, {"", 10}}, "no"),
       rawTitle + "   frr   "},
      {"label-value lines", {"router", "show", "r-2"},
       "Name            two\\nlines\\there\nPlatform        \\u009b31m\n",
       "Name            two\nlines           here\nPlatform        \xc2\x9b" "31m\n"},
      {"progress and result lines", {"deploy", "r-1"},
       "Generating artifact for " + escapedTitle + " (frr)...\n" + "Artifact:      art-9\nPolicy ver:    v\\x1b[8m\n",
       "Generating artifact for " + rawTitle + " (frr)...\n"},
      {"configuration keeps its lines", {"artifact", "preview", "r-1"},
       "--- config ---\nline one\n\\x1b[31mred\\r\n\tend\n--- end ---\n",
       "--- config ---\nline one\n\x1b[31mred\r\n\tend\n--- end ---\n"},
      {"error report", {"router", "list", "--org", "acme"},
       "error: resolving org: API error 500: \\x1b[2Jdown\\u0085\n",
       "error: resolving org: API error 500: \x1b[2Jdown\xc2\x85\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's arguments are added last so that its --org acme overrides the ID given here.
    std::vector<std::string> args = {"--server", service_.url(), "--token", "tok", "--org", kOrgID};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions opts;
    opts.home = home_.path();
    RunResult piped = Orvane(args, opts);
    EXPECT_NE((piped.out + piped.err).find(c.piped), std::string::npos) << piped;

    // Standard error must be on the terminal too, because the error case reports there.
    opts.pty = opts.ptyStdout = opts.ptyStderr = true;
    RunResult shown = Orvane(args, opts);
    EXPECT_EQ(shown.status, piped.status) << shown;
    EXPECT_NE(shown.tty.find(OnTerminal(c.terminal)), std::string::npos) << shown;
    // The match above covers one passage; this searches the whole terminal output for raw control
    // bytes. A carriage return cannot be listed, since a pseudo-terminal by default adds one to
    // each line feed.
    for (const char* raw : {"\x1b", "\x07", "\xc2\x9b", "\xc2\x85"}) {
      EXPECT_EQ(shown.tty.find(raw), std::string::npos) << shown;
    }
  }
}

TEST_F(Operations, JsonOnATerminalIsLeftAsItIs) {
  service_.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, kHostileRouters});
  std::vector<std::string> args = {"router", "list", "-o", "json", "--server", service_.url(), "--token", "tok",
                                   "--org", kOrgID};
  RunOptions opts;
  opts.home = home_.path();
  RunResult piped = Orvane(args, opts);
  ASSERT_EQ(piped.status, 0) << piped;
  EXPECT_NE(piped.out.find("\"name\": \"\\u001b]0;TITLE\\u0007\\u001b[2J\""), std::string::npos) << piped;

  opts.pty = opts.ptyStdout = true;
  RunResult shown = Orvane(args, opts);
  // The whole text is compared, so escaping added for the terminal anywhere in the JSON would fail
  // here.
  EXPECT_EQ(shown.tty, OnTerminal(piped.out));
}

}  // namespace
}  // namespace orvane::testing
