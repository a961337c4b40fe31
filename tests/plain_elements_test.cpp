// The common case of a list body, read without the general parser: what it
// reads, where it stops, and everything it leaves to the general parser.

#include "cli/internal/api/plain_elements.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "cli/internal/api/record_list.h"
#include "support/varied_routers.h"

namespace orvane::api {
namespace {

using Stop = PlainProgress::Stop;
using base::ByteClassifier;
using base::ClassifierRuns;

// Keys of 13 bytes and more: with its quotes and colon, the longest that
// is matched 16 bytes at once, and one longer.
constexpr std::array<std::string_view, 6> kTestKeys = {"id",     "is_active",     "asn",
                                                       "detail", "thirteen_char", "fourteen_chars"};
constexpr std::array<FieldKind, 6> kTestKinds = {FieldKind::Text, FieldKind::Flag, FieldKind::Integer,
                                                 FieldKind::Any,  FieldKind::Text, FieldKind::Text};

// Keys that each fit 16 bytes with their quotes and colon: an element
// with all of them, in this order, is read the shortest way.
constexpr std::array<std::string_view, 4> kOrderKeys = {"id", "is_active", "asn", "detail"};
constexpr std::array<FieldKind, 4> kOrderKinds = {FieldKind::Text, FieldKind::Flag, FieldKind::Integer,
                                                  FieldKind::Any};

// Writes down what it is given.
class RecordingSink {
 public:
  std::string seen;
  int keep = 1 << 30;  // elements it keeps before it refuses one

  // Forgets what it was given of an element that did not end.
  void startElement() {
    if (open_) seen.resize(elementStart_);
    open_ = true;
    elementStart_ = seen.size();
    seen += "{";
  }
  void text(size_t field, std::string_view value) { note(field, "'" + std::string(value) + "'"); }
  void flag(size_t field, bool value) { note(field, value ? "yes" : "no"); }
  void integer(size_t field, int64_t value) { note(field, std::to_string(value)); }
  void noValue(size_t field) { note(field, "none"); }
  bool endElement(uint64_t /*careful*/) {
    open_ = false;
    seen += "}";
    return keep-- > 0;
  }

 private:
  void note(size_t field, const std::string& value) { seen += " " + std::string(kTestKeys[field]) + "=" + value; }

  bool open_ = false;
  size_t elementStart_ = 0;
};

struct Read {
  PlainProgress progress;
  std::string seen;
};

// Reads the first `size` bytes of the array `body` from its "[" on, from a
// copy of all of it followed by bytes that end no string: what lies past
// the part read is there but must not count.
template <const auto& Keys = kTestKeys, const auto& Kinds = kTestKinds>
Read readPart(const std::string& body, size_t size, size_t budget = 1 << 20, int keep = 1 << 30) {
  const std::string padded = body + std::string(64, 'x');
  RecordingSink sink;
  sink.keep = keep;
  const PlainProgress got = ReadPlainElements<Keys, Kinds>(std::string_view(padded.data(), size), 0, budget, sink);
  return {got, sink.seen};
}

Read read(const std::string& body, size_t budget = 1 << 20, int keep = 1 << 30) {
  return readPart(body, body.size(), budget, keep);
}

TEST(PlainElements, ReadsFlatObjectsOfKnownKeys) {
  struct Case {
    std::string body;
    std::string seen;
  };
  const Case cases[] = {
      {R"([{"id":"r1","is_active":true,"asn":64512,"detail":null}])", "{ id='r1' is_active=yes asn=64512 detail=none}"},
      {R"([{"asn":-7,"id":""} , null,{ } ])", "{ asn=-7 id=''}{}{}"},
      {"[\n {\"is_active\" : false ,\t\"id\" : \"a b,c]}\"}\r\n]", "{ is_active=no id='a b,c]}'}"},
      // Null leaves a field as it is; a later duplicate is given again.
      {R"([{"id":null,"asn":0,"asn":123456789012345678}])", "{ asn=0 asn=123456789012345678}"},
      {R"([{"detail":null,"is_active":null}])", "{ detail=none}"},
      {R"([{"thirteen_char":"t","fourteen_chars":"f"},{"fourteen_chars" :"g", "thirteen_char" : "u"}])",
       "{ thirteen_char='t' fourteen_chars='f'}{ fourteen_chars='g' thirteen_char='u'}"},
      // Keys in another letter case find their field, as the parser finds
      // it; members of unknown keys are passed over, whatever they hold.
      {R"([{"ID":"a","Is_Active":true}])", "{ id='a' is_active=yes}"},
      {R"([{"name":"a"},{"id":"a","id2":"b"},{"thirteen_chars":"a","thirteen_cha":"b"}])", "{}{ id='a'}{}"},
      {R"([{"x":{"a":[1,-0,2.5e-3,{"b":null}],"c":"]}"},"id":"a","y":[] , "z" : { } ,"w":true}])", "{ id='a'}"},
      {R"([{"x":"<&> \" caf\u00e9","id":"a"}])", "{ id='a'}"},
      {R"([{"x":1E+99,"y":-12345678901234567890.5,"z":false}])", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Read r = read(c.body);
    EXPECT_EQ(r.progress.stop, Stop::End);
    EXPECT_EQ(r.progress.next, c.body.rfind(']'));
    EXPECT_EQ(r.progress.careful, 0u);
    EXPECT_EQ(r.seen, c.seen);
  }
}

