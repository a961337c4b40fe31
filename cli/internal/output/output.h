// Rendering of results: aligned tables and label-value lines for people,
// and indented JSON for scripts.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


#include "cli/internal/base/buffer.h"
#include "cli/internal/base/pieces.h"
#include "cli/internal/base/result.h"
#include "cli/internal/base/words.h"
#include "cli/internal/json/writer.h"

namespace orvane::output {

enum class Format { Table, Json };

// "table" or "json" in any letter case; "" is table. Anything else is the
// error `unknown output format "<raw>" (use: table, json)`.
base::Result<Format> ParseFormat(std::string_view raw);

// Standard output as a stream, for the program's run: each write goes on
// at once, as one write, to the process's standard output buffer (so that
// its buffering applies; a block of 8 KiB or more goes past it, after what
// it holds), and counts as writing in the stage timing. A
// failed write keeps its reason for finish() and leaves the stream good,
// so that later output is still tried as before; flush() sends the buffer
// on at once.
class StdoutStream : public std::ostream {
 public:
  StdoutStream();
  StdoutStream(const StdoutStream&) = delete;
  StdoutStream& operator=(const StdoutStream&) = delete;

  // Sends what is left in the standard output buffer and tells whether
  // everything written to standard output during the run arrived. Error:
  // "writing output: <reason>" ("writing output: no space left on device").
  base::Status finish();

 private:
  class Buffer final : public std::streambuf {
   public:
    // The reason of the first write that failed, 0 while all went well.
    int error = 0;

   protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;
    int sync() override;
  };
  Buffer buffer_;
};

// ---- text from the service on a terminal ----

// Whether EscapeControls leaves line feeds and tabs as they are (for a
// block of text that is shown as lines) or escapes them too (for a value
// that must stay on its line).
enum class LineBreaks { Escape, Keep };

// `text` with every control character written as a visible escape, in the
// style of double-quoted texts in messages: \a \b \t \n \v \f \r, \xNN
// for the other C0 characters, DEL and bytes that are not UTF-8, \u00NN for
// the C1 characters U+0080 to U+009F. Everything else is kept, backslashes
// included.
std::string EscapeControls(std::string_view text, LineBreaks breaks = LineBreaks::Escape);

// Text from the service as it goes to standard output: unchanged when that
// is no terminal (`terminal` false), else with control characters escaped,
// so that a name cannot move the cursor, retitle the window or fake
// further lines.
std::string Displayed(std::string_view text, bool terminal, LineBreaks breaks = LineBreaks::Escape);

// Writes `v` as indented JSON and a newline to `out`.
template <typename T>
void JSON(std::ostream& out, const T& v) {
  json::JsonWriter w([&out](std::string_view piece) { out << piece; });
  json::writeJsonValue(w, v);
  w.finish();
}

using Row = std::vector<std::string>;

class CellGrid;

// An aligned table built a row at a time: the header line, a line of dashes
// under each header, then the rows. Cells are copied in, so a row may be a
// temporary.
class TableBuilder {
 public:
  // `escape`: the table goes to a terminal.
  TableBuilder(const std::vector<std::string>& headers, bool escape, size_t expectedRows = 0);
  ~TableBuilder();
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  // On a terminal its cells are shown as Displayed shows them.
  void add(const Row& row);
  // Writes the table to `out`.
  void write(std::ostream& out) const;

 private:
  std::unique_ptr<CellGrid> grid_;
  bool escape_;
};

// Columns of a table, bit i for column i; columns from 64 on share the
// last bit.
using ColumnSet = uint64_t;
inline constexpr ColumnSet kAllColumns = ~ColumnSet{0};
constexpr ColumnSet ColumnBit(size_t column) { return ColumnSet{1} << (column < 63 ? column : 63); }
constexpr bool HasColumn(ColumnSet columns, size_t column) { return (columns & ColumnBit(column)) != 0; }

// An aligned table like TableBuilder's, for long lists whose rows can be
// had twice: measure() takes every row once, for the column widths, then
// write() the header lines and writeRow() the same rows again, in the same
// order, and finish() ends the table. Nothing of a row is kept in between.
// It lays a table out exactly as TableBuilder does as long as every row has
// one cell per header and no cell holds a tab or a line break; measure()
// refuses a row that breaks that. On a terminal cells are shown as
// Displayed shows them.
class TwoPassTable {
 public:
  using Cells = std::span<const std::string_view>;

  // `escape`: the table goes to a terminal.
  TwoPassTable(std::ostream& out, const std::vector<std::string>& headers, bool escape);

