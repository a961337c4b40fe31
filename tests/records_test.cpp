// Decoding of service responses into records and their JSON form.

#include "cli/internal/api/records.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/api/element_cuts.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/json/tree.h"
#include "cli/internal/output/json.h"
#include "cli/internal/output/list_json.h"
#include "support/varied_routers.h"

namespace orvane::api {
namespace {

// Returns the text straight from the writer without a call to finish(), so the expected texts
// below end right at the closing brace or bracket. The helpers that compare against WriteJsonList
// call finish() first; keep the two apart when adding an expectation.
template <typename T>
std::string jsonOf(const T& v) {
  json::JsonWriter w;
  output::WriteJsonValue(w, v);
  return w.text();
}

// ---- Records: keys, duplicates, nulls, syntax ----

struct RouterCase {
  std::string name;
  std::string body;
  std::string error;  // substring of the expected error; empty: success
  // Compared only when `error` is empty; a failing case leaves both empty.
  std::string id, routerName;
  bool active = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RouterCase. A failing parameter is then reported by its case name.
void PrintTo(const RouterCase& c, std::ostream* os) { *os << c.name; }

// An empty error is what marks a case as a success. The defaults are checked as well: a case that
// gives only an id also demands that the name stayed empty and the flag false.
RouterCase Decodes(std::string name, std::string body, std::string id, std::string routerName = "",
                   bool active = false) {
  return {std::move(name), std::move(body), "", std::move(id), std::move(routerName), active};
}

// `error` must not be empty here, or the test would take the case for one that has to decode.
RouterCase Fails(std::string name, std::string body, std::string error) {
  return {std::move(name), std::move(body), std::move(error), "", "", false};
}

class DecodeRouter : public ::testing::TestWithParam<RouterCase> {};

// The body in a buffer with its padding after it, which the decoder reads
// in place instead of copying.
Buffer withSlack(const std::string& body) { return Buffer(body); }

// Each body is decoded twice, from a plain view and from a padded buffer, so that both ways of
// reading must give the same record or the same error.
TEST_P(DecodeRouter, DecodesOrFails) {
  const RouterCase& c = GetParam();
  // Held in a local so that its bytes last through both passes of the loop below.
  const Buffer slack = withSlack(c.body);
  for (const JsonText body : {JsonText(std::string_view(c.body)), JsonText(slack)}) {
    // Room beyond the text is what sets the padded buffer apart, so the trace names the form that
    // failed.
    SCOPED_TRACE(body.capacity() > body.text().size() ? "read in place" : "copied");
    // A new record for each pass, since values left by the first pass could hide members the
    // second one missed.
    Router r;
    base::Status st = Decode(body, r);
    if (!c.error.empty()) {
      ASSERT_FALSE(st.ok()) << "decoded " << c.body;
      EXPECT_NE(st.error().text().find(c.error), std::string::npos) << st.error().text();
      // Goes on to the other form of the body; a return would leave the padded one untested for
      // failing cases.
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(r.ID, c.id);
    EXPECT_EQ(r.Name, c.routerName);
    EXPECT_EQ(r.IsActive, c.active);
  }
}

// Names match without regard to case and members are applied in order, so {"id":"b","ID":"a"} ends
// with "a". A later null is no such overwrite: text and flag keep what they had. Unknown members
// are skipped without a range check, as with 18446744073709551616, yet their syntax still counts,
// as with 01. The last argument turns the case name into the test name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRouter,
    ::testing::Values(
        Decodes("ExactKeys", R"({"id":"r1","name":"edge","is_active":true})", "r1", "edge", true),
        Decodes("KeysIgnoreCase", R"({"ID":"r1","Name":"edge","IS_Active":true})", "r1", "edge", true),
        Decodes("EscapedKey", R"({"\u0069d":"r1"})", "r1"),
        Decodes("EscapesInTexts", R"({"id":"a\"b","name":"\u00e9dge\\"})", "a\"b", "\xC3\xA9" "dge\\"),
        Decodes("TextsWithSpaceAround", "{\"id\" : \"r1\" ,\"name\":\n\"edge\"\n}", "r1", "edge"),
        Decodes("LaterDuplicateWins", R"({"id":"b","ID":"a","name":"x","name":"y"})", "a", "y"),
        Decodes(
            "UnknownMembersSkipped",
            R"({"id":"r1","extra":{"deep":[1,-2.5e3,{"x":null}],"t":true},"tags":[],"n":18446744073709551616})",
            "r1"),
        Decodes("NullsLeaveEmpty", R"({"id":null,"name":null,"is_active":null})", ""),
        Decodes("LaterNullKeepsValue", R"({"id":"r1","is_active":true,"ID":null,"is_active":null})", "r1", "",
                true),
        Decodes("SurroundingWhiteSpace", " \r\n\t{\"id\":\"r1\"}\n ", "r1"),
        Decodes("TopLevelNull", " null\n", ""),
        Fails("NumberForText", R"({"id":5})",
              "cannot unmarshal number 5 into field Router.id of type string"),
        Fails("NumberForBool", R"({"is_active":1})",
              "cannot unmarshal number 1 into field Router.is_active of type bool"),
        Fails("StringForBool", R"({"is_active":"true"})",
              "cannot unmarshal string into field Router.is_active of type bool"),
        Fails("ObjectForText", R"({"Name":{}})", "cannot unmarshal object into field Router.name"),
        Fails("ArrayForRecord", R"([{"id":"r1"}])", "cannot unmarshal array into value of type Router"),
        Fails("TrailingText", R"({"id":"r1"} x)", "invalid JSON"),
        Fails("TrailingValue", R"({"id":"r1"}{})", "invalid JSON"),
        Fails("TrailingBrace", R"({"id":"r1"}})", "invalid JSON"),
        Fails("TrailingAfterNull", "null null", "invalid JSON"), Fails("OnlyLineBreak", "\n", "invalid JSON"),
        Fails("Unclosed", R"({"id":"r1")", "invalid JSON"),
        Fails("TrailingComma", R"({"id":"r1",})", "invalid JSON"),
        Fails("BadLiteral", R"({"is_active":tru})", "invalid JSON"),
        Fails("BadNullLiteral", R"({"id":nul})", "invalid JSON"),
        Fails("MalformedUnknownArray", R"({"extra":[1,2 3]})", "invalid JSON"),
        Fails("MalformedUnknownObject", R"({"extra":{"a":}})", "invalid JSON"),
        Fails("MalformedUnknownNumber", R"({"extra":01})", "invalid JSON")),
    [](const auto& param) { return param.param.name; });

// ---- Integers ----

struct IntCase {
  std::string name;
  std::string literal;
  // Whether the literal must decode; `value` is compared only then.
  bool ok;
  int64_t value = 0;
};

// Shows the literal itself, which tells more in a failure report than the case name.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.literal; }

class DecodeInt64 : public ::testing::TestWithParam<IntCase> {};

// The literal is pasted unquoted into the body as the value of asn, so a case can hold any JSON
// token, including a quoted string or a malformed number.
TEST_P(DecodeInt64, AcceptsOnlyWholeNumbersInRange) {
  const IntCase& c = GetParam();
  Network n;
  base::Status st = Decode(R"({"asn":)" + c.literal + "}", n);
  // The error text is read only when decoding failed, as a successful status has none to show.
  ASSERT_EQ(st.ok(), c.ok) << c.literal << (st.ok() ? "" : ": " + st.error().text());
  if (c.ok) {
    EXPECT_EQ(n.ASN, c.value);
  }
}

// The limits of int64 are tried from both sides: 9223372036854775807 decodes and
// 9223372036854775808 does not. The spelling matters as well as the value, so 1.0 and 1e2 are
// refused although they are whole, while -0 is accepted and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeInt64,
    ::testing::Values(IntCase{"Small", "64512", true, 64512},
                      IntCase{"Above32Bit", "4200000000", true, 4200000000},
                      IntCase{"Max", "9223372036854775807", true, INT64_MAX},
                      IntCase{"Min", "-9223372036854775808", true, INT64_MIN},
                      IntCase{"NegativeZero", "-0", true, 0}, IntCase{"Fraction", "1.5", false},
                      IntCase{"WholeFraction", "1.0", false}, IntCase{"Exponent", "1e2", false},
                      IntCase{"Quoted", "\"5\"", false}, IntCase{"TwoTo63", "9223372036854775808", false},
                      IntCase{"BelowMin", "-9223372036854775809", false},
                      IntCase{"Huge", "123456789012345678901234567890", false},
                      IntCase{"Bool", "true", false}, IntCase{"LeadingZero", "012", false}),
    [](const auto& param) { return param.param.name; });

