#include "cli/internal/output/list_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/api/record_list.h"
#include "cli/internal/cmd/sequences.h"
#include "cli/internal/output/print.h"
#include "support/varied_routers.h"

namespace orvane::cmd {
namespace {

RunContext tableOutput() {
  RunContext global;
  global.output = "table";
  return global;
}

// The table of a packed list as the list commands print it, with the texts
// of the fields `carefulTexts` not known to be printable.
template <typename T>
std::string packedTable(api::RecordList<T>& list, const ListView<T>& view, api::FieldSet carefulTexts) {
  list.setCarefulTexts(carefulTexts);
  std::ostringstream out;
  EXPECT_TRUE(printList(out, tableOutput(), list, view).ok());
  return out.str();
}

// The same table from the list of records, cell by cell.
template <typename T>
std::string recordTable(const api::RecordList<T>& list, const ListView<T>& view) {
  std::ostringstream out;
  EXPECT_TRUE(printList(out, tableOutput(), api::List<T>(list.records()), view).ok());
  return out.str();
}

template <typename T>
void expectSameTables(const std::string& body, const ListView<T>& view) {
  SCOPED_TRACE(body.substr(0, 200));
  api::RecordList<T> list;
  ASSERT_TRUE(api::DecodeList(base::Buffer(body), list).ok());
  const std::string want = recordTable(list, view);
  const api::FieldSet decoded = list.carefulTexts();
  EXPECT_EQ(packedTable(list, view, api::kAllFields), want);
  EXPECT_EQ(packedTable(list, view, decoded), want);
  if (decoded == 0) {
    EXPECT_EQ(packedTable(list, view, 0), want);
  }
}

// A body with its escaped tabs and line breaks made into other characters.
std::string withoutSeparators(std::string body) {
  for (const std::string_view escape : {R"(\t)", R"(\n)"}) {
    for (size_t at = body.find(escape); at != std::string::npos; at = body.find(escape, at)) body[at] = '_';
  }
  return body;
}

TEST(ListTable, ASNumbersAreWrittenWholeAtBothEndsOfTheirRange) {
  const struct {
    int64_t number;
    std::string_view shown;
  } cases[] = {
      {0, "AS0"},
      {65010, "AS65010"},
      {-1, "AS-1"},
      {INT64_MAX, "AS9223372036854775807"},
      {INT64_MIN, "AS-9223372036854775808"},
  };
  for (const auto& c : cases) {
    const output::ASText text(c.number);
    EXPECT_EQ(text.view(), c.shown);
    EXPECT_EQ(text.size(), c.shown.size());
  }
}

TEST(ListTable, TextsKnownToBePrintableGiveTheSameTable) {
  const ListView<api::Router> routers{{{"ID", &api::Router::ID, Shown::ShortID},
                                       {"NAME", &api::Router::Name, Shown::Text, "-"},
                                       {"PLATFORM", &api::Router::Platform},
                                       {"ACTIVE", &api::Router::IsActive, Shown::YesNo},
                                       {"CREATED", &api::Router::CreatedAt}},
                                      "\n{} router(s)\n"};
  std::string many = "[";
  for (int i = 0; i < 2500; ++i) {
    if (i) many += ',';
    // Cells of every size from none to past the short copies and runs of spaces.
    many += R"({"id":"id-)" + std::to_string(i) + R"(","name":")" + std::string(static_cast<size_t>(i % 75), 'n') +
            R"(","platform":"p)" + std::to_string(i % 7) + R"(","is_active":)" + (i % 2 ? "true" : "false") +
            R"(,"created_at":")" + std::string(static_cast<size_t>(i % 40), 'c') + R"("})";
  }
  many += "]";
  const std::string bodies[] = {
      "[]",
      "null",
      R"([{"id":"0123456789","name":"","platform":"x"},null,{"name":"wider than its header"}])",
      many,
  };
  for (const std::string& body : bodies) expectSameTables(body, routers);
  // Headers narrower than the cells: the widths come from the cells alone.
  const ListView<api::Router> narrow{{{"A", &api::Router::IsActive, Shown::YesNo},
                                      {"I", &api::Router::ID, Shown::ShortID},
                                      {"N", &api::Router::Name, Shown::Text, "--"},
                                      {"P", &api::Router::Platform}},
                                     ""};
  for (const char* body : {R"([{"is_active":false,"id":"12","name":"n"},null])",
                           R"([{"is_active":true,"id":"123456789","name":""},{"platform":"p"}])", "[null]"}) {
    expectSameTables<api::Router>(body, narrow);
  }
  const ListView<api::Network> networks{{{"ID", &api::Network::ID, Shown::ShortID},
                                         {"ASN", &api::Network::ASN, Shown::ASNumber},
                                         {"NAME", &api::Network::Name}},
                                        "\n{} network(s)\n"};
  expectSameTables<api::Network>(
      R"([{"id":"n1","asn":4200000000,"name":"a"},{"asn":-9223372036854775808},{"asn":0,"name":"last"}])",
      networks);
  expectSameTables<api::Network>(R"([{"asn":-5},{"asn":3}])", networks);
}

