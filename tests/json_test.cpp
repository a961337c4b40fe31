// The JSON writer: indentation, escaping, number form, streaming.

#include "cli/internal/json/writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/json/tree.h"

namespace orvane::json {
namespace {

std::string Render(const nlohmann::json& v) {
  JsonWriter w;
  w.value(MakeValue(v));
  return w.text();
}

TEST(JsonWriterTest, EscapesStrings) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s", R"("q\"b\\s")"},
      {"l\nr\rt\t", R"("l\nr\rt\t")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\u0008\u000c")"},
      {"<a href=x>&", R"("\u003ca href=x\u003e\u0026")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"bad\xff|\xc3", R"("bad\ufffd|\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"zürich — 東京 😀 \x7f", "\"zürich — 東京 😀 \x7f\""},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.string(c.in);
    EXPECT_EQ(w.text(), c.want) << c.in;
  }
}

TEST(JsonWriterTest, EscapesAtEveryPositionOfLongStrings) {
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},    {"\\", "\\\\"},         {"<", "\\u003c"},   {">", "\\u003e"},
      {"&", "\\u0026"},   {"\n", "\\n"},             {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},  {"\xC3\xA9", "\xC3\xA9"}, {"\xff", "\\ufffd"}, {" ", " "},
  };
  for (const auto& [raw, escaped] : specials) {
    for (size_t pos = 0; pos < 18; ++pos) {
      JsonWriter w;
      w.string(std::string(pos, 'a') + raw + std::string(17 - pos, 'b'));
      EXPECT_EQ(w.text(), "\"" + std::string(pos, 'a') + escaped + std::string(17 - pos, 'b') + "\"")
          << "at " << pos;
    }
  }
}

TEST(JsonWriterTest, PlainTextsAreTheAsciiOnesWrittenUnchanged) {
  const std::string_view bytes[] = {"a", " ", "~", "\x7f", "\"", "\\", "<", ">", "&", "\n", "\x01", "\x1f",
                                    "\xC3\xA9", "\xff", "\xE2\x80\xA8"};
  for (const std::string_view b : bytes) {
    for (size_t size = 0; size < 20; ++size) {
      for (size_t pos = 0; pos < size; ++pos) {
        const std::string text = std::string(pos, 'a') + std::string(b) + std::string(size - pos - 1, 'b');
        std::string written;
        AppendJsonString(written, text);
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0; });
        EXPECT_EQ(IsPlainJsonText(text), ascii && written == "\"" + text + "\"") << text;
      }
    }
  }
  EXPECT_TRUE(IsPlainJsonText(""));
}

TEST(JsonWriterTest, WritesNumbersShortestAndIntegersExact) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {"9007199254740993", "9007199254740993"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"100.0", "100"},
      {"1e2", "100"},
      {"-0.0", "-0"},
      {"0.1", "0.1"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"9.99e-7", "9.99e-7"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"1.5e300", "1.5e+300"},
      {"18446744073709551616", "18446744073709552000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(nlohmann::json::parse(c.json)), c.want) << c.json;
  }
  JsonWriter w;
  w.number(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(w.text(), "null");
}

TEST(JsonWriterTest, IndentsNestedValuesAndSortsFreeFormKeys) {
  const auto v = nlohmann::json::parse(
      R"({"b": [1, {"y": true, "x": null}], "a": {}, "B": [], "c": {"k": "v"}})");
  EXPECT_EQ(Render(v),
            "{\n"
            "  \"B\": [],\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null,\n"
            "      \"y\": true\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"k\": \"v\"\n"
            "  }\n"
            "}");
}

TEST(JsonWriterTest, LongOutputStreamsTheSameTextItWouldCollect) {
  nlohmann::json big = nlohmann::json::array();
  for (int i = 0; i < 5000; ++i) big.push_back({{"id", "r" + std::to_string(i)}, {"n", i}, {"s", "a<b"}});
  JsonWriter collected;
  collected.value(MakeValue(big));
  collected.finish();
  ASSERT_GT(collected.text().size(), 200'000u);

  std::string written;
  size_t pieces = 0;
  JsonWriter streamed([&](std::string_view piece) {
    written.append(piece);
    ++pieces;
  });
  streamed.value(MakeValue(big));
  streamed.finish();
  EXPECT_GT(pieces, 2u);
  EXPECT_EQ(written, collected.text());
}

}  // namespace
}  // namespace orvane::json