// The whole message is compared here, not a part of it. A number is quoted in the message as it
// was written, such as 1.5, while a string is named only by its type.
TEST(DecodeErrors, NameTheJsonTypeFieldAndTarget) {
  Network n;
  base::Status st = Decode(R"({"id":"n","asn":"64512"})", n);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "cannot unmarshal string into field Network.asn of type int64");

  PeeringRequest p;
  st = Decode(R"({"requester_asn":1.5})", p);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(),
            "cannot unmarshal number 1.5 into field PeeringRequest.requester_asn of type int64");
}

// The id is valid and comes before the member that fails, so this catches a decoder that stores
// members in the destination as it goes. Callers can rely on a record being either replaced or
// left alone.
TEST(DecodeRecord, FailureLeavesTheDestinationUnchanged) {
  Router r;
  r.ID = "before";
  ASSERT_FALSE(Decode(R"({"id":"after","name":5})", r).ok());
  EXPECT_EQ(r.ID, "before");
}

// ---- UTF-8 ----

TEST(DecodeUtf8, InvalidBytesInStringsBecomeReplacementCharacters) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"a\xFFz", "a" + fffd + "z"},
      {"\xE2\x82", fffd + fffd},                                 // truncated sequence: one per byte
      {"\xC0\xAF", fffd + fffd},                                 // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},                      // encoded surrogate
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // valid text kept
  };
  for (const auto& c : cases) {
    for (const bool slack : {false, true}) {
      // The second member shows that the decoder still finds the end of the string after bad
      // bytes; if it lost its place there, city would be wrong or missing.
      const std::string body = "{\"name\":\"" + c.raw + "\",\"city\":\"x\"}";
      Site s;
      base::Status st = slack ? Decode(JsonText(withSlack(body)), s) : Decode(std::string_view(body), s);
      ASSERT_TRUE(st.ok()) << st.error().text();
      EXPECT_EQ(s.Name, c.want);
      EXPECT_EQ(s.City, "x");
    }
  }
}

// A lone surrogate escape cannot become UTF-8: like an invalid byte it
// turns into U+FFFD, in values, in keys and in free-form strings, while
// proper pairs and escaped backslashes stay as they are.
TEST(DecodeUtf8, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string escaped, want;
  } cases[] = {
      {R"(\ud800)", fffd},
      {R"(\uDFFF)", fffd},
      {R"(a\ud800\ud800z)", "a" + fffd + fffd + "z"},
      {R"(\udc00\ud83d)", fffd + fffd},                         // low before high: no pair
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},                  // a proper pair
      {R"(\ud83d\ude00\ud800)", "\xF0\x9F\x98\x80" + fffd},
      {R"(\\ud800)", "\\ud800"},                                // an escaped backslash, then text
      {R"(\\\ud800)", "\\" + fffd},
      {R"(\ud800\n)", fffd + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    for (const bool slack : {false, true}) {
      const std::string body = R"({"name":")" + c.escaped + R"(","city":"x"})";
      Site s;
      base::Status st = slack ? Decode(JsonText(withSlack(body)), s) : Decode(std::string_view(body), s);
      ASSERT_TRUE(st.ok()) << st.error().text();
      EXPECT_EQ(s.Name, c.want);
      EXPECT_EQ(s.City, "x");
    }
  }
  Policy p;
  // The surrogates stand in a nested key, in a nested string and in a member name of the record
  // itself. Replacement comes before the name is matched, so the last one is an unknown member and
  // leaves Name empty.
  ASSERT_TRUE(Decode(R"({"ir_json":{"k\ud800":["\udfff\u00e9"]},"n\udc00ame":"n"})", p).ok());
  EXPECT_EQ(p.IR->tree().node.dump(), "{\"k" + fffd + "\":[\"" + fffd + "\xC3\xA9\"]}");
  EXPECT_EQ(p.Name, "");  // the key no longer matches "name"

  Site invalidToo;
  // An escaped surrogate and a raw invalid byte side by side in one string: each is replaced by
  // itself, giving two characters and not one.
  ASSERT_TRUE(Decode("{\"name\":\"\\ud800\xFF\"}", invalidToo).ok());
  EXPECT_EQ(invalidToo.Name, fffd + fffd);
}

