// The fast path of --jq against libjq itself: for every expression that the
// fast path takes, on every input, it must write exactly what libjq
// writes, or give way where libjq fails.
#include <gtest/gtest.h>

extern "C" {
#include <jq.h>
}

#include <optional>
#include <string>
#include <vector>

#include "cli/internal/api/jv_records.h"
#include "cli/internal/cmd/json_sink.h"
#include "cli/internal/output/jq_path.h"

extern "C" {
void __lsan_disable() __attribute__((weak));
void __lsan_enable() __attribute__((weak));
}

namespace orvane::output {
namespace {

// What libjq writes for `expression` on `input` (taken), or nullopt when it
// fails there.
class LibJq {
 public:
  explicit LibJq(const std::string& expression) : jq_(jq_init()) {
    compiled_ = jq_compile(jq_, expression.c_str()) != 0;
  }
  ~LibJq() { jq_teardown(&jq_); }
  LibJq(const LibJq&) = delete;
  LibJq& operator=(const LibJq&) = delete;

  bool compiled() const { return compiled_; }

  std::optional<std::string> run(jv input) {
    std::string out;
    jq_start(jq_, input, 0);
    for (jv result = jq_next(jq_);; result = jq_next(jq_)) {
      if (jv_is_valid(result)) {
        AppendResult(out, result);
        continue;
      }
      const bool failed = jv_invalid_has_msg(jv_copy(result));
      jv_free(result);
      if (failed) return std::nullopt;
      return out;
    }
  }

 private:
  jq_state* jq_;
  bool compiled_ = false;
};

jv parsedJson(const std::string& text) {
  jv value = jv_parse_sized(text.data(), static_cast<int>(text.size()));
  EXPECT_TRUE(jv_is_valid(value)) << text;
  return value;
}

// What libjq writes for `expression` on the JSON text `input`, as the
// reference. libjq 1.6 keeps some values of the input after an error (the
// backtracking points still open are not freed by the next jq_start, and
// running on to the end fails an assertion), so the leak check passes over
// what this run allocates; the fast path's runs stay checked.
std::optional<std::string> referenceRun(LibJq& libjq, const std::string& input) {
  // The test code is compiled once for both builds: the leak checker's
  // switches are there only when the sanitized build links its run-time.
  if (__lsan_disable != nullptr) __lsan_disable();
  std::optional<std::string> written = libjq.run(parsedJson(input));
  if (__lsan_enable != nullptr) __lsan_enable();
  return written;
}

const std::vector<std::string> kFastPaths = {
    ".", " .\n", ".name", ".[]", ".[].name", "\t.[].name ", ".a.b", ".a.b[]", ".a.b[].c", ".[][]", ".a[][]",
    ".[].name.x", ".if", ".and", ".__loc__", "._x1", ".a1", ".A_b", ".[].is_active", ".[].ir_json.b[]",
    ".[].missing",
};

const std::vector<std::string> kFastPathInputs = {
    "null",
    "[]",
    "{}",
    "\"text\"",
    "1",
    R"([1,"a",null,true,[2],{"name":"n"}])",
    R"({"a":{"b":[1,2,{"c":"x"},{"c":null},{}]},"if":3,"and":[],"_x1":null,"a1":{"A_b":-0},"__loc__":"l"})",
    R"([{"name":"a\u0000b\n\"c\""},{"name":"Zürich \ud83d\ude00 \u2028"},{"name":null},{"other":1},{"name":[1,{"k":"v"}]},{"name":{"x":"y"}}])",
    R"([1e1000,-1e1000,-0,0.1,1e17,100000000000000000000,1.5e-7,9007199254740993,123456789012,3.0])",
    R"({"a":[[1,2],[3],[]],"name":{"x":[]}})",
    R"([[1,[2]],[["x"]],[]])",
    R"([{"name":"r","is_active":false,"ir_json":{"b":[{"z":1},"s",2.50]}},{"name":"s","ir_json":{"b":null}}])",
};

