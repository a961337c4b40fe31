#include "cli/internal/output/column_writer.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "cli/internal/base/pieces.h"
#include "cli/internal/json/writer.h"

namespace orvane::output {

namespace {

// Lays out the lines of a grid. A column is made of the cells at one
// position in a run of adjacent lines that all have a further cell after
// it; its width is that of its widest cell plus the padding. The last cell
// of a line belongs to no column and is not filled. The text goes out to
// the sink in pieces.
class ColumnFormatter {
 public:
  ColumnFormatter(const CellGrid& grid, std::ostream& sink) : grid_(grid), out_(sink, json::kStreamPieceBytes) {}

  void run() {
    format(0, grid_.lineCount());
    out_.flush();
  }

 private:
  void format(size_t line0, size_t line1) {
    const size_t column = widths_.size();
    for (size_t line = line0; line < line1; ++line) {
      if (column + 1 >= grid_.cellCount(line)) continue;
      writeLines(line0, line);
      line0 = line;
      size_t width = 0;
      for (; line < line1 && column + 1 < grid_.cellCount(line); ++line) {
        width = std::max(width, grid_.width(line, column) + kColumnPadding);
      }
      widths_.push_back(width);
      format(line0, line);
      widths_.pop_back();
      // `line` ended the run and has no cell here; skipping it is safe.
      line0 = line;
    }
    writeLines(line0, line1);
  }

  void writeLines(size_t line0, size_t line1) {
    for (size_t line = line0; line < line1; ++line) writeLine(line);
  }

  void writeLine(size_t line) {
    const size_t count = grid_.cellCount(line);
    for (size_t column = 0; column < count; ++column) {
      out_.append(grid_.text(line, column));
      // Every cell but the last of its line is filled to its column's
      // width, an empty one too; the last cell is written as it is.
      if (column < widths_.size()) out_.appendSpaces(widths_[column] - grid_.width(line, column));
    }
    out_.append('\n');
    out_.endUnit();
  }

  const CellGrid& grid_;
  base::PieceWriter out_;
  std::vector<size_t> widths_;
};

}  // namespace

void WriteColumns(const CellGrid& grid, std::ostream& out) { ColumnFormatter(grid, out).run(); }

Row Dashes(const std::vector<std::string>& headers) {
  Row out;
  out.reserve(headers.size());
  for (const auto& h : headers) out.emplace_back(h.size(), '-');
  return out;
}

std::string AlignColumns(const std::vector<Row>& lines) {
  CellGrid grid(lines.size(), lines.empty() ? 0 : lines.front().size());
  for (const auto& line : lines) grid.addLine(line);
  std::ostringstream text;
  ColumnFormatter(grid, text).run();
  return std::move(text).str();
}

}  // namespace orvane::output