// ---- Free-form values ----

TEST(DecodeFreeForm, KeepsStructureAndWholeNumbersExactly) {
  Policy p;
  ASSERT_TRUE(Decode(R"({"ir_json":{"b":{"z":null},"a":[9007199254740993,-9223372036854775808,
      18446744073709551615,1.5,1e2,1.0,"s",true],"a":[1,2]}})",
                     p)
                  .ok());
  ASSERT_TRUE(p.IR.has_value());
  // The second "a" replaces the first as a whole instead of merging with it, and the keys come out
  // in ascending order whatever their order in the body.
  EXPECT_EQ(p.IR->tree().node.dump(), R"({"a":[1,2],"b":{"z":null}})");  // later duplicate wins

  // The same numbers without the later duplicate, so that they survive to be looked at one by one.
  ASSERT_TRUE(
      Decode(R"({"ir_json":[9007199254740993,-9223372036854775808,18446744073709551615,1.5,1e2,1.0]})", p)
          .ok());
  // Refers into the value held by `p`, so `p` must not be decoded into again while it is used.
  const nlohmann::json& ir = p.IR->tree().node;
  EXPECT_TRUE(ir[0].is_number_integer());
  // This is 2^53 + 1, which a double cannot hold. Equality therefore shows that the number never
  // went through floating point.
  EXPECT_EQ(ir[0].get<int64_t>(), 9007199254740993);
  EXPECT_EQ(ir[1].get<int64_t>(), INT64_MIN);
  // Index 2 is beyond int64 and becomes a double, as do the numbers written with a fraction or an
  // exponent, even 1.0 and 1e2, whose values are whole.
  for (int i : {2, 3, 4, 5}) EXPECT_TRUE(ir[i].is_number_float()) << i;
  EXPECT_EQ(ir[2].get<double>(), 18446744073709551615.0);
  EXPECT_EQ(ir[4].get<double>(), 100.0);
}

// An integer has no negative zero, so a bare -0 needs other treatment than 0 to keep its sign. In
// a free-form value it is written back as -0, and -0.0 and -0e3 come out the same way. A typed
// integer field differs: there -0 is simply 0.
TEST(DecodeFreeForm, NegativeZeroStaysNegative) {
  Policy p;
  ASSERT_TRUE(Decode(R"({"ir_json":[-0,0,-0.0,-0e3,{"z":-0}]})", p).ok());
  json::JsonWriter w;
  output::WriteJsonValue(w, *p.IR);
  EXPECT_EQ(w.text(), "[\n  -0,\n  0,\n  -0,\n  -0,\n  {\n    \"z\": -0\n  }\n]");
}

// In the third body the null arrives under another letter case after a real value and clears it.
// This is the opposite of text and flag members, where a later null keeps what was there.
TEST(DecodeFreeForm, NullOrMissingIsAbsent) {
  for (const char* body : {R"({"id":"p"})", R"({"ir_json":null})", R"({"ir_json":{"x":1},"IR_JSON":null})"}) {
    Policy p;
    ASSERT_TRUE(Decode(body, p).ok()) << body;
    EXPECT_FALSE(p.IR.has_value()) << body;
  }
  ErrorResponse e;
  ASSERT_TRUE(Decode(R"({"detail":"Not found"})", e).ok());
  ASSERT_TRUE(e.Detail.has_value());
  EXPECT_EQ(e.Detail->tree().node, "Not found");
}

// A value nested without limit could exhaust the stack of code that walks it by recursion, so the
// decoder has to refuse it with an ordinary error.
TEST(DecodeFreeForm, RefusesNestingTooDeepToWalk) {
  // A depth of 3 under the key k gives {"k":[[[]]]}.
  auto nested = [](const std::string& key, int depth) {
    return "{\"" + key + "\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  Policy p;
  EXPECT_TRUE(Decode(nested("ir_json", 1000), p).ok());
  // The limit also holds under an unknown key, where the value is skipped and not kept.
  for (const std::string key : {"ir_json", "unknown"}) {
    base::Status st = Decode(nested(key, 200000), p);
    ASSERT_FALSE(st.ok()) << key;
    EXPECT_NE(st.error().text().find("nesting deeper than"), std::string::npos) << st.error().text();
  }
}

// ---- Lists ----

TEST(DecodeList, PresentEmptyAbsentAndOrdered) {
  // One list is used for all three bodies, so the null has to clear what the empty list left
  // behind, and the last body has to fill it again.
  List<Router> list;
  ASSERT_TRUE(Decode(" [ ] ", list).ok());
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());

  ASSERT_TRUE(Decode(" null\n", list).ok());
  EXPECT_FALSE(list.has_value());

  ASSERT_TRUE(Decode(R"([{"id":"1","name":"a"},null,{"ID":"3"}])", list).ok());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "a");
  // A null element becomes an empty record and keeps its place, so positions in the list match
  // positions in the body.
  EXPECT_EQ((*list)[1].ID, "");
  EXPECT_EQ((*list)[2].ID, "3");
}