// Escapes are decoded; texts outside ASCII are taken as they are once they
// are UTF-8. Both, and markup, are noted as needing care when shown; what
// members of unknown keys hold is not shown and is not noted.
TEST(PlainElements, DecodesEscapesAndNotesTextsThatNeedCare) {
  struct Case {
    std::string body;
    std::string seen;
    bool careful;
  };
  const Case cases[] = {
      {R"([{"id":"a<b"}])", "{ id='a<b'}", true},
      {R"([{"id":"&"},{"id":">"}])", "{ id='&'}{ id='>'}", true},
      {R"([{"id":"a\"b\\c\/d\b\f\n\r\t"}])", "{ id='a\"b\\c/d\b\f\n\r\t'}", true},
      {R"([{"id":"a\u0041\u00e9\u4E1C\ud83c\udf10\u0000z"}])",
       std::string("{ id='aA\xC3\xA9\xE4\xB8\x9C\xF0\x9F\x8C\x90") + '\0' + "z'}", true},
      {"[{\"id\":\"caf\xC3\xA9 \xE6\x9D\xB1\xF0\x9F\x8C\x90\"}]", "{ id='caf\xC3\xA9 \xE6\x9D\xB1\xF0\x9F\x8C\x90'}",
       true},
      {"[{\"id\":\"del\x7F\"}]", "{ id='del\x7F'}", true},
      // Escaped texts longer than a block, and two in one element.
      {"[{\"id\":\"" + std::string(100, 'a') + R"(\"","thirteen_char":"\u00e9"}])",
       "{ id='" + std::string(100, 'a') + "\"' thirteen_char='\xC3\xA9'}", true},
      {R"([{"i\u0064":"a"}])", "{ id='a'}", false},
      {R"([{"id":"x"},{"<id>":"x","x":"caf\u00e9 <"}])", "{ id='x'}{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Read r = read(c.body);
    EXPECT_EQ(r.progress.stop, Stop::End);
    EXPECT_EQ(r.progress.careful != 0, c.careful);
    EXPECT_EQ(r.seen, c.seen);
  }
}

// Where the text ends within an element, or right after one, the reader
// waits at the element's start; whole elements before it are kept.
TEST(PlainElements, WaitsForWhatHasNotArrived) {
  const std::string body =
      R"([{"id":"a","is_active":true,"asn":-12,"detail":null,"thirteen_char":"t","fourteen_chars":"f"} ,)"
      R"( {"id":"b"}])";
  const size_t second = body.find(',', body.find('}'));
  for (size_t size = 1; size < body.size(); ++size) {
    SCOPED_TRACE(body.substr(0, size));
    for (const Read& r : {read(body.substr(0, size)), readPart(body, size)}) {
      EXPECT_EQ(r.progress.stop, Stop::Wait);
      EXPECT_EQ(r.progress.next, size > second ? second : 0);
    }
  }
}

TEST(PlainElements, StopsAfterItsBudget) {
  const std::string body = R"([{"id":"a"},{"id":"b"},{"id":"c"}])";
  const Read r = read(body, 15);
  EXPECT_EQ(r.progress.stop, Stop::Budget);
  EXPECT_EQ(r.progress.next, body.find(",{\"id\":\"c"));
  EXPECT_EQ(r.seen, "{ id='a'}{ id='b'}");
}

TEST(PlainElements, StopsAtAnElementItCannotKeep) {
  const std::string body = R"([{"id":"a"},{"id":"b"},{"id":"c"}])";
  const Read r = read(body, 1 << 20, 1);
  EXPECT_EQ(r.progress.stop, Stop::Other);
  EXPECT_EQ(r.progress.next, body.find(','));
}