  // False when the row does not fit the layout: the table must then go
  // through TableBuilder. Only the cells of `columns` are measured; the
  // others are by measureWidths().
  bool measure(Cells row, ColumnSet columns = kAllColumns) {
    if (!headersFit_ || row.size() != widths_.size() || row.empty()) return false;
    for (size_t i = 0; i < row.size(); ++i) {
      if (!HasColumn(columns, i)) continue;
      // Most cells are printable ASCII: shown as they are, a byte a column.
      if (base::IsPrintableAscii(row[i])) {
        widths_[i] = std::max(widths_[i], row[i].size());
      } else if (!measureShown(i, row[i])) {
        return false;
      }
    }
    return true;
  }
  // measure() for the cells of `columns` of a row from their widths as
  // shown (the sizes of printable ASCII cells); those of columns that
  // mayShow() names may hold other cells, which must hold no tab or line
  // break and need no escapes (see escapes()).
  bool measureWidths(std::span<const size_t> row, ColumnSet columns = kAllColumns) {
    if (!headersFit_ || row.size() != widths_.size() || row.empty()) return false;
    for (size_t i = 0; i < row.size(); ++i) {
      if (HasColumn(columns, i)) widths_[i] = std::max(widths_[i], row[i]);
    }
    return true;
  }
  // Whether cells are shown with escapes (on a terminal), which changes
  // their widths.
  bool escapes() const { return escape_; }
  // The cells of `columns` may be other than printable ASCII.
  void mayShow(ColumnSet columns) { shownColumns_ |= columns; }
  void write();
  // Rows whose cells are all printable ASCII go out the plain way, even
  // when other rows' cells do not; so do the others when no cell needs
  // escapes, only with their widths in code points.
  void writeRow(Cells row) {
    if (shownColumns_ == 0 || plainCells(row, shownColumns_)) {
      writePlainRow(row);
    } else if (!escape_) {
      writeWideRow(row);
    } else {
      writeShownRow(row);
    }
  }
  void finish();

 private:
  struct Cell {
    std::string_view text;
    size_t width;    // in code points
    bool separated;  // holds a tab or a line break
  };

  // A cell as shown; an escaped one is kept in scratch_.
  Cell shown(std::string_view text);
  bool measureShown(size_t column, std::string_view text);
  // Whether the cells of `columns` in `row` are printable ASCII.
  static bool plainCells(Cells row, ColumnSet columns) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (HasColumn(columns, i) && !base::IsPrintableAscii(row[i])) return false;
    }
    return true;
  }
  // A row of printable ASCII cells.
  void writePlainRow(Cells row);
  // A row whose cells need no escapes; those of shownColumns_ may be wider
  // in bytes than in code points.
  void writeWideRow(Cells row);
  // Each cell but the last filled to its column's width from its own width
  // `widthOf(i)`; the row takes `extraBytes` more than its widths.
  template <typename WidthOf>
  void writeFilledRow(Cells row, size_t extraBytes, WidthOf widthOf);
  void writeShownRow(Cells row);
  void writeLine(const std::vector<std::string>& cells);

  std::ostream& sink_;
  std::vector<std::string> headers_;
  std::vector<size_t> widths_;  // widest cell of each column, in code points
  bool escape_;
  bool headersFit_;
  ColumnSet shownColumns_ = 0;  // columns of which a cell measured was not printable ASCII
  size_t lineStart_ = 0;  // the bytes of a line before its last cell, once measured
  std::vector<size_t> cellWidths_;  // of the row being written, in code points
  std::string scratch_;
  base::PieceWriter out_;
};

// Header line, dashes line and rows, aligned in columns, to `out`; with
// `escape` (a terminal) the cells as Displayed shows them.
void Table(std::ostream& out, const std::vector<std::string>& headers, const std::vector<Row>& rows,
           bool escape);

// One aligned "label   value" line per pair, to `out`; with `escape` (a
// terminal) the values are shown as Displayed shows them.
void KV(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& pairs, bool escape);

// The column writer behind Table and KV, exposed for testing: each cell but
// the last of a line is padded with spaces to its column's widest cell
// (counted in code points) plus 3; the last cell is written unchanged.
std::string AlignColumns(const std::vector<Row>& lines);

// First 8 bytes of a longer identifier, else the identifier.
std::string Short(std::string_view id);

// "yes" or "no".
std::string Bool(bool b);

// Writes a report of the program (errors, warnings, usage) to standard
// error, as every report goes out: the password of each URL in it masked,
// and on a terminal (`terminal`) its control characters escaped, line
// breaks kept (it may carry the service's words). Never throws; false when
// it could not be written whole.
bool WriteReport(std::string_view text, bool terminal);

}  // namespace orvane::output