// The message tells where the wrong shape stood: at the top, as a list element or in a field of an
// element. The quoted "null" is a string and must not pass for the literal that means an absent
// list.
TEST(DecodeList, RejectsOtherShapes) {
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({"id":"1"})", "cannot unmarshal object into value of type list of Network"},
      {R"(["x"])", "cannot unmarshal string into list element of type Network"},
      {R"([[]])", "cannot unmarshal array into list element of type Network"},
      {R"([{"asn":"1"}])", "cannot unmarshal string into field Network.asn of type int64"},
      {"[] []", "invalid JSON"},
      {"[{}", "invalid JSON"},
      {"\"null\"", "cannot unmarshal string into value of type list of Network"},
  };
  for (const auto& c : cases) {
    List<Network> list;
    base::Status st = Decode(c.body, list);
    ASSERT_FALSE(st.ok()) << c.body;
    EXPECT_NE(st.error().text().find(c.error), std::string::npos) << c.body << ": " << st.error().text();
    // No records may be left behind by a body that failed, not even those read before the error.
    EXPECT_FALSE(list.has_value());
  }
}

// The escape in the name and the unknown member x make each element more than a run of plain
// members. Checking the size and the last record shows that none was dropped or moved on the way.
TEST(DecodeList, LargeListDecodesEveryRecord) {
  std::string body = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i) body += ',';
    body += R"({"id":"r)" + std::to_string(i) + R"(","name":"edge-\u00e9","is_active":true,"x":[1]})";
  }
  body += "]";
  List<Router> list;
  ASSERT_TRUE(Decode(body, list).ok());
  ASSERT_EQ(list->size(), 2000u);
  EXPECT_EQ(list->back().ID, "r1999");
  EXPECT_EQ(list->back().Name, "edge-\xC3\xA9");
}

// ---- Packed lists ----

// Decodes `body` as ListPacker does while it arrives in pieces of `piece`
// bytes: each step sees the body in a buffer that has grown (and may have
// moved) since the last one, and whatever lies past the part it was given
// is garbage that must not be read.
template <typename T>
base::Status decodeInPieces(const std::string& body, size_t piece, RecordList<T>& out) {
  // Carries the progress from one piece to the next, so it has to live outside the loop.
  ListPacker<T> packer;
  Buffer arriving;
  for (size_t at = 0; at < body.size(); at += piece) {
    // The last piece may be shorter: a body of 7 bytes in pieces of 5 arrives as 5 and then 2.
    const size_t size = std::min(piece, body.size() - at);
    arriving.append(body.data() + at, size);
    // Quotes make an overrun visible, since reading one too many would open or close a string and
    // change the outcome.
    const std::string garbage(Buffer::kPadding, '"');
    arriving.append(garbage);
    const size_t shown = arriving.size() - garbage.size();
    // One call need not use up what has arrived, so it is repeated until it reports no further
    // progress. The work is done in the condition and the body stays empty.
    while (packer.advance(arriving.mutableData(), shown)) {
    }
    // The garbage has to go before the next piece is appended, or it would end up in the middle of
    // the body.
    arriving.truncate(shown);
  }
  // The packer is given the buffer for good, because the packed list goes on from the bytes that
  // arrived.
  return packer.finish(std::move(arriving), out);
}

// What a packed list's extents tell, field by field, in words.
std::vector<std::string> describeExtents(const std::vector<FieldExtent>& extents) {
  std::vector<std::string> lines;
  for (const FieldExtent& e : extents) {
    // Without an integer in the field `least` and `most` say nothing, so both are written as 0.
    // Two descriptions then do not differ over values that have no meaning.
    lines.push_back(fmt::format("longest {} empty {} true {} false {} integers {}..{} widest {} separated {}",
                                e.longest, e.emptyText, e.someTrue, e.someFalse, e.someInteger ? e.least : 0,
                                e.someInteger ? e.most : 0, e.width(), e.separated));
  }
  return lines;
}

// The extents of the records, found one record at a time.
template <typename T>
std::vector<FieldExtent> extentsOf(const List<T>& records) {
  std::vector<FieldExtent> extents;
  // An absent list and an empty one both have no extents at all, not one blank extent per field.
  if (!records || records->empty()) return extents;
  // One extent per field, in the order of Fields<T>::list; the index of a value below is the index
  // of its extent.
  extents.resize(Fields<T>::list.size());
  for (const T& rec : *records) {
    const PackedValues<T> values = ValuesOf(rec);
    for (size_t i = 0; i < values.size(); ++i) {
      switch (KindOf<T>(i)) {
        case FieldKind::Text:
          extents[i].startWidths();
          extents[i].noteText(values[i].text.size());
          extents[i].noteWidth(values[i].text);
          break;
        case FieldKind::Flag: extents[i].noteFlag(values[i].flag); break;
        case FieldKind::Integer: extents[i].noteInteger(values[i].integer); break;
        // Free-form values leave their extent as it was created.
        case FieldKind::Any: break;
      }
    }
  }
  return extents;
}

// What the record decoder made of a body, in the terms a packed list is
// compared in: found once per body, as writing it out is the slow part.
struct ExactOutcome {
  base::Status status;
  std::string json;
  std::vector<std::string> extents;
  // Tells null from [], which both have size 0.
  bool absent = false;
  size_t size = 0;
};

template <typename T>
ExactOutcome exactOutcomeOf(const std::string& body) {
  List<T> records;
  ExactOutcome outcome;
  outcome.status = Decode(body, records);
  // On failure only the status counts; the other members keep their defaults and are not compared.
  if (!outcome.status.ok()) return outcome;
  json::JsonWriter w;
  output::WriteJsonValue(w, records);
  w.finish();
  outcome.json = w.text();
  outcome.extents = describeExtents(extentsOf(records));
  outcome.absent = !records.has_value();
  outcome.size = records ? records->size() : 0;
  return outcome;
}