TEST(PlainElements, LeavesEverythingElseToTheParser) {
  const std::string elements[] = {
      R"(,{"id":"a"})",
      R"({"id":"a"} {"id":"b"})",
      R"({"id":"a"}x)",
      R"({"id":{"a":1}})",            // containers
      R"({"id":["a"]})",
      R"([])",
      R"("text")",
      R"(17)",
      R"(true)",
      R"(nul])",
      R"(nullx)",
      // Escapes that JSON has not, lone surrogates, bytes outside UTF-8,
      // control bytes.
      R"({"id":"a\x"})",
      R"({"id":"a\u00g0"})",
      R"({"id":"\ud800"})",
      R"({"id":"\ud800\u0041"})",
      R"({"id":"\udc00\ud800"})",
      "{\"id\":\"bad \xFF\"}",
      "{\"id\":\"\xC3(\"}",
      "{\"id\":\"\xC0\xAF\"}",
      "{\"id\":\"\xED\xA0\x80\"}",
      "{\"id\":\"\xF4\x90\x80\x80\"}",
      "{\"id\":\"tab\there\"}",
      // Escaped texts of an element that take more room than is kept.
      R"({"id":")" + std::string(kPlainUnescapedBytes, 'a') + R"(\n"})",
      // Members of unknown keys that are not well formed, or may lie outside
      // what the parser takes, or are nested too deeply.
      R"({"x":01})",
      R"({"x":1.})",
      R"({"x":.5})",
      R"({"x":1e})",
      R"({"x":1e400})",
      R"({"x":+1})",
      R"({"x":)" + std::string(101, '1') + "}",
      R"({"x":tru})",
      R"({"x":[1,]})",
      R"({"x":{"a"}})",
      R"({"x":{"a":1,}})",
      R"({"x":{1:1}})",
      R"({"x":"a\x"})",
      R"({"x"})",
      R"({"x":)" + std::string(kPlainSkipDepth + 1, '[') + std::string(kPlainSkipDepth + 1, ']') + "}",
      R"({"id":5})",                  // the wrong type
      R"({"is_active":"true"})",
      R"({"is_active":tru})",
      R"({"is_active":truex})",
      R"({"is_active":fals})",
      R"({"asn":"1"})",
      R"({"asn":1.5})",
      R"({"asn":1e3})",
      R"({"asn":1E3})",
      R"({"asn":01})",
      R"({"asn":-0})",
      R"({"asn":-})",
      R"({"asn":-a})",
      R"({"asn":1234567890123456789})",  // 19 digits: the parser checks the range
      R"({"asn":12a})",
      R"({"detail":"x"})",            // free-form values
      R"({"detail":1})",
      R"({"id":"a",})",
      R"({,"id":"a"})",
      R"({"id" "a"})",
      R"({"id":})",
      R"({"id":"a"}})",
  };
  for (const std::string& element : elements) {
    const std::string body = R"([{"id":"first"},)" + element + "]";
    SCOPED_TRACE(body);
    const Read r = read(body);
    EXPECT_EQ(r.progress.stop, Stop::Other);
    EXPECT_EQ(r.progress.next, body.find(",", 1));
    EXPECT_EQ(r.seen.substr(0, 12), "{ id='first'");
  }
}

}  // namespace
}  // namespace orvane::api