TEST(JqFastPath, WritesWhatLibjqWritesOrGivesWay) {
  // Where the fast path gives way, libjq must fail.
  for (const std::string& expression : kFastPaths) {
    const std::optional<JqPath> path = ParsePath(expression);
    ASSERT_TRUE(path.has_value()) << expression;
    LibJq libjq(expression);
    ASSERT_TRUE(libjq.compiled()) << expression;
    for (const std::string& input : kFastPathInputs) {
      const std::optional<std::string> expected = referenceRun(libjq, input);
      std::string out;
      if (RunPath(*path, JqWholeInput([&] { return parsedJson(input); }), out)) {
        EXPECT_EQ(std::optional<std::string>(out), expected) << expression << " on " << input;
      } else {
        EXPECT_EQ(expected, std::nullopt) << expression << " on " << input << " gave way";
      }
    }
  }
}

TEST(JqFastPath, TakesOnlyPlainPaths) {
  for (const char* expression : {"", " ", "..", ".a?", ".[0]", ".[\"a\"]", ".\"a\"", ".a | .b", "[]", ". a",
                                 ".a .b", ".1", ".a,.b", ".a[ ]", ".a#c", "$__loc__", ".a.[]", ".[].[]", ".[]?", "[].a",
                                 ".a\r", "name", ".é", "-.a"}) {
    EXPECT_FALSE(ParsePath(expression).has_value()) << expression;
  }
  const std::optional<JqPath> path = ParsePath(" .a[].b[][] ");
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->size(), 5u);
  EXPECT_EQ((*path)[0].key, "a");
  EXPECT_TRUE((*path)[1].iterate && (*path)[3].iterate && (*path)[4].iterate);
  EXPECT_EQ((*path)[2].key, "b");
}

// Record lists go element by element, with only the member that the path
// takes made: the same lines as libjq on the whole list.
template <typename T>
void expectListPathAsLibjq(const std::string& expression, LibJq& libjq, const std::string& body) {
  api::List<T> records;
  ASSERT_TRUE(api::Decode(api::JsonText(body), records).ok()) << body;
  api::RecordList<T> packed;
  ASSERT_TRUE(api::DecodeList(api::Buffer(body), packed).ok()) << body;
  const std::optional<std::string> expected = libjq.run(api::ListToJv(records));
  const JqPath path = *ParsePath(expression);
  std::string whole, packedOut;
  const bool ranWhole = RunPath(path, cmd::JqListInput<api::List<T>>(records), whole);
  const bool ranPacked = RunPath(path, cmd::JqListInput<api::RecordList<T>>(packed), packedOut);
  EXPECT_EQ(ranWhole, ranPacked) << expression << " on " << body;
  if (ranWhole) {
    EXPECT_EQ(std::optional<std::string>(whole), expected) << expression << " on " << body;
    EXPECT_EQ(packedOut, whole) << expression << " on " << body;
  } else {
    EXPECT_EQ(expected, std::nullopt) << expression << " on " << body << " gave way";
  }
}

TEST(JqFastPath, RecordListsElementByElement) {
  for (const std::string& expression : kFastPaths) {
    LibJq libjq(expression);
    expectListPathAsLibjq<api::Router>(expression, libjq, "null");
    expectListPathAsLibjq<api::Router>(expression, libjq, "[]");
    expectListPathAsLibjq<api::Router>(
        expression, libjq,
        R"([{"id":"r1","name":"Zürich 東京 😀","platform":"a\"b\\c\n\t\u0001","is_active":true},)"
        "{\"name\":\"invalid \xff\xfe bytes\",\"extra\":{\"x\":1}},{}]");
    expectListPathAsLibjq<api::Policy>(
        expression, libjq,
        R"([{"id":"p1","ir_json":{"b":[1,-2.5,1e300,true,null,"x"],"a":{}}},{"id":"p2","ir_json":null},{"id":"p3"}])");
    expectListPathAsLibjq<api::Network>(expression, libjq,
                                        R"([{"id":"n1","name":"x","asn":4294967301},{"asn":9007199254740993}])");
  }
}

}  // namespace
}  // namespace orvane::output
