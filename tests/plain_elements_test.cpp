// The common case of a list body, read without the general parser: what it
// reads, where it stops, and everything it leaves to the general parser.

#include "cli/internal/api/plain_elements.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace orvane::api {
namespace {

using Stop = PlainProgress::Stop;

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
  bool endElement() {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Read r = read(c.body);
    EXPECT_EQ(r.progress.stop, Stop::End);
    EXPECT_EQ(r.progress.next, c.body.rfind(']'));
    EXPECT_FALSE(r.progress.markup);
    EXPECT_EQ(r.seen, c.seen);
  }
}

TEST(PlainElements, NotesMarkupInTextsAndKeys) {
  EXPECT_TRUE(read(R"([{"id":"a<b"}])").progress.markup);
  EXPECT_TRUE(read(R"([{"id":"&"},{"id":">"}])").progress.markup);
  const Read unknown = read(R"([{"id":"x"},{"<id>":"x"}])");
  EXPECT_EQ(unknown.progress.stop, Stop::Other);
  EXPECT_TRUE(unknown.progress.markup);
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
      R"({"ID":"a"})",                // another letter case
      R"({"name":"a"})",              // an unknown key
      R"({"id":"a","id2":"b"})",
      R"({"thirteen_chars":"a"})",
      R"({"thirteen_cha":"a"})",
      R"({"id":{"a":1}})",            // containers
      R"({"id":["a"]})",
      R"([])",
      R"("text")",
      R"(17)",
      R"(true)",
      R"(nul])",
      R"(nullx)",
      R"({"id":"a\"b"})",             // escapes, bytes outside printable ASCII
      R"({"id":"a\u0041"})",
      "{\"id\":\"caf\xC3\xA9\"}",
      "{\"id\":\"tab\there\"}",
      "{\"id\":\"del\x7F\"}",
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
    bool markup;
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
    EXPECT_EQ(r.progress.markup, c.markup);
    EXPECT_EQ(r.seen, c.seen);
  }
  // What the member-by-member reading leaves to the parser, this leaves too.
  for (const std::string element : {R"({"id":"a\"b","is_active":true,"asn":7,"detail":null})",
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
    EXPECT_FALSE(r.progress.markup);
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
  PlainStopMaskerFor(ByteClassifier::Bytes)(bytes.data(), blocks, expected.data());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const bool stop = c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c < 0x20 || c >= 0x7F;
    ASSERT_EQ((expected[i / 64] >> (i % 64)) & 1, stop ? 1u : 0u) << i;
  }
  for (ByteClassifier classifier : {ByteClassifier::Sse2, ByteClassifier::Avx2}) {
    if (!ClassifierRuns(classifier)) continue;
    std::vector<uint64_t> got(blocks);
    PlainStopMaskerFor(classifier)(bytes.data(), blocks, got.data());
    EXPECT_EQ(got, expected) << static_cast<int>(classifier);
  }
}

}  // namespace
}  // namespace orvane::api
