#include "cli/internal/output/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/base/words.h"

namespace orvane::output {

base::Result<Format> ParseFormat(std::string_view raw) {
  if (raw.empty() || base::EqualsIgnoringAsciiCase(raw, "table")) return Format::Table;
  if (base::EqualsIgnoringAsciiCase(raw, "json")) return Format::Json;
  return base::Error("unknown output format " + base::Quote(raw) + " (use: table, json)");
}

void WriteStdout(std::string_view text) {
  // Write errors (a closed pipe and the like) are not reported.
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// ---- Columns ----

namespace {

struct TextScan {
  size_t width;    // in code points; a byte outside UTF-8 counts as one
  bool separated;  // holds a tab or a newline
};

// Looks at eight bytes at a time: tables of many rows spend most of their
// time here.
TextScan scanText(std::string_view s) {
  size_t continuation = 0;
  bool separated = false;
  const auto scanWord = [&](uint64_t word) {
    // A continuation byte is 10xxxxxx: high bit set, the next one clear.
    const uint64_t marks = (word & ~(word << 1) & base::kHighBits) >> 7;
    continuation += (marks * base::kEachByte) >> 56;
    separated |= base::HasByte(word, '\t') || base::HasByte(word, '\n');
  };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    scanWord(word);
  }
  if (i < s.size()) {
    // Zero bytes past the end are neither continuation bytes nor separators.
    uint64_t word = 0;
    for (size_t k = 0; i + k < s.size(); ++k) {
      word |= uint64_t{static_cast<unsigned char>(s[i + k])} << (8 * k);
    }
    scanWord(word);
  }
  return {s.size() - continuation, separated};
}

}  // namespace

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
    const TextScan scan = scanText(text);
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
  size_t bytes() const { return texts_.size(); }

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

namespace {

constexpr size_t kPadding = 3;

// Lays out the lines of a grid. A column is made of the cells at one
// position in a run of adjacent lines that all have a further cell after
// it; its width is that of its widest cell plus the padding. The last cell
// of a line belongs to no column and is not filled. With a sink the text
// goes out in pieces; without one it collects and run() returns it.
class ColumnFormatter {
 public:
  ColumnFormatter(const CellGrid& grid, std::FILE* sink) : grid_(grid), sink_(sink) {
    // Room for the fill as well; pages never written cost nothing.
    out_.reserve(sink ? json::kStreamPieceBytes + 4096 : 2 * grid.bytes() + grid.lineCount() * 16);
  }

  std::string run() {
    format(0, grid_.lineCount());
    if (sink_) flush();
    return std::move(out_);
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
        width = std::max(width, grid_.width(line, column) + kPadding);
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
      if (column < widths_.size()) appendSpaces(widths_[column] - grid_.width(line, column));
    }
    out_ += '\n';
    if (sink_ && out_.size() >= json::kStreamPieceBytes) flush();
  }

  void appendSpaces(size_t count) {
    static constexpr std::string_view kSpaces = "                                ";
    for (; count > kSpaces.size(); count -= kSpaces.size()) out_.append(kSpaces);
    out_.append(kSpaces.data(), count);
  }

  void flush() {
    std::fwrite(out_.data(), 1, out_.size(), sink_);  // write errors are not reported
    out_.clear();
  }

  const CellGrid& grid_;
  std::FILE* sink_;
  std::vector<size_t> widths_;
  std::string out_;
};

Row dashes(const std::vector<std::string>& headers) {
  Row out;
  out.reserve(headers.size());
  for (const auto& h : headers) out.emplace_back(h.size(), '-');
  return out;
}

}  // namespace

std::string AlignColumns(const std::vector<Row>& lines) {
  CellGrid grid(lines.size(), lines.empty() ? 0 : lines.front().size());
  for (const auto& line : lines) grid.addLine(line);
  return ColumnFormatter(grid, nullptr).run();
}

TableBuilder::TableBuilder(const std::vector<std::string>& headers, size_t expectedRows)
    : grid_(std::make_unique<CellGrid>(expectedRows + 2, headers.size())) {
  grid_->addLine(headers);
  grid_->addLine(dashes(headers));
}

TableBuilder::~TableBuilder() = default;

void TableBuilder::add(const Row& row) { grid_->addLine(row); }

void TableBuilder::write() const { ColumnFormatter(*grid_, stdout).run(); }

void Table(const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  TableBuilder table(headers, rows.size());
  for (const auto& row : rows) table.add(row);
  table.write();
}

void KV(const std::vector<std::pair<std::string, std::string>>& pairs) {
  CellGrid grid(pairs.size(), 2);
  for (const auto& [label, value] : pairs) {
    grid.addCell(label);
    grid.addCell(value);
    grid.endLine();
  }
  ColumnFormatter(grid, stdout).run();
}

std::string Short(std::string_view id) {
  return std::string(id.size() > 8 ? id.substr(0, 8) : id);
}

std::string Bool(bool b) { return b ? "yes" : "no"; }

void FatalMessage(std::string_view message) {
  std::fflush(stdout);
  std::string line = "error: ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace orvane::output