// Lists with texts outside ASCII, escapes and markup in some fields: their
// columns are measured cell by cell and the others from what the list noted;
// with line breaks or tabs in a text, the table is built cell by cell.
TEST(ListTable, VariedRouterListsGiveTheSameTable) {
  const ListView<api::Router> routers{{{"ID", &api::Router::ID, Shown::ShortID},
                                       {"NAME", &api::Router::Name, Shown::Text, "-"},
                                       {"PLATFORM", &api::Router::Platform},
                                       {"MGMT IP", &api::Router::ManagementIP},
                                       {"ACTIVE", &api::Router::IsActive, Shown::YesNo},
                                       {"CREATED", &api::Router::CreatedAt}},
                                      "\n{} router(s)\n"};
  for (const uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<uint32_t>(random() % n); };
    const std::string body = testing::VariedRouterList(pick, 2000);
    expectSameTables<api::Router>(body, routers);
    // Without the escaped line breaks and tabs: streamed in two passes.
    expectSameTables<api::Router>(withoutSeparators(body), routers);
  }
  expectSameTables<api::Router>(R"([{"id":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9","name":"z\u00fcrich"},)"
                                R"({"id":"abcdefghij","name":"plain","platform":"caf\u00e9"}])",
                                routers);
}

const ListView<api::Router> kRouterColumns{{{"ID", &api::Router::ID, Shown::ShortID},
                                            {"NAME", &api::Router::Name, Shown::Text, "-"},
                                            {"MGMT IP", &api::Router::ManagementIP},
                                            {"PLATFORM", &api::Router::Platform},
                                            {"ACTIVE", &api::Router::IsActive, Shown::YesNo},
                                            {"CREATED", &api::Router::CreatedAt}},
                                           ""};

// The rows of `list` as a table, in two halves from `halvesRows` rows on.
std::string tableOf(const api::RecordList<api::Router>& list, bool terminal, size_t halvesRows) {
  std::ostringstream out;
  output::RowCells<api::Router> cells(kRouterColumns);
  EXPECT_TRUE(output::WriteTwoPassTable(out, terminal, list, cells, halvesRows));
  return out.str();
}

// Long lists have their rows written in two halves at once, from a marked
// element near the middle on: the bytes are those written in one go, with
// texts outside ASCII, escaped cells on a terminal, and lists decoded in
// parts or the exact way; at the number of rows that starts the halves
// and just below it.
TEST(ListTable, RowsWrittenInHalvesGiveTheSameTable) {
  for (const uint32_t seed : {4u, 5u}) {
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<uint32_t>(random() % n); };
    const std::string body = withoutSeparators(testing::VariedRouterList(pick, 3000));
    api::RecordList<api::Router> packed;
    ASSERT_TRUE(api::DecodeList(base::Buffer(body), packed).ok());
    api::RecordList<api::Router> exact;
    exact.assign(packed.records());
    for (const api::RecordList<api::Router>* list : {&packed, &exact}) {
      ASSERT_NE(list->markNear(list->size() / 2), 0u);
      for (const bool terminal : {false, true}) {
        const std::string whole = tableOf(*list, terminal, SIZE_MAX);
        EXPECT_GT(whole.size(), 3000u * 40);
        for (const size_t halvesRows : {list->size(), list->size() + 1}) {
          EXPECT_EQ(tableOf(*list, terminal, halvesRows), whole)
              << "seed " << seed << ", terminal " << terminal << ", from " << halvesRows << " rows";
        }
      }
    }
  }
}

