// --jq: the JSON output filtered in-process, run as a user would against a
// scripted service; and the jq values built from records, compared with
// the JSON that the program writes of them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/api/jv_records.h"
#include "cli/internal/output/list_json.h"
#include "cli/internal/output/output.h"
#include "support/fake_service.h"
#include "support/org_commands.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

// The second router leaves out is_active and both leave out several other fields, so the expected
// outputs below also pin what an absent member becomes: false for is_active, an empty string for
// org_id. The escapes are JSON's, since the literal is raw: the decoded name holds real quotes and
// a real tab.
constexpr const char* kJqRouters =
    R"([{"id":"aaaaaaaa-0000-0000-0000-000000000001","name":"edge-1","platform":"frr","is_active":true},
        {"id":"aaaaaaaa-0000-0000-0000-000000000002","name":"Zürich \"core\"\tß","platform":"junos"}])";

class Jq : public OrgCommandTest {
 protected:
  // Each test starts with the router list already scripted; tests that need further replies add
  // them before running the command.
  void SetUp() override { service_.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, kJqRouters}); }
};

TEST_F(Jq, ResultsAreLinesOfRawStringsOrCompactJson) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // A string result is written raw, so the tab in the second name comes out as a tab, but inside
  // an object it stays escaped as \t. In "length, .[0].is_active, empty" the three parts give 2,
  // true and nothing, hence two lines and no blank third one.
  const std::vector<Case> cases = {
      {{"router", "list", "--jq", ".[].name"}, "edge-1\nZürich \"core\"\tß\n"},
      {{"router", "list", "--jq", ".[] | {name, is_active}"},
       "{\"name\":\"edge-1\",\"is_active\":true}\n{\"name\":\"Zürich \\\"core\\\"\\tß\",\"is_active\":false}\n"},
      {{"router", "list", "--jq", "length, .[0].is_active, empty"}, "2\ntrue\n"},
      // Plain paths, which run without libjq.
      {{"router", "list", "--jq", " .[].is_active"}, "true\nfalse\n"},
      {{"router", "list", "--jq", ".[].nothing"}, "null\nnull\n"},
      {{"router", "show", "edge-1", "--jq", "."},
       "{\"id\":\"aaaaaaaa-0000-0000-0000-000000000001\",\"org_id\":\"\",\"site_id\":\"\",\"name\":\"edge-1\","
       "\"platform\":\"frr\",\"management_ip\":\"\",\"is_active\":true,\"drift_mode\":\"\",\"created_at\":\"\"}\n"},
      // -o table is overridden: --jq means JSON.
      {{"router", "list", "-o", "table", "--jq", ".[1].platform"}, "junos\n"},
      {{"router", "show", "edge-1", "--jq", "[.id, .drift_mode]"},
       "[\"aaaaaaaa-0000-0000-0000-000000000001\",\"\"]\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.err, "") << r;
  }
}

TEST_F(Jq, ABadExpressionSendsNoRequest) {
  // An unclosed bracket, an unclosed string and an unknown escape inside a string: all three are
  // syntax errors, which can be found without any input.
  for (const char* expression : {".[.name", "\"abc", ".a | \"x\\q\""}) {
    RunResult r = run({"router", "list", "--jq", expression});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(r.err.rfind("Error: invalid --jq expression: ", 0), 0u) << r;
    EXPECT_EQ(r.err.find("jq: "), std::string::npos) << r;
  }
  // Counted over all three runs: the syntax check has to come before the router list is asked for.
  EXPECT_EQ(service_.requestCount(), 0u);
}

TEST_F(Jq, UnknownNamesAndRuntimeErrorsFailTheCommand) {
  // An unknown name is found by the full compile, which runs beside the
  // request: the command fails with nothing on standard output.
  RunResult unknown = run({"router", "list", "--jq", ".[] | nme"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err.rfind("Error: invalid --jq expression: nme/0 is not defined at <top-level>, line 1:\n", 0),
            0u)
      << unknown;

  // edge-1 is active, so "not" gives false and the filter yields 1; the second router reads as
  // inactive, so its turn raises the error.
  RunResult failing = run({"router", "list", "--jq", ".[] | .is_active | not | if . then error(\"stop\") else 1 end"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.out, "1\n");  // the results before the failure
  EXPECT_EQ(failing.err.rfind("Error: --jq expression failed: stop\n", 0), 0u) << failing;

  // Only the second expression is a plain path; the first has an index, which the fast path does
  // not take. Both must end in the same libjq message, and both fail on the first router's name,
  // before any result is written.
  for (const char* expression : {".[0].name.x", ".[].name.x"}) {
    RunResult typed = run({"router", "list", "--jq", expression});
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.out, "");
    EXPECT_EQ(typed.err.rfind("Error: --jq expression failed: Cannot index string with string \"x\"\n", 0), 0u)
        << typed;
  }
}

TEST_F(Jq, ProgressLinesGoToStandardError) {
  service_.on("POST", "/api/v1/artifacts/generate", Reply{200, R"({"id":"art-9","content_hash":"h"})"});
  service_.on("GET", "/api/v1/artifacts/ui/art-9", Reply{200, R"({"id":"art-9","config_text":"router bgp 1\n"})"});

  RunResult deploy = run({"deploy", "edge-1", "--jq", ".id"});
  EXPECT_EQ(deploy.status, 0) << deploy;
  EXPECT_EQ(deploy.out, "art-9\n");
  EXPECT_EQ(deploy.err, "Generating artifact for edge-1 (frr)...\n");

  RunResult preview = run({"artifact", "preview", "edge-1", "--jq", ".config_text"});
  EXPECT_EQ(preview.status, 0) << preview;
  // The first newline belongs to config_text itself, the second ends the result line.
  EXPECT_EQ(preview.out, "router bgp 1\n\n");
  EXPECT_EQ(preview.err, "Rendering config for edge-1 (frr)...\n");
}

TEST_F(Jq, EmptyDriftListReachesTheFilter) {
  service_.on("GET", OrgPath(kOrgID, "/drift/"), Reply{200, "[]"});
  RunResult r = run({"drift", "list", "--jq", "length"});
  EXPECT_EQ(r.status, 0) << r;
  // An empty list still reaches the filter as an array of length 0, with no notice for people in
  // its place.
  EXPECT_EQ(r.out, "0\n");
}

}  // namespace
}  // namespace orvane::testing

