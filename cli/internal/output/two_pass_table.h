// The table engine for long lists: column widths first, then the rows
// straight to the output.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/base/buffer.h"
#include "cli/internal/base/pieces.h"
#include "cli/internal/base/words.h"

namespace orvane::output {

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
  // The rows of `table`, once it was written (write()), to `out`: writeRow()
  // writes each as `table` would; for rows written apart, on another thread.
  TwoPassTable(std::ostream& out, const TwoPassTable& table);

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
  // The bytes of a row of printable ASCII cells, each as wide as its
  // column, once the table was written (write()).
  size_t widestPlainRowBytes() const { return widths_.empty() ? 0 : lineStart_ + widths_.back() + 1; }

 private:
  struct Cell {
    std::string_view text;
    size_t width;    // in code points
    bool separated;  // holds a tab or a line break
  };

  // A cell as shown; an escaped one is kept in scratch_.
  Cell shown(std::string_view text);
  bool measureShown(size_t column, std::string_view text);
  // Whether the cells of `columns` in `row` are printable ASCII: only
  // theirs are looked at, as they are few (the columns from 63 on share
  // one bit).
  static bool plainCells(Cells row, ColumnSet columns) {
    constexpr size_t kShared = 63;
    for (ColumnSet left = columns & ~ColumnBit(kShared); left != 0; left &= left - 1) {
      const auto i = static_cast<size_t>(std::countr_zero(left));
      if (i < row.size() && !base::IsPrintableAscii(row[i])) return false;
    }
    if (!HasColumn(columns, kShared)) return true;
    for (size_t i = kShared; i < row.size(); ++i) {
      if (!base::IsPrintableAscii(row[i])) return false;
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

// Output kept in memory as it was written, until send() passes it on. The
// memory is set aside at once, in large pages when it is large, rather
// than taken a page at a time as it fills.
class HeldOutput final : public std::streambuf {
 public:
  // Room for about `bytes`; more is taken as needed.
  explicit HeldOutput(size_t bytes) { held_.reserve(bytes); }
  // False when some of the output could not be held (out of memory).
  bool whole() const { return whole_; }
  void send(std::ostream& out) const { out.write(held_.data(), static_cast<std::streamsize>(held_.size())); }

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    whole_ = whole_ && held_.append(bytes, static_cast<size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }

 private:
  base::Buffer held_;
  bool whole_ = true;
};

}  // namespace orvane::output