// Checks that a packed list has the outcome of the list of records: the
// same error text, or the same JSON and extents.
template <typename T>
void expectSameOutcome(const ExactOutcome& exact, const base::Status& fast, const RecordList<T>& packed) {
  // The message is built only when the two disagree, so exactly one of them failed, and the
  // condition picks that one's error text. This assertion ends the helper alone, and the calling
  // test goes on.
  ASSERT_EQ(fast.ok(), exact.status.ok()) << (exact.status.ok() ? fast.error().text() : exact.status.error().text());
  if (!exact.status.ok()) {
    EXPECT_EQ(fast.error().text(), exact.status.error().text());
    // A failed decode must not leave part of a list behind.
    EXPECT_TRUE(packed.absent());
    return;
  }
  std::ostringstream text;
  output::WriteJsonList(text, packed);
  EXPECT_EQ(text.str(), exact.json);
  EXPECT_EQ(packed.absent(), exact.absent);
  EXPECT_EQ(packed.size(), exact.size);
  EXPECT_EQ(describeExtents(packed.extents()), exact.extents);
}

// Decodes `body` both ways, whole and as it would arrive in pieces, and
// checks that every packed list has the same outcome as the list of records.
template <typename T>
void expectPackedAgrees(const std::string& body) {
  // The record decoder serves as the reference, and its outcome is worked out once for the three
  // or so decodings that follow.
  const ExactOutcome exact = exactOutcomeOf<T>(body);
  {
    RecordList<T> packed;
    const base::Status fast = DecodeList(Buffer(body), packed);
    expectSameOutcome(exact, fast, packed);
  }
  // Pieces of 1 byte put a boundary between any two bytes of a short body, inside escapes and
  // literals too. From 4096 bytes on the pieces are larger: a body of 4096 arrives as 4093 and 3,
  // and then in a single piece, as it is below 70000.
  const std::vector<size_t> pieces =
      body.size() < 4096 ? std::vector<size_t>{1, 5} : std::vector<size_t>{4093, 70000};
  for (size_t piece : pieces) {
    SCOPED_TRACE("in pieces of " + std::to_string(piece));
    RecordList<T> packed;
    const base::Status fast = decodeInPieces(body, piece, packed);
    expectSameOutcome(exact, fast, packed);
  }
}

// No expected results are written here: the record decoder, tested by itself above, supplies them.
// A new body only needs adding to the list, whether it should decode or fail.
TEST(PackedList, AgreesWithTheRecordDecoder) {
  const std::string bodies[] = {
      "[]",
      " [ ]\n",
      "null",
      " null ",
      R"([{"id":"1","name":"a"},null,{"ID":"3","NAME":"x","name":"exact wins"}])",
      R"([{"name":"first","name":"later wins","name":null}])",
      R"([{"name":"tab\tquote\"slash\\ \u00e9 \ud83d\ude00 <&>","id":"[not, a] {list}"}])",
      R"([ {"is_active":true,"unknown":{"deep":[1,2,{"x":"]"}]},"management_ip":"10.0.0.1"} , {} ])",
      "[{\"name\":\"caf\xC3\xA9 \xE2\x80\xA8\"}]",
      // Escaped lone surrogates and bytes outside UTF-8 become U+FFFD.
      R"([{"name":"\ud800 lone"},{"name":"\udc00"}])",
      "[{\"name\":\"bad \xFF byte\"}]",
      // Failures.
      "[",
      "[{}",
      "[{},]",
      "[,{}]",
      "[{}] []",
      "[{}] x",
      "[{}}",
      "[{]",
      R"([{"name":5}])",
      R"([{"is_active":"yes"}])",
      R"(["x"])",
      R"([[]])",
      R"({"id":"1"})",
      R"("null")",
      R"([{"name":"unterminated)",
      R"([{"name":"a\"}])",
      R"([{"name":"\x"}])",
      "[nul]",
      "[{\"id\":\"1\"}\x01]",
      // Something after the end that arrives long after it.
      "[{}]" + std::string(100, ' ') + "x",
      "[]" + std::string(100, ' ') + "[]",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    expectPackedAgrees<Router>(body);
  }
  // Integers bring in the least and greatest value of the extents, so these bodies use a number
  // above 32 bits, the lowest int64, and a null.
  expectPackedAgrees<Network>(R"([{"asn":4200000000,"max_prefixes_ipv4":-9223372036854775808},{"asn":null}])");
  expectPackedAgrees<Network>(R"([{"asn":9223372036854775808}])");
  expectPackedAgrees<Network>(R"([{"asn":1.0}])");
  expectPackedAgrees<Policy>(R"([{"ir_json":{"b":[1,{"c":null}],"a":"x"},"name":"p"},{"ir_json":null},{}])");
}

// Plain elements take the fast path; whatever stops it, the outcome is the
// exact decoder's.
TEST(PackedList, FastPathAgreesWithTheExactDecoder) {
  // Most of these begin with a plain element, so what stops the fast path comes after it has
  // already kept something.
  const std::string bodies[] = {
      R"([{"id":"1","name":"a","is_active":false},{"name":"b","id":"2","is_active":true},null,{}])",
      R"([ { "name" : "a" , "id" : "x" } , {"name":null,"name":"later"} ])",
      R"([{"id":"1"},{"Name":"other case"}])",
      R"([{"id":"1"},{"unknown":"member"}])",
      R"([{"id":"1"},{"is_active":truex}])",
      R"([{"id":"1"},{"name":"a",}])",
      R"([{"id":"1"},{"name":5}])",
      R"([{"id":"1"}{"id":"2"}])",
      R"([{"id":"1"},nullx])",
      R"([{"id":"a<b"},{"id":"&"}])",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    expectPackedAgrees<Router>(body);
  }
  // Digits alone do not settle the range: 1234567890123456789 and 9223372036854775808 both have
  // 19, and only the first fits. The list also holds numbers that are malformed, such as 01 and a
  // lone minus sign, and ones that are valid JSON but no integer.
  for (const char* asn : {"0", "-1", "123456789012345678", "1234567890123456789", "-9223372036854775808",
                          "9223372036854775808", "-0", "01", "1.5", "2e3", "-", "null"}) {
    SCOPED_TRACE(asn);
    expectPackedAgrees<Network>(std::string(R"([{"name":"n","asn":)") + asn + "}]");
  }
  expectPackedAgrees<Policy>(R"([{"name":"p","ir_json":null},{"name":"q","ir_json":{"a":1}}])");
}

