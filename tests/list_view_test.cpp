#include "cli/internal/output/list_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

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

// Long lists have their rows written in two halves at once, from a marked
// element near the middle on: the bytes are those written in one go, with
// texts outside ASCII, escaped cells on a terminal, and lists decoded in
// parts or the exact way.
TEST(ListTable, RowsWrittenInHalvesGiveTheSameTable) {
  const ListView<api::Router> routers{{{"ID", &api::Router::ID, Shown::ShortID},
                                       {"NAME", &api::Router::Name, Shown::Text, "-"},
                                       {"MGMT IP", &api::Router::ManagementIP},
                                       {"PLATFORM", &api::Router::Platform},
                                       {"ACTIVE", &api::Router::IsActive, Shown::YesNo},
                                       {"CREATED", &api::Router::CreatedAt}},
                                      ""};
  const auto table = [&](const api::RecordList<api::Router>& list, bool terminal, size_t halvesRows) {
    std::ostringstream out;
    output::RowCells<api::Router> cells(routers);
    EXPECT_TRUE(output::WriteTwoPassTable(out, terminal, list, cells, halvesRows));
    return out.str();
  };
  for (const uint32_t seed : {4u, 5u}) {
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<uint32_t>(random() % n); };
    const std::string body = withoutSeparators(testing::VariedRouterList(pick, 3000));
    api::RecordList<api::Router> packed;
    ASSERT_TRUE(api::DecodeList(base::Buffer(body), packed).ok());
    api::RecordList<api::Router> exact;
    exact.assign(packed.records());
    for (const api::RecordList<api::Router>* list : {&packed, &exact}) {
      ASSERT_NE(list->middle(), 0u);
      for (const bool terminal : {false, true}) {
        const std::string whole = table(*list, terminal, SIZE_MAX);
        EXPECT_GT(whole.size(), 3000u * 40);
        EXPECT_EQ(table(*list, terminal, 1000), whole) << "seed " << seed << ", terminal " << terminal;
      }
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
