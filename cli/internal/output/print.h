// Where a command's result takes its output format: one function for
// lists and one for single records pick between the formats, so that a
// further format is a further case in each.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/api/record_list.h"
#include "cli/internal/api/records.h"
#include "cli/internal/base/cores.h"
#include "cli/internal/base/result.h"
#include "cli/internal/base/timing.h"
#include "cli/internal/output/format.h"
#include "cli/internal/output/json.h"
#include "cli/internal/output/key_values.h"
#include "cli/internal/output/list_json.h"
#include "cli/internal/output/list_view.h"
#include "cli/internal/output/table.h"
#include "cli/internal/output/two_pass_table.h"

namespace orvane::output {

// JSON as it is. The print functions below take where JSON goes as a value
// with `base::Status write(std::ostream&, const V&) const` for each value V
// they print: this, or one that filters it first.
struct PlainJson {
  template <typename T>
  base::Status write(std::ostream& out, const T& value) const {
    JSON(out, value);
    return base::Ok();
  }
  template <typename T>
  base::Status write(std::ostream& out, const api::RecordList<T>& list) const {
    WriteJsonList(out, list);
    return base::Ok();
  }
};

// Lists of this many rows on have their rows written in two halves at once.
inline constexpr size_t kTableHalvesRows = 20000;
// The most memory set aside at once for the rows of the second half; past
// it, more is taken as they come.
inline constexpr size_t kHeldRoomBytes = size_t{64} << 20;
// The rows in hundredths that this thread writes when they go in two
// halves: the other thread also copies its rows into held memory, about a
// tenth more work a row, so this one takes a little more than half.
inline constexpr size_t kFirstHalfPercent = 53;

// The rows of a packed list into `table`, once its header lines are
// written, and the end of the table. From `halvesRows` rows on, and with
// a second core, the rows from a mark near the middle on are written on
// another thread into memory while this one writes those before it, and
// go out after them: the same bytes, in the same order. When the memory
// for them could not be had, this thread writes them after all.
template <typename T>
void WriteTableRows(std::ostream& out, TwoPassTable& table, const api::RecordList<T>& list, RowCells<T>& cells,
                    size_t halvesRows) {
  const size_t size = list.size();
  const size_t middle =
      size >= halvesRows && base::SecondCoreAvailable() ? list.markNear(size * kFirstHalfPercent / 100) : 0;
  const auto writeRows = [&list, fields = cells.fields()](TwoPassTable& to, RowCells<T>& rowCells, size_t first,
                                                         size_t end) {
    list.forEachPackedIn(first, end, [&](const api::PackedValues<T>& values) { to.writeRow(rowCells.of(values)); },
                         fields);
    to.finish();
  };
  if (middle != 0) {
    HeldOutput held(std::min((size - middle) * table.widestPlainRowBytes(), kHeldRoomBytes));
    std::ostream heldStream(&held);
    TwoPassTable secondTable(heldStream, table);
    RowCells<T> secondCells = cells;
    if (base::RunBeside([&] { writeRows(secondTable, secondCells, middle, size); },
                        [&] { writeRows(table, cells, 0, middle); })) {
      if (held.whole()) {
        held.send(out);
      } else {
        writeRows(table, cells, middle, size);
      }
      return;
    }
  }
  writeRows(table, cells, 0, size);
}

// Writes a packed list as a table: the column widths first, then the lines.
// A column of texts is as wide as its widest text in code points, which the
// list noted while it was decoded; the cells of the columns whose widths it
// does not tell (see RowCells::measuredColumns) are measured in a pass over
// the list, and read again rather than kept in between: a list of a
// million rows would need them all at once. False (and nothing written)
// when a row does not fit the streamed layout. `terminal`: the table goes
// to a terminal, and its cells are shown as Displayed shows them. The rows
// are written as WriteTableRows writes them.
template <typename T>
bool WriteTwoPassTable(std::ostream& out, bool terminal, const api::RecordList<T>& list, RowCells<T>& cells,
                       size_t halvesRows = kTableHalvesRows) {
  TwoPassTable table(out, cells.headers(), terminal);
  const std::vector<api::FieldExtent> extents = list.extents();
  const ColumnSet careful = cells.carefulColumns(list.carefulTexts());
  const ColumnSet measured = cells.measuredColumns(careful, extents, table.escapes());
  bool fits = list.size() == 0 || table.measureWidths(cells.widthsFrom(extents), ~measured);
  // Cells that may be other than printable ASCII are shown with care.
  table.mayShow(careful);
  if (measured != 0) {
    list.forEachPacked(
        [&](const api::PackedValues<T>& values) { fits = fits && table.measure(cells.of(values, measured), measured); },
        cells.fields(measured));
  }
  if (!fits) return false;
  table.write();
  WriteTableRows(out, table, list, cells, halvesRows);
  return true;
}

// The table of a list decoded whole, with its footer.
template <typename T>
void WriteListTable(std::ostream& out, bool terminal, const api::List<T>& list, const ListView<T>& view) {
  const size_t count = list ? list->size() : 0;
  RowCells<T> cells(view);
  TableBuilder table(cells.headers(), terminal, count);
  if (list) {
    for (const T& record : *list) table.add(cells.row(api::ValuesOf(record)));
  }
  table.write(out);
  if (*view.footer) out << fmt::format(fmt::runtime(view.footer), count);
}

// The table of a packed list, with its footer: written from the packed
// fields, in two passes where the rows allow.
template <typename T>
void WriteListTable(std::ostream& out, bool terminal, const api::RecordList<T>& list, const ListView<T>& view) {
  RowCells<T> cells(view);
  if (!WriteTwoPassTable(out, terminal, list, cells)) {
    TableBuilder builder(cells.headers(), terminal, list.size());
    list.forEachPacked([&](const api::PackedValues<T>& values) { builder.add(cells.row(values)); });
    builder.write(out);
  }
  if (*view.footer) out << fmt::format(fmt::runtime(view.footer), list.size());
}

// Prints a list (api::List<T> or api::RecordList<T>) to `out` in `format`:
// as JSON through `json`, or as the table that `view` lays out (escaped
// for a terminal when `terminal`).
template <typename T, typename L, typename Json>
base::Status PrintList(std::ostream& out, Format format, bool terminal, const Json& json, const L& list,
                       const ListView<T>& view) {
  const base::StageTimer timer(base::Stage::Format);
  switch (format) {
    case Format::Json:
      return json.write(out, list);
    case Format::Table:
      WriteListTable(out, terminal, list, view);
      return base::Ok();
  }
  return base::Ok();
}

using LabelValues = std::vector<std::pair<std::string, std::string>>;

// Prints one record to `out` in `format`: as JSON through `json`, or for
// people as `writeText(out, record)` writes it (label-value lines for most:
// see LabelValueLines).
template <typename T, typename Json, typename WriteText>
base::Status PrintRecord(std::ostream& out, Format format, const Json& json, const T& record, WriteText&& writeText) {
  switch (format) {
    case Format::Json:
      return json.write(out, record);
    case Format::Table:
      std::forward<WriteText>(writeText)(out, record);
      return base::Ok();
  }
  return base::Ok();
}

// The text form of a record as the label-value lines that `rows` makes of
// it, for PrintRecord; escaped for a terminal when `terminal`.
template <typename Rows>
auto LabelValueLines(Rows&& rows, bool terminal) {
  return [rows = std::forward<Rows>(rows), terminal](std::ostream& out, const auto& record) {
    KV(out, rows(record), terminal);
  };
}

}  // namespace orvane::output
