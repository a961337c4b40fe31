/*
 * Checks how tables, label-value lines, JSON and escaped text are laid out, and how the standard
 * output stream buffers and reports failures. The checks build on each other: AlignColumns is held
 * against literal text, Table against literals and AlignColumns, and TwoPassTable against Table.
 * TwoPassTable has a fixed order of calls, which is to measure each row, call write, pass the same
 * rows to writeRow and call finish. The boolean argument of the writers says whether the output is
 * a terminal, and control characters are escaped when it is true.
 */
#include "cli/internal/output/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/internal/json/tree.h"

namespace orvane::output {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// ---- Columns ----

TEST(TableTest, AlignsByCodePointsAndKeepsEmptyCells) {
  std::ostringstream out;
  Table(out, {"ID", "NAME", "MGMT IP", "NOTE"},
        {
            {"3f2a9c1e", "zürich—core", "10.0.0.1", "a"},
            {"b7", "", "192.168.100.200", "longer than its header"},
        },
        false);
  // A column is as wide as its longest cell in code points, plus three spaces. The name
  // zürich—core has 11 code points in 14 bytes, so MGMT IP starts at 11 + 14 = 25.
  EXPECT_EQ(out.str(),
            "ID         NAME          MGMT IP           NOTE\n"
            "--         ----          -------           ----\n"
            "3f2a9c1e   zürich—core   10.0.0.1          a\n"
            "b7                       192.168.100.200   longer than its header\n");
}

TEST(TableTest, NoRowsGivesHeaderAndDashesOnly) {
  std::ostringstream out;
  Table(out, {"ID", "NAME"}, {}, false);
  EXPECT_EQ(out.str(), "ID   NAME\n--   ----\n");
}

// AlignColumns knows nothing of headers, so the header and dash lines are put in front by hand. A
// row takes about 52 bytes, some 260,000 in total, and the size assertion keeps the test from
// shrinking to a short table unnoticed.
TEST(TableTest, LongTableStreamsTheSameTextAsTheColumnWriter) {
  std::vector<Row> lines = {{"ID", "NAME", "ACTIVE"}, {"--", "----", "------"}};
  std::vector<Row> rows;
  for (int i = 0; i < 5000; ++i) {
    rows.push_back({"r" + std::to_string(i), std::string(static_cast<size_t>(i % 37), 'x') + "ü", i % 2 ? "yes" : "no"});
  }
  lines.insert(lines.end(), rows.begin(), rows.end());
  const std::string want = AlignColumns(lines);
  ASSERT_GT(want.size(), 200'000u);
  std::ostringstream out;
  Table(out, {"ID", "NAME", "ACTIVE"}, rows, false);
  EXPECT_EQ(out.str(), want);
}

// The views point into the row's strings, so the row must outlive the result.
std::vector<std::string_view> cellsOf(const Row& row) { return {row.begin(), row.end()}; }

// The text of a table written by TwoPassTable; nullopt when a row does not
// fit its layout.
std::optional<std::string> streamed(const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  std::ostringstream out;
  TwoPassTable table(out, headers, false);
  for (const Row& row : rows) {
    if (!table.measure(cellsOf(row))) return std::nullopt;
  }
  // Widths are final once the last row has been measured, so nothing can be written earlier. The
  // rows then pass a second time, unchanged and in the same order.
  table.write();
  for (const Row& row : rows) table.writeRow(cellsOf(row));
  table.finish();
  return out.str();
}

std::string tabled(const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  std::ostringstream out;
  Table(out, headers, rows, false);
  return out.str();
}

TEST(TwoPassTableTest, WritesWhatTheColumnWriterWrites) {
  std::vector<Row> many;
  for (int i = 0; i < 4000; ++i) {
    many.push_back({"r" + std::to_string(i), std::string(static_cast<size_t>(i % 41), 'x') + "\xC3\xBC", "\xFF", ""});
  }
  // Cells outside ASCII in columns from the 64th on, which share a bit of
  // the columns to look at, and before.
  std::vector<std::string> seventy;
  Row plainRow;
  for (size_t i = 0; i < 70; ++i) {
    seventy.push_back("C" + std::to_string(i));
    plainRow.push_back(std::string(i % 5, 'p'));
  }
  // The first row stays plain, so wide cells turn up after plain ones. At index 66 the cell has 2
  // code points in 4 bytes under the 3-character header C66: counting bytes would widen the column
  // from 3 to 4.
  std::vector<Row> wideLate = {plainRow, plainRow, plainRow, plainRow};
  wideLate[1][66] = "\xC3\xBC\xC3\xBC";
  wideLate[2][10] = "\xE6\x9D\xB1";
  wideLate[3][64] = "\xC3\xBCx";
  // In the case of bytes outside UTF-8, \xC3 and \x80 would form one character if joined, but they
  // lie in two cells and count one each. Literals such as "\x94" "core" are split because c is a
  // hex digit and would be read into the escape.
  const struct {
    const char* name;
    std::vector<std::string> headers;
    std::vector<Row> rows;
  } cases[] = {
      {"no rows", {"ID", "NAME"}, {}},
      {"code points, not bytes", {"ID", "NAME", "IP"}, {{"3f2a9c1e", "z\xC3\xBCrich\xE2\x80\x94" "core", "10.0.0.1"}}},
      {"empty cells and a wide last one", {"A", "B", "C"}, {{"", "", "wider than anything"}, {"x", "", ""}}},
      {"bytes outside UTF-8 count one each", {"A", "B"}, {{"\xFF\xFE", "b"}, {"\xC3", "\x80"}}},
      {"headers wider than cells", {"LONG HEADER", "X"}, {{"a", "b"}}},
      {"controls and DEL kept as they are", {"A", "B"}, {{"del\x7f", "bell\a"}, {"esc\x1b[1m", "c1\xC2\x85"}}},
      {"many rows, streamed in pieces", {"ID", "NAME", "RAW", "LAST"}, many},
      {"outside ASCII in the 11th, 65th and 67th of 70 columns", seventy, wideLate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(streamed(c.headers, c.rows), tabled(c.headers, c.rows)) << c.name;
  }
}

// TwoPassTable measured by the widths of printable cells gives the same.
TEST(TwoPassTableTest, PrintableRowsMeasuredByTheirWidths) {
  std::vector<Row> rows;
  for (size_t i = 0; i < 3000; ++i) rows.push_back({std::string(i % 50, 'a'), "", std::string(i % 23, 'c'), "d"});
  std::ostringstream out;
  TwoPassTable table(out, {"A", "B", "C", "LAST"}, false);
  for (const Row& row : rows) {
    // Byte sizes serve as widths here because the cells are plain ASCII.
    const std::vector<size_t> widths = {row[0].size(), row[1].size(), row[2].size(), row[3].size()};
    ASSERT_TRUE(table.measureWidths(widths));
  }
  table.write();
  for (const Row& row : rows) table.writeRow(cellsOf(row));
  table.finish();
  EXPECT_EQ(out.str(), tabled({"A", "B", "C", "LAST"}, rows));
  // Two widths for four columns are refused, like a row with the wrong number of cells.
  EXPECT_FALSE(table.measureWidths(std::vector<size_t>{1, 2}));
}

// Cells outside ASCII measured by their widths in code points (a wide
// character and a combining mark count one each, as the column writer
// counts them), in the columns named as such, give the same.
TEST(TwoPassTableTest, WideRowsMeasuredByTheirWidths) {
  const struct {
    std::string text;
    size_t width;
  } names[] = {{"z\xC3\xBCrich", 6}, {"\xE6\x9D\xB1\xE4\xBA\xAC-core", 7}, {"e\xCC\x81" "dge", 5}, {"plain", 5}, {"", 0}};
  std::ostringstream out;
  TwoPassTable table(out, {"NAME", "B", "LAST"}, false);
  // Columns 0 and 2 hold the text outside ASCII and must be announced before measuring, since
  // widths alone do not tell how many bytes a cell has. Column B is plain ASCII and is left out.
  table.mayShow(ColumnBit(0) | ColumnBit(2));
  std::vector<Row> rows;
  for (size_t i = 0; i < 200; ++i) {
    const auto& name = names[i % std::size(names)];
    const auto& last = names[i % 3];
    rows.push_back({name.text, std::string(i % 7, 'b'), last.text});
    ASSERT_TRUE(table.measureWidths(std::vector<size_t>{name.width, i % 7, last.width}));
  }
  table.write();
  for (const Row& row : rows) table.writeRow(cellsOf(row));
  table.finish();
  EXPECT_EQ(out.str(), tabled({"NAME", "B", "LAST"}, rows));
}

// For the column writer a tab starts a further cell and a line feed ends the line, so neither fits
// a fixed set of columns; nor does a row with too few or too many cells. Each row gets a fresh
// table, so one refusal cannot cause the next.
TEST(TwoPassTableTest, RowsThatBreakTheLayoutAreRefused) {
  for (const Row& row : std::vector<Row>{{"a\tb", "c"}, {"a", "b\nc"}, {"only one"}, {"a", "b", "c"}}) {
    std::ostringstream out;
    TwoPassTable table(out, {"A", "B"}, false);
    EXPECT_FALSE(table.measure(cellsOf(row))) << row[0];
  }
}

// Values start three spaces after the longest label: "Management IP:" has 14 characters, so they
// begin at offset 17.
TEST(TableTest, KeyValueLinesShareOneValueColumn) {
  std::ostringstream out;
  KV(out, {{"ID:", "3f2a9c1e-0000"}, {"Management IP:", "10.0.0.1"}, {"Active:", Bool(false)}}, false);
  EXPECT_EQ(out.str(),
            "ID:              3f2a9c1e-0000\n"
            "Management IP:   10.0.0.1\n"
            "Active:          no\n");
}

TEST(TableTest, ColumnLayoutCases) {
  struct Case {
    const char* name;
    std::vector<Row> lines;
    std::string want;
  };
  // Widths hold within a block of neighbouring lines. In the last case the single cell x ends the
  // block, so "a" is not padded to the width of "longer". An empty column still takes its gap of
  // three, which leaves six spaces between A and C.
  const Case cases[] = {
      {"last cell never padded", {{"a", "x"}, {"bbbb", "yyyyyyy"}}, "a      x\nbbbb   yyyyyyy\n"},
      {"an empty last cell still follows its padded neighbour",
       {{"NAME", "NOTE"}, {"r1", ""}, {"r2", "n"}},
       "NAME   NOTE\nr1     \nr2     n\n"},
      {"empty middle column keeps its width",
       {{"A", "", "C"}, {"a", "", "c"}},
       "A      C\na      c\n"},
      {"wide characters count once", {{"é", "1"}, {"e", "2"}}, "é   1\ne   2\n"},
      {"tab inside a text starts a further cell",
       {{"a\tb", "c"}, {"dd", "e"}},
       "a    b   c\ndd   e\n"},
      {"a one-cell line ends a column block",
       {{"a", "b"}, {"x"}, {"longer", "c"}},
       "a   b\nx\nlonger   c\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlignColumns(c.lines), c.want) << c.name;
  }
}

TEST(TableTest, HtmlCharactersStayRawInTables) {
  EXPECT_EQ(AlignColumns({{"a<b&c>", "x"}}), "a<b&c>   x\n");
}

// ---- JSON ----

// ---- Control characters ----

TEST(EscapeControlsTest, ShowsEveryControlCharacterAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string escaped;  // line breaks escaped
    std::string block;    // line feeds and tabs kept
  };
  // A backslash already in the text is not doubled, so a literal \x1b and an escaped escape
  // character look the same and the result cannot be turned back. The string with a NUL is given
  // its length, as it would otherwise end at the NUL. Keep spares line feeds and tabs but not
  // carriage returns, which could overwrite a line on a terminal.
  const Case cases[] = {
      {"edge-1 zürich — 東京 😀 \\x1b", "edge-1 zürich — 東京 😀 \\x1b", "edge-1 zürich — 東京 😀 \\x1b"},
      {"", "", ""},
      {"\x1b]0;TITLE\x07\x1b[2J", R"(\x1b]0;TITLE\a\x1b[2J)", R"(\x1b]0;TITLE\a\x1b[2J)"},
      {"a\nb\tc", R"(a\nb\tc)", "a\nb\tc"},
      {"\a\b\t\n\v\f\r", R"(\a\b\t\n\v\f\r)", "\\a\\b\t\n\\v\\f\\r"},
      {std::string("nul\0end", 7), R"(nul\x00end)", R"(nul\x00end)"},
      {"\x01\x1f\x7f", R"(\x01\x1f\x7f)", R"(\x01\x1f\x7f)"},
      // C1 characters as UTF-8; U+00A0 and later are printable.
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\xc2\xa0", "\\u0080\\u0085\\u009b\\u009f\xc2\xa0",
       "\\u0080\\u0085\\u009b\\u009f\xc2\xa0"},
      // Bytes that are not UTF-8, a lone 8-bit CSI among them.
      {"\x9b" "31m\xff\xc3", R"(\x9b31m\xff\xc3)", R"(\x9b31m\xff\xc3)"},
      {"caf\xc3\xa9\x1b", "caf\xc3\xa9\\x1b", "caf\xc3\xa9\\x1b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.escaped) << c.in;
    EXPECT_EQ(EscapeControls(c.in, LineBreaks::Keep), c.block) << c.in;
  }
  const std::string longPlain(100000, 'o');
  EXPECT_EQ(EscapeControls(longPlain), longPlain);
}

TEST(EscapeControlsTest, OutputThatIsNoTerminalIsLeftAsItIs) {
  // Capturing redirects the process's standard output, so it has to begin before anything is
  // written.
  CaptureStdout();
  StdoutStream out;
  Table(out, {"NAME"}, {{"a\x1b[2J"}}, false);
  KV(out, {{"Name", "b\x1b[2J"}}, false);
  out << Displayed("c\x1b[2J\n", false);
  EXPECT_EQ(GetCapturedStdout(), "NAME\n----\na\x1b[2J\nName   b\x1b[2J\nc\x1b[2J\n");
}

// Where the output is a terminal, the same cells and values come escaped,
// and the columns are as wide as the escapes.
TEST(EscapeControlsTest, OutputToATerminalIsEscaped) {
  std::ostringstream out;
  Table(out, {"NAME"}, {{"a\x1b[2J"}, {"tab\there"}}, true);
  KV(out, {{"Name", "b\x1b[2J"}, {"Long label", "x"}}, true);
  out << Displayed("c\x1b[2J\n", true) << "|" << Displayed("d\n", true, LineBreaks::Keep);
  EXPECT_EQ(out.str(),
            "NAME\n----\na\\x1b[2J\ntab\\there\n"
            "Name         b\\x1b[2J\nLong label   x\n"
            "c\\x1b[2J\\n|d\n");
}

TEST(StdoutStreamTest, LargeBlocksKeepTheirPlaceAmongSmallWrites) {
  // Sizes on both sides of where blocks start to skip the buffer.
  for (const size_t size : {8'191, 8'192, 60'000, 200'000}) {
    CaptureStdout();
    StdoutStream out;
    const std::string block(size, 'b');
    // Text waiting in the buffer has to go out before a block that skips it, or "before" would
    // land behind the block.
    out << "before\n" << block << "between\n" << block << "after\n";
    std::fflush(stdout);
    EXPECT_EQ(GetCapturedStdout(), "before\n" + block + "between\n" + block + "after\n") << size;
  }
}

// A record is printed through its own writeJson, so the keys appear in the order written there. An
// absent Extra becomes null and its key stays.
struct Item {
  std::string Name;
  int64_t Count = 0;
  std::optional<json::Value> Extra;
  void writeJson(json::JsonWriter& w) const {
    w.beginObject();
    w.key("name");
    w.string(Name);
    w.key("count");
    w.integer(Count);
    w.key("extra");
    WriteJsonValue(w, Extra);
    w.endObject();
  }
};

TEST(JsonTest, PrintsRecordsAndTellsEmptyFromAbsentLists) {
  using List = std::optional<std::vector<Item>>;
  struct Case {
    const char* name;
    List list;
    std::string want;
  };
  // The parsed object gives z before a, but a is printed first, because nlohmann::json keeps
  // object keys sorted by default.
  const Case cases[] = {
      {"absent", std::nullopt, "null\n"},
      {"empty", std::vector<Item>{}, "[]\n"},
      {"one record",
       std::vector<Item>{{"r<1>", 3, json::MakeValue(nlohmann::json::parse(R"({"z":1,"a":[]})"))}},
       "[\n"
       "  {\n"
       "    \"name\": \"r\\u003c1\\u003e\",\n"
       "    \"count\": 3,\n"
       "    \"extra\": {\n"
       "      \"a\": [],\n"
       "      \"z\": 1\n"
       "    }\n"
       "  }\n"
       "]\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    JSON(out, c.list);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
  std::ostringstream out;
  JSON(out, Item{"x", -1, std::nullopt});
  EXPECT_EQ(out.str(), "{\n  \"name\": \"x\",\n  \"count\": -1,\n  \"extra\": null\n}\n");
}

// ---- Small helpers ----

TEST(ParseFormatTest, AcceptsBothNamesInAnyCaseOnly) {
  struct Case {
    std::string raw;
    std::optional<Format> want;  // nothing: an error
  };
  // Empty text means the default, table. Case is ignored but spaces are not trimmed, so " json" is
  // an error.
  const Case cases[] = {
      {"", Format::Table},      {"table", Format::Table}, {"TaBlE", Format::Table},
      {"json", Format::Json},   {"JSON", Format::Json},   {"xml", std::nullopt},
      {"XML", std::nullopt},    {" json", std::nullopt},  {"json ", std::nullopt},
      {"jsön", std::nullopt},   {"ÀB\t", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseFormat(c.raw);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.raw << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.raw;
    } else {
      EXPECT_FALSE(got.ok()) << c.raw;
    }
  }
  // The message repeats the input in its original case, and in the third check the tab appears as
  // a visible \t.
  EXPECT_EQ(ParseFormat("xml").error().text(), R"(unknown output format "xml" (use: table, json))");
  EXPECT_EQ(ParseFormat("XML").error().text(), R"(unknown output format "XML" (use: table, json))");
  EXPECT_EQ(ParseFormat("ÀB\t").error().text(),
            R"(unknown output format "ÀB\t" (use: table, json))");
}

// A text of exactly eight bytes is returned whole, and a shorter one is not padded.
TEST(ShortTest, CutsLongIdentifiersToEightBytes) {
  EXPECT_EQ(Short("abc"), "abc");
  EXPECT_EQ(Short("abcdefgh"), "abcdefgh");
  EXPECT_EQ(Short("3f2a9c1e-8b7d-4c6e-9f0a-1b2c3d4e5f60"), "3f2a9c1e");
  EXPECT_EQ(Bool(true), "yes");
}

// A write or a flush that fails leaves the stream good, so that later
// output is still tried, and the end of the run tells the first failure's
// reason.
TEST(StdoutStreamDeathTest, FailuresAreKeptForTheEndAndTheStreamStaysGood) {
  const struct {
    const char* name;
    void (*fail)(std::ostream& out);
  } cases[] = {
      {"a write past the buffer", [](std::ostream& out) { out << std::string(200'000, 'x'); }},
      {"a flush", [](std::ostream& out) { out << "prompt: " << std::flush; }},
  };
  for (const auto& c : cases) {
    // On Linux, writes to /dev/full fail with "no space left on device". EXPECT_EXIT runs the
    // block in a child process, so replacing descriptor 1 leaves the test's own output alone, and
    // it matches the pattern against standard error, which is why the result is printed there.
    // "more" is written after the failure, yet finish still returns an error. _Exit ends the child
    // without flushing standard output again.
    EXPECT_EXIT(
        {
          ::dup2(::open("/dev/full", O_WRONLY), 1);
          StdoutStream out;
          c.fail(out);
          out << "more\n";
          const base::Status flushed = out.finish();
          std::fprintf(stderr, "%s, %s\n", out.good() ? "good" : "bad",
                       flushed.ok() ? "ok" : flushed.error().text().c_str());
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^good, writing output: no space left on device\n$")
        << c.name;
  }
}

}  // namespace
}  // namespace orvane::output