// Whole routers with every member in field order, as services mostly send
// them, and the ways such an element can differ a little: whatever makes
// it leave that form, the outcome is the record decoder's, read whole and
// a byte at a time.
TEST(PackedList, RoutersInFieldOrderAgreeWithTheRecordDecoder) {
  const std::string router =
      R"({"id":"r-1","org_id":"o-1","site_id":"s-1","name":"edge-1","platform":"frr",)"
      R"("management_ip":"10.0.0.1","is_active":true,"drift_mode":"alert","created_at":"2026-01-01T00:00:00Z"})";
  // Replaces the first occurrence of `from` in a copy of the router. `from` has to occur in it, as
  // std::string::replace throws for a position of npos. The router holds a single closing brace,
  // so changing "}" works on its end.
  const auto changed = [&](std::string_view from, std::string_view to) {
    std::string element = router;
    element.replace(element.find(from), from.size(), to);
    return element;
  };
  const std::string variants[] = {
      router,
      changed("edge-1", "a<b&c>"),
      changed("edge-1", ""),
      changed("edge-1", std::string(70, 'n')),
      changed("true", "false"),
      changed("\"frr\"", "null"),
      changed("\"name\":", "\"name\" : "),
      changed(",\"platform\"", " ,\"platform\""),
      changed("\"name\"", "\"NAME\""),
      changed("\"name\"", "\"nome\""),
      changed("\"org_id\":\"o-1\",\"site_id\":\"s-1\"", "\"site_id\":\"s-1\",\"org_id\":\"o-1\""),
      changed(",\"created_at\":\"2026-01-01T00:00:00Z\"", ""),
      changed("}", ",\"extra\":1}"),
      changed("}", ",\"name\":\"later\"}"),
      changed("edge-1", "caf\xC3\xA9"),
      changed("edge-1", "tab\\t"),
      changed("true", "tru"),
      changed("true", "1"),
      changed("\"r-1\"", "7"),
      changed("}", ""),
      // Unknown members between two texts, which put the second further
      // from the first than a place of one or two bytes tells.
      changed(",\"platform\"", ",\"notes\":\"" + std::string(4060, 'x') + "\",\"platform\""),
      changed(",\"platform\"", ",\"notes\":\"" + std::string(4090, 'x') + "\",\"platform\""),
      changed(",\"platform\"", ",\"notes\":\"" + std::string(6000, 'x') + "\",\"platform\""),
      changed(",\"platform\"", ",\"notes\":\"" + std::string(8180, 'x') + "\",\"platform\""),
      changed(",\"platform\"", ",\"notes\":\"" + std::string(20000, 'x') + "\",\"platform\""),
  };
  for (const std::string& variant : variants) {
    SCOPED_TRACE(variant.substr(0, 300));
    // The variant stands between two unchanged routers, so the reader meets it in full stride and
    // has to find its way back afterwards.
    expectPackedAgrees<Router>("[" + router + "," + variant + "," + router + "]");
  }
}

// Router lists with the variety of a real inventory: texts outside ASCII,
// escapes, members in other orders and letter cases, unknown members, null
// texts, white space; and, in some, what sends the whole body the exact
// way. Whole and in pieces, the outcome is the record decoder's.
TEST(PackedList, VariedRouterListsAgreeWithTheRecordDecoder) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    // A fixed seed makes a failure repeatable, and the trace above names it.
    std::mt19937 random(seed);
    // Takes a plain remainder instead of a standard distribution, whose results may differ between
    // libraries, while the numbers of mt19937 are fixed by the standard. `n` must not be 0.
    auto pick = [&](size_t n) { return static_cast<uint32_t>(random() % n); };
    expectPackedAgrees<Router>(testing::VariedRouterList(pick, 2000));
    expectPackedAgrees<Router>(testing::VariedRouterList(pick, 2000, testing::Faults::Some));
    expectPackedAgrees<Router>(testing::VariedRouterList(pick, 3));
  }
}

// Elements that are not plain, far into a long list, go to the parser and
// the fast path goes on after them: every element is kept once, in order.
TEST(PackedList, FastPathLeavesElementsToTheParserAndGoesOn) {
  std::string body = "[";
  for (int i = 0; i < 6000; ++i) {
    if (i) body += ",";
    body += R"({"id":"r)" + std::to_string(i) + R"(","name":"edge-)" + std::to_string(i) + R"(","is_active":true})";
    if (i == 2500) body += R"(,{"id":"odd","unknown":1})";
    if (i == 4000) body += R"(,{"id":"nested","extra":{"k":[1]}})";
    if (i == 5000) body += ",\n{\"id\":\"caf\xC3\xA9\"}";
  }
  body += "]";
  // A body that fits in one batch would not show that the reader goes on past the first, so the
  // size is checked before the result.
  ASSERT_GT(body.size(), kElementBatchBytes);
  expectPackedAgrees<Router>(body);
}

