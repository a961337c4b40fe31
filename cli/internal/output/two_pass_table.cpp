#include "cli/internal/output/two_pass_table.h"

#include "cli/internal/json/writer.h"
#include "cli/internal/output/column_writer.h"
#include "cli/internal/output/displayed.h"
#include "cli/internal/output/table.h"

namespace orvane::output {

TwoPassTable::TwoPassTable(std::ostream& out, const std::vector<std::string>& headers, bool escape)
    : sink_(out),
      headers_(headers),
      widths_(headers.size(), 0),
      escape_(escape),
      headersFit_(!headers.empty()),
      out_(out, json::kStreamPieceBytes) {
  for (size_t i = 0; i < headers.size(); ++i) {
    const base::ColumnText scan = base::ScanColumnText(headers[i]);
    // No headers, or headers with tabs or newlines, are not a layout of this
    // kind (never the case for the tables of this program): every row is
    // refused.
    headersFit_ = headersFit_ && !scan.separated;
    // The dashes under a header are as wide as its bytes.
    widths_[i] = std::max(scan.width, headers[i].size());
  }
}

TwoPassTable::TwoPassTable(std::ostream& out, const TwoPassTable& table)
    : sink_(out),
      headers_(table.headers_),
      widths_(table.widths_),
      escape_(table.escape_),
      headersFit_(table.headersFit_),
      shownColumns_(table.shownColumns_),
      lineStart_(table.lineStart_),
      cellWidths_(table.cellWidths_),
      out_(out, json::kStreamPieceBytes) {}

TwoPassTable::Cell TwoPassTable::shown(std::string_view text) {
  if (base::IsPrintableAscii(text)) return {text, text.size(), false};
  if (escape_) {
    scratch_ = EscapeControls(text);
    text = scratch_;
  }
  const base::ColumnText scan = base::ScanColumnText(text);
  return {text, scan.width, scan.separated};
}

bool TwoPassTable::measureShown(size_t column, std::string_view text) {
  shownColumns_ |= ColumnBit(column);
  const Cell cell = shown(text);
  widths_[column] = std::max(widths_[column], cell.width);
  return !cell.separated;
}

void TwoPassTable::write() {
  if (!headersFit_) {
    TableBuilder(headers_, escape_).write(sink_);  // no row was taken
    return;
  }
  lineStart_ = 0;
  for (size_t i = 0; i + 1 < widths_.size(); ++i) lineStart_ += widths_[i] + kColumnPadding;
  cellWidths_.resize(widths_.size());
  writeLine(headers_);
  writeLine(Dashes(headers_));
}

template <typename WidthOf>
void TwoPassTable::writeFilledRow(Cells row, size_t extraBytes, WidthOf widthOf) {
  // Each cell but the last fills its column, so that the line's size is
  // known before it is written: it goes straight into the output.
  const size_t last = widths_.size() - 1;
  const size_t* widths = widths_.data();
  char* const start = out_.reserve(lineStart_ + extraBytes + row[last].size() + 1 + base::kSpacesOverrun);
  char* at = start;
  for (size_t i = 0; i < last; ++i) {
    at = base::PutBytes(at, row[i]);
    // Filled to the column's widest cell plus the padding; the last cell
    // is written as it is.
    at = base::PutSpaces(at, widths[i] + kColumnPadding - widthOf(i));
  }
  at = base::PutBytes(at, row[last]);
  *at++ = '\n';
  out_.commit(at);
  out_.endUnit();
}

void TwoPassTable::writePlainRow(Cells row) {
  writeFilledRow(row, 0, [&](size_t i) { return row[i].size(); });
}

void TwoPassTable::writeWideRow(Cells row) {
  // The last cell is written as it is: its width does not count.
  const size_t last = widths_.size() - 1;
  size_t extraBytes = 0;
  for (size_t i = 0; i < last; ++i) {
    cellWidths_[i] = HasColumn(shownColumns_, i) ? base::ScanColumnText(row[i]).width : row[i].size();
    extraBytes += row[i].size() - cellWidths_[i];
  }
  writeFilledRow(row, extraBytes, [&](size_t i) { return cellWidths_[i]; });
}

void TwoPassTable::writeShownRow(Cells row) {
  const size_t last = widths_.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    const Cell cell = shown(row[i]);
    out_.append(cell.text);
    out_.appendSpaces(widths_[i] + kColumnPadding - cell.width);
  }
  out_.append(shown(row[last]).text);
  out_.append('\n');
  out_.endUnit();
}

void TwoPassTable::finish() { out_.flush(); }

void TwoPassTable::writeLine(const std::vector<std::string>& cells) {
  const size_t last = cells.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    out_.append(cells[i]);
    out_.appendSpaces(widths_[i] + kColumnPadding - base::ScanColumnText(cells[i]).width);
  }
  out_.append(cells[last]);
  out_.append('\n');
  out_.endUnit();
}

}  // namespace orvane::output