namespace orvane::api {
namespace {

// What jq makes of a JSON text: compact, keys in the text's order.
std::string jqCompactOf(const std::string& text) {
  jv parsed = jv_parse_sized(text.data(), static_cast<int>(text.size()));
  EXPECT_TRUE(jv_is_valid(parsed)) << text;
  // jv_dump_string consumes the parsed value, so only the dumped text is left to free, and that
  // only after its characters have been copied out.
  jv jqDumped = jv_dump_string(parsed, 0);
  std::string out = jv_string_value(jqDumped);
  jv_free(jqDumped);
  return out;
}

// Takes over the caller's reference to the value. jv_string_length_bytes consumes its argument
// too, so it gets a copy; without that the text would be released before the jv_free below.
std::string jqDumped(jv value) {
  jv text = jv_dump_string(value, 0);
  std::string out(jv_string_value(text), jv_string_length_bytes(jv_copy(text)));
  jv_free(text);
  return out;
}

template <typename T>
std::string jsonWritten(const T& value) {
  std::ostringstream out;
  output::JSON(out, value);
  return out.str();
}

template <typename T>
std::string jsonWrittenList(const RecordList<T>& list) {
  std::ostringstream out;
  output::WriteJsonList(out, list);
  return out.str();
}

// A list body as the service may send it, decoded both ways: whole records
// and packed.
template <typename T>
void expectJqSameAsWritten(const std::string& body) {
  // Both sides end up dumped by jq, so the writer's spacing does not matter while keys, their
  // order and values do. A failed ASSERT leaves only this helper, and the caller goes on with its
  // next body.
  List<T> records;
  ASSERT_TRUE(Decode(JsonText(body), records).ok()) << body;
  RecordList<T> packed;
  ASSERT_TRUE(DecodeList(Buffer(body), packed).ok()) << body;
  EXPECT_EQ(jqDumped(ListToJv(records)), jqCompactOf(jsonWritten(records))) << body;
  EXPECT_EQ(jqDumped(ListToJv(packed)), jqCompactOf(jsonWrittenList(packed))) << body;
  // The body "null" decodes to no list and "[]" to an empty one; neither has a first record to
  // compare.
  if (records && !records->empty()) {
    EXPECT_EQ(jqDumped(RecordToJv(records->front())), jqCompactOf(jsonWritten(records->front()))) << body;
  }
}

TEST(RecordsAsJqValues, EqualWhatTheJsonWriterWrites) {
  // The last body is an ordinary literal because \xff and \xfe must be real bytes that are not
  // valid UTF-8; in a raw literal they would be backslash text.
  const std::vector<std::string> routers = {
      "null",
      "[]",
      R"([{}])",
      R"([{"id":"r1","name":"Zürich 東京 😀","platform":"a\"b\\c\n\t\u0001\u001f<>&\u2028","is_active":true}])",
      R"([{"id":"r1","name":null,"management_ip":"2001:db8::1"},{"id":"bad \u00ff utf8","drift_mode":"x"}])",
      "[{\"name\":\"invalid \xff\xfe bytes\"}]",
  };
  for (const std::string& body : routers) expectJqSameAsWritten<Router>(body);
  expectJqSameAsWritten<Policy>(
      R"([{"id":"p1","ir_json":{"b":[1,-2.5,1e300,true,null,"x"],"a":{"z":{},"y":[]}}},{"id":"p2","ir_json":null},{"id":"p3"}])");
  // 4294967301 is 2^32 + 5, which 32 bits would cut to 5; 9007199254740991 is 2^53 - 1, still
  // exact in the double that jq keeps numbers in.
  expectJqSameAsWritten<Network>(
      R"([{"id":"n1","asn":4294967301,"max_prefixes_ipv4":-1,"peeringdb_id":0},{"asn":9007199254740991}])");
  expectJqSameAsWritten<Session>(R"([{"id":"s1","is_enabled":true,"description":""}])");
  expectJqSameAsWritten<PeeringRequest>(R"([{"id":"q1","requester_asn":64500,"notes":"line\r\nbreak"}])");
}

TEST(RecordsAsJqValues, SingleRecordsOfTheShowCommands) {
  ArtifactWithConfig artifact;
  artifact.ID = "a1";
  artifact.ConfigText = "router bgp 64500\n neighbor 192.0.2.1 \"x\"\n";
  EXPECT_EQ(jqDumped(RecordToJv(artifact)), jqCompactOf(jsonWritten(artifact)));
  Artifact plain;
  plain.ContentHash = "sha256:ab";
  EXPECT_EQ(jqDumped(RecordToJv(plain)), jqCompactOf(jsonWritten(plain)));
  // A JSON value that was never set must become jq's null, not an invalid jv.
  EXPECT_EQ(jqDumped(ValueToJv(AnyJson())), "null");
}

}  // namespace
}  // namespace orvane::api