// A long plain list, as a whole body, is read in two halves at once; the
// halves meet only at an element's end, and the outcome is the record
// decoder's whatever lies around the middle.
TEST(PackedList, WholeBodiesAreReadInHalves) {
  // `middle` is put in front of element count / 2, so with 20000 elements it stands between r9999
  // and r10000. The flag is false for multiples of 3 and true for the rest.
  const auto plainList = [](int count, const std::string& middle) {
    std::string body = "[";
    for (int i = 0; i < count; ++i) {
      if (i) body += ",";
      if (i == count / 2 && !middle.empty()) body += middle + ",";
      body += R"({"id":"r)" + std::to_string(i) + R"(","name":"edge-)" + std::to_string(i) +
              R"(","is_active":)" + (i % 3 ? "true" : "false") + "}";
    }
    return body + "]";
  };
  const std::string halves = plainList(20000, "");
  ASSERT_GT(halves.size(), 2 * kElementBatchBytes);
  expectPackedAgrees<Router>(halves);
  RecordList<Router> list;
  ASSERT_TRUE(DecodeList(Buffer(halves), list).ok());
  // Equal outcomes alone would also hold if the body were read in one go, so this checks that two
  // parts were really used.
  EXPECT_TRUE(list.packedInParts());
  EXPECT_TRUE(list.printableTexts());
  EXPECT_EQ(list.size(), 20000u);

  const std::string middles[] = {
      // An element end inside a long text, where the halves would meet.
      R"({"id":"x","name":")" + std::string(100000, 'a') + std::string(200, '}') + "},{" + std::string(20000, 'b') +
          R"("})",
      // Something the reader of plain elements leaves to the parser, in either half.
      R"({"id":"x","unknown":[1,2]})",
      R"({"id":"café <b>"})",
  };
  {
    // The halves did not meet inside the text.
    RecordList<Router> unmet;
    // The list without its middle is about 1,044,000 bytes, of which some 511,000 come before the
    // inserted text of about 120,000. Half of the whole is near 582,000, inside the run of a's, so
    // the next "},{" after it belongs to the text and is no boundary between elements.
    ASSERT_TRUE(DecodeList(Buffer(plainList(20000, middles[0])), unmet).ok());
    EXPECT_FALSE(unmet.packedInParts());
    EXPECT_EQ(unmet.size(), 20001u);
  }
  for (const std::string& middle : middles) {
    SCOPED_TRACE(middle.substr(0, 40));
    expectPackedAgrees<Router>(plainList(20000, middle));
    std::string early = plainList(20000, "");
    // Inserted at a comma between two elements, so the list stays well formed: },{ becomes }, the
    // middle and then ,{ again. A third of the way in lies in the first half, and the insertion
    // further down lands in the second.
    early.insert(early.find(",{", early.size() / 3), "," + middle);
    expectPackedAgrees<Router>(early);
    std::string late = plainList(20000, "");
    late.insert(late.find(",{", early.size() * 3 / 4), "," + middle);
    expectPackedAgrees<Router>(late);
  }
}

// The list tells which fields' texts can be shown and written as they are.
TEST(PackedList, KnowsWhichFieldsHoldPrintableTexts) {
  // A field's bit is its position in the record: name comes fourth and platform fifth, which gives
  // 8 and 16, and 24 for both.
  constexpr FieldSet kName = FieldSet{1} << 3;
  constexpr FieldSet kPlatform = FieldSet{1} << 4;
  struct Case {
    std::string body;
    FieldSet careful;
  };
  const Case cases[] = {
      {R"([{"id":"1","name":"a b","is_active":true},null])", 0},
      {R"([ {"id" : "1"} ])", 0},
      {R"([{"name":"a<b"}])", kName},
      {R"([{"name":"a>b"}])", kName},
      {R"([{"name":"a&b"},{"platform":"&"}])", kName | kPlatform},
      {R"([{"name":"a\"b"}])", kName},
      {R"([{"name":"\u0041"}])", kName},
      {"[{\"name\":\"caf\xC3\xA9\"}]", kName},
      {"[{\"name\":\"del\x7F\"}]", kName},
      {"[\n  {\"name\": \"a\"}\n]", 0},
      // What members of unknown keys hold is not shown.
      {"[\n  {\"name\": \"a\"},\n  {\"unknown\": [1, \"<\\u00e9>\"]}\n]", 0},
      {R"([{"id":"1","unknown":{"deep":[1]}}])", 0},
      // Elements the parser reads: their bytes tell.
      {R"([{"id":"1","unknown":)" + std::string(40, '[') + std::string(40, ']') + "}]", 0},
      {R"([{"id":"1"},{"name":")" + std::string(5000, 'n') + R"(\n"}])", kAllFields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    RecordList<Router> list;
    ASSERT_TRUE(DecodeList(Buffer(c.body), list).ok());
    EXPECT_EQ(list.carefulTexts(), c.careful);
    EXPECT_EQ(list.printableTexts(), c.careful == 0);
  }
  RecordList<Router> assigned;
  // Records handed over directly do not come from bytes the decoder looked at, so the list makes
  // no promise about them, even for a single empty record.
  assigned.assign(std::vector<Router>{Router{}});
  EXPECT_FALSE(assigned.printableTexts());
}

TEST(PackedList, LongListsCrossBatchesWithTrickyTexts) {
  std::string body = "[";
  for (int i = 0; i < 6000; ++i) {
    if (i) body += i % 7 ? "," : " ,\n ";
    // Brackets, braces and commas inside texts must not count as structure. The name ends in an
    // escaped backslash, so the quote after it closes the text, while the platform has an escaped
    // backslash and then an escaped quote, which does not. Looking at just one byte before a quote
    // would get one of them wrong.
    body += R"({"id":"r)" + std::to_string(i) + R"(","name":"a,b]c}d\"e\\","platform":"x\\\"","is_active":)" +
            (i % 2 ? "true" : "false") + R"(,"extra":[{"k":"],"}],"created_at":"\u00e9"})";
  }
  body += "]";
  ASSERT_GT(body.size(), 600'000u);
  expectPackedAgrees<Router>(body);
  // A failure far into the list.
  expectPackedAgrees<Router>(body.substr(0, body.size() - 1) + R"(,{"name":7}])");
  // Unlike the number before it, a lone surrogate is no failure: the element decodes with U+FFFD
  // as its name.
  expectPackedAgrees<Router>(body.substr(0, body.size() - 1) + R"(,{"name":"\ud800"}])");
  // A body that breaks off halfway has no closing bracket and must fail as it does in the record
  // decoder, although thousands of its elements are complete.
  expectPackedAgrees<Router>(body.substr(0, body.size() / 2));
}

// Writes a packed list as JSON, with its texts known to be plain or not.
template <typename T>
std::string packedJson(RecordList<T>& list, FieldSet carefulTexts) {
  // The setting stays on the list after the call, so a caller that needs the set found by decoding
  // has to read it beforehand.
  list.setCarefulTexts(carefulTexts);
  std::ostringstream text;
  output::WriteJsonList(text, list);
  return text.str();
}