namespace orvane::api {
namespace {

Read readInOrder(const std::string& body) { return readPart<kOrderKeys, kOrderKinds>(body, body.size()); }

TEST(PlainElements, ReadsElementsInFieldOrderAndAllOthersAlike) {
  struct Case {
    std::string body;
    std::string seen;
    bool careful;
  };
  const Case cases[] = {
      {R"([{"id":"a","is_active":true,"asn":7,"detail":null},{"id":"<b>","is_active":false,"asn":-1,"detail":null}])",
       "{ id='a' is_active=yes asn=7 detail=none}{ id='<b>' is_active=no asn=-1 detail=none}", true},
      // Out of order, short of a field, with white space, null or a
      // duplicate: the same values as any reading gives.
      {R"([{"is_active":true,"id":"a","asn":7,"detail":null},{"id":"a","is_active":true,"asn":7}])",
       "{ is_active=yes id='a' asn=7 detail=none}{ id='a' is_active=yes asn=7}", false},
      {R"([{"id":"a&","is_active":true,"asn":7,"detail":null ,"id":"b"},{"id":null,"is_active":true,"asn":7,"detail":null}])",
       "{ id='a&' is_active=yes asn=7 detail=none id='b'}{ is_active=yes asn=7 detail=none}", true},
      {R"([{"id":"a","is_active":true,"asn":7, "detail":null}])", "{ id='a' is_active=yes asn=7 detail=none}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Read r = readInOrder(c.body);
    EXPECT_EQ(r.progress.stop, Stop::End);
    EXPECT_EQ(r.progress.careful != 0, c.careful);
    EXPECT_EQ(r.seen, c.seen);
  }
  // What the member-by-member reading leaves to the parser, this leaves too.
  for (const std::string element : {R"({"id":"a\ud800","is_active":true,"asn":7,"detail":null})",
                                    R"({"id":"a","is_active":tru,"asn":7,"detail":null})",
                                    R"({"id":"a","is_active":true,"asn":7.5,"detail":null})",
                                    R"({"id":"a","is_active":true,"asn":7,"detail":{}})",
                                    R"({"id":"a","is_active":true,"asn":7,"detail":null,})",
                                    R"({"id":"a","is_active":true,"asn":7,"detail":null}x)"}) {
    const std::string body = R"([{"id":"first"},)" + element + "]";
    SCOPED_TRACE(body);
    const Read r = readInOrder(body);
    EXPECT_EQ(r.progress.stop, Stop::Other);
    EXPECT_EQ(r.progress.next, body.find(",", 1));
    EXPECT_EQ(r.progress.careful, 0u);
  }
}

// Cut anywhere, an element in field order is waited for from its start,
// whatever lies past the cut.
TEST(PlainElements, WaitsForElementsInFieldOrder) {
  const std::string element = R"({"id":")" + std::string(100, 'i') + R"(","is_active":false,"asn":12,"detail":null})";
  const std::string body = "[" + element + "," + element + "]";
  const size_t second = element.size() + 1;
  for (size_t size = 1; size < body.size(); ++size) {
    SCOPED_TRACE(size);
    for (const Read& r : {readInOrder(body.substr(0, size)), readPart<kOrderKeys, kOrderKinds>(body, size)}) {
      EXPECT_EQ(r.progress.stop, Stop::Wait);
      EXPECT_EQ(r.progress.next, size > second ? second : 0);
    }
  }
}

// Every way of finding the bytes that stop a plain string finds the same
// ones: every byte value, at every place in a block.
TEST(PlainElements, StopMasksAgreeOnEveryByte) {
  std::string bytes(256 * 64, 'a');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 3 == 0) bytes[i] = static_cast<char>(i / 64);
    if (i % 7 == 0) bytes[i] = static_cast<char>(i % 256);
  }
  const size_t blocks = bytes.size() / 64;
  std::vector<uint64_t> expected(blocks);
  base::StopMaskerFor(ByteClassifier::Bytes)(bytes.data(), blocks, expected.data());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const bool stop = c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c < 0x20 || c >= 0x7F;
    ASSERT_EQ((expected[i / 64] >> (i % 64)) & 1, stop ? 1u : 0u) << i;
  }
  for (ByteClassifier classifier : {ByteClassifier::Sse2, ByteClassifier::Avx2}) {
    if (!ClassifierRuns(classifier)) continue;
    std::vector<uint64_t> got(blocks);
    base::StopMaskerFor(classifier)(bytes.data(), blocks, got.data());
    EXPECT_EQ(got, expected) << static_cast<int>(classifier);
  }
}

}  // namespace
}  // namespace orvane::api

namespace orvane::api {
namespace {

// Counts the elements it is given.
struct CountingSink {
  size_t elements = 0;
  void startElement() {}
  void text(size_t, std::string_view) {}
  void flag(size_t, bool) {}
  void integer(size_t, int64_t) {}
  void noValue(size_t) {}
  bool endElement(uint64_t /*careful*/) {
    ++elements;
    return true;
  }
};

// Router lists with the variety of a real inventory (texts outside ASCII,
// escapes, unknown members, other orders, null texts) are read to their
// end without the parser.
TEST(PlainElements, ReadsVariedRouterListsToTheirEnd) {
  for (const uint32_t seed : {1u, 2u}) {
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<uint32_t>(random() % n); };
    const std::string body = testing::VariedRouterList(pick, 5000);
    const std::string padded = body + std::string(64, 'x');
    CountingSink sink;
    const PlainProgress got = ReadPlainElements<kFieldKeys<Router>, kFieldKinds<Router>>(
        std::string_view(padded.data(), body.size()), 0, body.size(), sink);
    EXPECT_EQ(got.stop, Stop::End) << body.substr(got.next, 400);
    EXPECT_EQ(got.next, body.size() - 1);
    EXPECT_EQ(sink.elements, 5000u);
    // Names outside ASCII or with escapes, and no other field.
    EXPECT_EQ(got.careful, uint64_t{1} << 3);
  }
}

}  // namespace
}  // namespace orvane::api
