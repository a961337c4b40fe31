// The common case of a list batch, read without the general parser: what
// it reads, and everything it must leave to the general parser.

#include "cli/internal/api/plain_elements.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace orvane::api {
namespace {

constexpr std::array<std::string_view, 4> kTestKeys = {"id", "is_active", "asn", "detail"};
constexpr std::array<FieldKind, 4> kTestKinds = {FieldKind::Text, FieldKind::Flag, FieldKind::Integer,
                                                 FieldKind::Any};

// Writes down what it is given, an element a line.
class RecordingSink final : public PlainElementSink {
 public:
  std::string seen;

  void startElement() override { seen += "{"; }
  void text(size_t field, std::string_view value) override { note(field, "'" + std::string(value) + "'"); }
  void flag(size_t field, bool value) override { note(field, value ? "yes" : "no"); }
  void integer(size_t field, int64_t value) override { note(field, std::to_string(value)); }
  void noValue(size_t field) override { note(field, "none"); }
  bool endElement() override {
    seen += "}";
    return true;
  }

 private:
  void note(size_t field, const std::string& value) { seen += " " + std::string(kTestKeys[field]) + "=" + value; }
};

// Reads `batch` from a copy followed by bytes that end no string.
bool read(const std::string& batch, std::string& seen) {
  const std::string padded = batch + std::string(16, 'x');
  RecordingSink sink;
  const bool ok = ReadPlainElements(std::string_view(padded.data(), batch.size()), kTestKeys, kTestKinds, sink);
  seen = sink.seen;
  return ok;
}

TEST(PlainElements, ReadsFlatObjectsOfKnownKeys) {
  struct Case {
    std::string batch;
    std::string seen;
  };
  const Case cases[] = {
      {R"({"id":"r1","is_active":true,"asn":64512,"detail":null})", "{ id='r1' is_active=yes asn=64512 detail=none}"},
      {R"({"asn":-7,"id":""} , null,{ } )", "{ asn=-7 id=''}{}{}"},
      {R"( {"is_active" : false , "id" : "a b,c]}"} )", "{ is_active=no id='a b,c]}'}"},
      // Null leaves a field as it is; a later duplicate is given again.
      {R"({"id":null,"asn":0,"asn":123456789012345678})", "{ asn=0 asn=123456789012345678}"},
      {R"({"detail":null,"is_active":null})", "{ detail=none}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    std::string seen;
    EXPECT_TRUE(read(c.batch, seen));
    EXPECT_EQ(seen, c.seen);
  }
}

TEST(PlainElements, LeavesEverythingElseToTheParser) {
  const std::string batches[] = {
      "",
      " ",
      R"({"id":"a"},)",
      R"(,{"id":"a"})",
      R"({"id":"a"} {"id":"b"})",
      R"({"id":"a"}x)",
      R"({"ID":"a"})",                // another letter case
      R"({"name":"a"})",              // an unknown key
      R"({"id":"a","id2":"b"})",
      R"({"id":{"a":1}})",            // containers
      R"({"id":["a"]})",
      R"([])",
      R"("text")",
      R"(17)",
      R"(true)",
      R"(nul)",
      R"(nullx)",
      R"({"id":5})",                  // the wrong type
      R"({"is_active":"true"})",
      R"({"is_active":tru})",
      R"({"is_active":truex})",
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
      R"({"id":"a")",
      R"({"id":"a)",
      R"({"id)",
      R"({"id":"a"}})",
  };
  for (const std::string& batch : batches) {
    SCOPED_TRACE(batch);
    std::string seen;
    EXPECT_FALSE(read(batch, seen));
  }
}

TEST(PlainElements, StopsWhenAnElementCannotBeKept) {
  class Refusing final : public PlainElementSink {
   public:
    int ended = 0;
    void startElement() override {}
    void text(size_t, std::string_view) override {}
    void flag(size_t, bool) override {}
    void integer(size_t, int64_t) override {}
    void noValue(size_t) override {}
    bool endElement() override { return ++ended < 2; }
  } sink;
  const std::string batch = R"({"id":"a"},{"id":"b"},{"id":"c"})" + std::string(16, ' ');
  EXPECT_FALSE(ReadPlainElements(std::string_view(batch.data(), batch.size() - 16), kTestKeys, kTestKinds, sink));
  EXPECT_EQ(sink.ended, 2);
}

}  // namespace
}  // namespace orvane::api