template <typename T>
void expectPlainTextsWriteTheSame(const std::string& body) {
  SCOPED_TRACE(body.substr(0, 200));
  RecordList<T> list;
  ASSERT_TRUE(DecodeList(Buffer(body), list).ok());
  // Read first, because packedJson replaces it.
  const FieldSet decoded = list.carefulTexts();
  // With all fields marked no text is taken on trust, which makes this the output the other two
  // are measured against.
  const std::string unknown = packedJson(list, kAllFields);
  EXPECT_EQ(packedJson(list, decoded), unknown);
  // Passing 0 claims that no text needs escaping, so bodies given to this helper may hold only
  // texts for which that is true. A name with < in it does not belong here.
  EXPECT_EQ(packedJson(list, 0), unknown);
  json::JsonWriter w;
  output::WriteJsonValue(w, list.records());
  w.finish();
  EXPECT_EQ(unknown, w.text());
}

TEST(PackedList, TextsKnownToBePrintableWriteTheSameJson) {
  std::string many = "[";
  // The id has i % 70 letters, so i = 69 gives 69 times the letter r and i = 70 starts again with
  // an empty text. The letter changes on another cycle, so a copy that took bytes from a neighbour
  // would show.
  for (int i = 0; i < 3000; ++i) {
    if (i) many += ',';
    // Texts of every size from none to well past the short copies.
    many += R"({"id":")" + std::string(static_cast<size_t>(i % 70), static_cast<char>('a' + i % 26)) + R"(","name":"n)" +
            std::to_string(i) + R"(","is_active":)" + (i % 3 ? "true" : "false") + "}";
  }
  many += "]";
  const std::string routers[] = {
      "[]",
      "null",
      R"([{"id":"1","name":"a"},null,{"id":"","name":"x y ~ ! # $ % ' ( ) * + , - . / : ; = ? @ [ ] ^ _ ` { | }"}])",
      // Texts from escapes that need none in the output.
      R"([{"name":"A\u0042\/C","platform":"x"}])",
      many,
  };
  for (const std::string& body : routers) expectPlainTextsWriteTheSame<Router>(body);
  expectPlainTextsWriteTheSame<Network>(R"([{"id":"n","asn":4200000000,"max_prefixes_ipv4":-9223372036854775808}])");
  expectPlainTextsWriteTheSame<Policy>(R"([{"ir_json":{"b":[1,{"c":null}],"a":"x"},"name":"p"},{"ir_json":null},{}])");
}

TEST(PackedList, ForEachGivesEveryRecordInOrder) {
  RecordList<Router> list;
  ASSERT_TRUE(DecodeList(Buffer(R"([{"id":"1","name":"a","is_active":true},null,{"ID":"3"}])"), list).ok());
  std::vector<std::string> seen;
  // The members are copied into a string inside the callback, so the test does not depend on how
  // long the record passed to it lives.
  list.forEach([&](const Router& r) { seen.push_back(r.ID + "/" + r.Name + "/" + (r.IsActive ? "on" : "off")); });
  EXPECT_EQ(seen, (std::vector<std::string>{"1/a/on", "//off", "3//off"}));
}

// ---- Writing ----

TEST(WriteJson, RouterWritesEveryKeyInFieldOrder) {
  Router r;
  ASSERT_TRUE(Decode(R"({"name":"edge <1>","id":"r1","is_active":true,"unknown":1})", r).ok());
  EXPECT_EQ(jsonOf(r), R"({
  "id": "r1",
  "org_id": "",
  "site_id": "",
  "name": "edge \u003c1\u003e",
  "platform": "",
  "management_ip": "",
  "is_active": true,
  "drift_mode": "",
  "created_at": ""
})");
}

TEST(WriteJson, PolicyIrInAscendingKeyOrderWithExactNumbers) {
  Policy p;
  // 1e2 is kept as a double and written as 100, while 9007199254740993 stays an integer and keeps
  // its last digit.
  ASSERT_TRUE(Decode(R"({"id":"p1","ir_json":{"b":[9007199254740993,1.5,1e2],"a":{}}})", p).ok());
  EXPECT_EQ(jsonOf(p), R"({
  "id": "p1",
  "org_id": "",
  "name": "",
  "direction": "",
  "is_active": false,
  "ir_json": {
    "a": {},
    "b": [
      9007199254740993,
      1.5,
      100
    ]
  },
  "created_at": ""
})");

  // A free-form value that was never set is written as null and its key is not left out.
  Policy bare;
  EXPECT_NE(jsonOf(bare).find("\"ir_json\": null,"), std::string::npos);
}

// The members shared with a plain artifact and config_text stand side by side in one object.
// config_text is written last although the body has it first.
TEST(WriteJson, ArtifactWithConfigIsFlat) {
  ArtifactWithConfig a;
  ASSERT_TRUE(
      Decode(R"({"config_text":"line1\nline2","id":"a1","content_hash":"h","Router_ID":"r"})", a).ok());
  EXPECT_EQ(a.ID, "a1");
  EXPECT_EQ(jsonOf(a), R"({
  "id": "a1",
  "org_id": "",
  "router_id": "r",
  "policy_version": "",
  "operation_type": "",
  "content_hash": "h",
  "created_at": "",
  "config_text": "line1\nline2"
})");
}

TEST(WriteJson, NetworkIntegersAndListShapes) {
  List<Network> list;
  ASSERT_TRUE(Decode(R"([{"asn":4200000000,"peeringdb_id":-9223372036854775808}])", list).ok());
  const std::string text = jsonOf(list);
  EXPECT_NE(text.find("\"asn\": 4200000000,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"max_prefixes_ipv4\": 0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"peeringdb_id\": -9223372036854775808,"), std::string::npos) << text;

  // The difference between an empty and an absent list has to survive the way from decoding to
  // writing: [] stays [] and null stays null.
  List<Network> empty;
  ASSERT_TRUE(Decode("[]", empty).ok());
  EXPECT_EQ(jsonOf(empty), "[]");
  List<Network> absent;
  ASSERT_TRUE(Decode("null", absent).ok());
  EXPECT_EQ(jsonOf(absent), "null");
}

}  // namespace
}  // namespace orvane::api
