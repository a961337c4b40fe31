// The column writer: lines of cells laid out in aligned columns, the
// engine behind TableBuilder and KV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/base/words.h"

namespace orvane::output {

using Row = std::vector<std::string>;

// The spaces after the widest cell of a column.
inline constexpr size_t kColumnPadding = 3;

// Lines of cells as the column writer sees them: a tab inside a caller's
// text starts a further cell and a newline ends the line, as if all cells
// had been written as one tab-separated text. The texts of all cells sit
// one after the other in one buffer.
class CellGrid {
 public:
  CellGrid(size_t lines, size_t cellsPerLine) {
    lineStarts_.reserve(lines + 1);
    lineStarts_.push_back(0);
    cells_.reserve(lines * cellsPerLine);
  }

  void addCell(std::string_view text) {
    const base::ColumnText scan = base::ScanColumnText(text);
    if (scan.separated) {
      addSeparated(text);
    } else {
      push(text, scan.width);
    }
  }

  void endLine() { lineStarts_.push_back(cells_.size()); }

  void addLine(const Row& cells) {
    for (const auto& cell : cells) addCell(cell);
    endLine();
  }

  size_t lineCount() const { return lineStarts_.size() - 1; }
  size_t cellCount(size_t line) const { return lineStarts_[line + 1] - lineStarts_[line]; }
  std::string_view text(size_t line, size_t column) const {
    const Cell& cell = cells_[lineStarts_[line] + column];
    return std::string_view(texts_).substr(cell.offset, cell.size);
  }
  // In code points.
  size_t width(size_t line, size_t column) const { return cells_[lineStarts_[line] + column].width; }

 private:
  struct Cell {
    size_t offset;
    uint32_t size;
    uint32_t width;
  };

  // A text with tabs or newlines in it: cells split at each.
  void addSeparated(std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '\t' && text[i] != '\n') continue;
      addCell(text.substr(start, i - start));
      if (i < text.size() && text[i] == '\n') endLine();
      start = i + 1;
    }
  }

  void push(std::string_view text, size_t width) {
    cells_.push_back({texts_.size(), static_cast<uint32_t>(text.size()), static_cast<uint32_t>(width)});
    texts_.append(text);
  }

  std::string texts_;
  std::vector<Cell> cells_;
  std::vector<size_t> lineStarts_;  // one more than lines: the end of the last
};

// Writes the lines of `grid` to `out`, aligned in columns: each cell but
// the last of a line is filled with spaces to its column's widest cell
// plus the padding. A column is made of the cells at one position in a run
// of adjacent lines that all have a further cell after it.
void WriteColumns(const CellGrid& grid, std::ostream& out);

// A line of dashes as wide as each header, to go under the headers.
Row Dashes(const std::vector<std::string>& headers);

// The column writer behind Table and KV, exposed for testing: each cell but
// the last of a line is padded with spaces to its column's widest cell
// (counted in code points) plus 3; the last cell is written unchanged.
std::string AlignColumns(const std::vector<Row>& lines);

}  // namespace orvane::output