// `count` routers of plain names, but for a wide name outside ASCII at
// `wideAt` and a name with a control character (escaped on a terminal)
// at `controlAt`.
api::RecordList<api::Router> routersWithWideName(size_t count, size_t wideAt, size_t controlAt) {
  std::vector<api::Router> routers(count);
  for (size_t i = 0; i < count; ++i) {
    routers[i].ID = "r-" + std::to_string(i) + "-0123456789";
    routers[i].Name = "edge-" + std::to_string(i);
    routers[i].ManagementIP = i % 3 ? "10.0.0." + std::to_string(i % 250) : "fd00::" + std::to_string(i);
    routers[i].IsActive = i % 2 == 0;
  }
  routers[wideAt].Name = "z\xC3\xBCrich-\xE6\x9D\xB1\xE4\xBA\xAC-" + std::string(12, 'x') + "e\xCC\x81";
  routers[controlAt].Name = "bell\a-" + std::to_string(controlAt);
  api::RecordList<api::Router> list;
  list.assign(routers);
  return list;
}

// Where the halves meet: a mark every 512 rows, the one nearest a little
// past the middle (at the middle itself when there is one there), never
// the first row or the end; the widest cell and the escaped one in either
// half.
TEST(ListTable, HalvesMeetAtTheMarkNearestTheMiddle) {
  struct Case {
    size_t rows;
    size_t meeting;  // at the middle; 0: the rows go in one go
  };
  const Case cases[] = {{511, 0}, {512, 0}, {513, 512}, {1024, 512}, {1500, 512}, {2048, 1024}, {2600, 1536}};
  for (const Case& c : cases) {
    for (const bool wideFirst : {true, false}) {
      const size_t wideAt = wideFirst ? 1 : c.rows - 2;
      const api::RecordList<api::Router> list = routersWithWideName(c.rows, wideAt, c.rows - 1 - wideAt);
      EXPECT_EQ(list.markNear(c.rows / 2), c.meeting) << c.rows << " rows";
      for (const bool terminal : {false, true}) {
        EXPECT_EQ(tableOf(list, terminal, 1), tableOf(list, terminal, SIZE_MAX))
            << c.rows << " rows, wide name at " << wideAt << ", terminal " << terminal;
      }
    }
  }
}

// Takes `limit` bytes, then fails every write.
class FailingAfter final : public std::streambuf {
 public:
  explicit FailingAfter(size_t limit) : limit_(limit) {}
  const std::string& taken() const { return taken_; }

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    const size_t n = std::min(static_cast<size_t>(count), limit_ - taken_.size());
    taken_.append(bytes, n);
    return static_cast<std::streamsize>(n);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  size_t limit_;
  std::string taken_;
};

// Output that fails in the first half, where the halves meet or in the
// second half: what got out is what got out in one go, and the stream
// tells the failure.
TEST(ListTable, OutputThatFailsInEitherHalfFailsAsInOneGo) {
  const api::RecordList<api::Router> list = routersWithWideName(2600, 2000, 100);
  const std::string whole = tableOf(list, false, SIZE_MAX);
  // The first row of the second half.
  const size_t meeting = whole.find("\nr-1536-0 ") + 1;
  ASSERT_NE(meeting, 0u);
  for (const size_t limit : {size_t{40}, whole.size() / 4, meeting - 1, meeting, whole.size() * 3 / 4,
                             whole.size() - 1}) {
    for (const size_t halvesRows : {size_t{1}, SIZE_MAX}) {
      FailingAfter failing(limit);
      std::ostream out(&failing);
      output::RowCells<api::Router> cells(kRouterColumns);
      output::WriteTwoPassTable(out, false, list, cells, halvesRows);
      EXPECT_TRUE(out.bad()) << limit;
      EXPECT_EQ(failing.taken(), whole.substr(0, limit)) << "failing after " << limit << ", from " << halvesRows;
    }
  }
}

TEST(ListTable, AnUnprintableStandInForEmptyTextsIsMeasuredAsShown) {
  // Known printable texts do not make a cell that stands in for an empty
  // one printable: it is still measured by what it shows.
  const ListView<api::Router> view{{{"NAME", &api::Router::Name, Shown::Text, "\xC3\xA9\xC3\xA9"},
                                    {"PLATFORM", &api::Router::Platform}},
                                   ""};
  expectSameTables<api::Router>(R"([{"name":"","platform":"a"},{"name":"xyz","platform":"b"}])", view);
}

}  // namespace
}  // namespace orvane::cmd
