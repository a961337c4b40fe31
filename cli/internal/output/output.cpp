#include "cli/internal/output/output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <unistd.h>

#include "cli/internal/base/files.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/base/timing.h"
#include "cli/internal/base/url_passwords.h"
#include "cli/internal/base/words.h"

namespace orvane::output {

namespace {

// Blocks of at least this size skip the standard output buffer.
constexpr size_t kDirectWriteBytes = 8 * 1024;

// Sends what the standard output buffer holds; a failure is kept in
// `error` as one of a write.
void flushStdoutBytes(int& error) {
  errno = 0;
  if (std::fflush(stdout) != 0 && error == 0) error = errno != 0 ? errno : EIO;
}

// A block of a few pages or more gains nothing from the buffer but a copy
// into pages touched for nothing: what the buffer holds goes on first, then
// the block straight to the file.
void writeStdoutDirectly(const char* data, size_t size, int& error) {
  flushStdoutBytes(error);
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (error == 0) error = written < 0 && errno != 0 ? errno : EIO;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Every write to standard output goes through here; the first failure's
// reason is kept in `error`.
void writeStdoutBytes(const char* data, size_t size, int& error) {
  const base::StageTimer timer(base::Stage::Write);
  if (size >= kDirectWriteBytes) {
    writeStdoutDirectly(data, size, error);
    return;
  }
  if (std::fwrite(data, 1, size, stdout) != size && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
}

}  // namespace

base::Result<Format> ParseFormat(std::string_view raw) {
  if (raw.empty() || base::EqualsIgnoringAsciiCase(raw, "table")) return Format::Table;
  if (base::EqualsIgnoringAsciiCase(raw, "json")) return Format::Json;
  return base::Error("unknown output format " + base::Quote(raw) + " (use: table, json)");
}

StdoutStream::StdoutStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

// Nothing is kept here: every byte goes on at once. The whole size counts
// as written, failed or not, so that the stream stays good; failures are
// reported at the end of the run (finish).
std::streamsize StdoutStream::Buffer::xsputn(const char* data, std::streamsize size) {
  writeStdoutBytes(data, static_cast<size_t>(size), error);
  return size;
}

StdoutStream::Buffer::int_type StdoutStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  writeStdoutBytes(&byte, 1, error);
  return c;
}

// Like a write, a failed flush leaves the stream good.
int StdoutStream::Buffer::sync() {
  flushStdoutBytes(error);
  return 0;
}

// ---- Control characters ----

namespace {

// Whether a byte may start something that EscapeControls changes.
constexpr bool suspectByte(unsigned char c) { return c < 0x20 || c >= 0x7F; }

bool needsEscapes(std::string_view text, LineBreaks breaks) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!suspectByte(c)) continue;
    if (breaks == LineBreaks::Keep && (c == '\n' || c == '\t')) continue;
    if (c < 0x80) return true;
    size_t len = 1;
    const int cp = base::DecodeUtf8(text, i, len);
    if (cp < 0 || cp <= 0x9F) return true;
    i += len - 1;
  }
  return false;
}

void appendByteEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += base::kLowerHexDigits[c >> 4];
  out += base::kLowerHexDigits[c & 0xF];
}

}  // namespace

std::string EscapeControls(std::string_view text, LineBreaks breaks) {
  if (!needsEscapes(text, breaks)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!suspectByte(c) || (breaks == LineBreaks::Keep && (c == '\n' || c == '\t'))) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 1;
    const int cp = base::DecodeUtf8(text, i, len);
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (cp < 0 || cp <= 0x7F) {
          appendByteEscape(out, c);
        } else if (cp <= 0x9F) {
          base::AppendUnicodeEscape(out, cp);
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  return out;
}

std::string Displayed(std::string_view text, bool terminal, LineBreaks breaks) {
  if (!terminal) return std::string(text);
  return EscapeControls(text, breaks);
}

base::Status StdoutStream::finish() {
  flushStdoutBytes(buffer_.error);
  // A failed write of a stream that bypassed writeStdoutBytes (std::cout
  // outside of a run) shows only in the error flag.
  if (buffer_.error == 0 && std::ferror(stdout)) buffer_.error = EIO;
  if (buffer_.error == 0) return base::Ok();
  return base::Error::wrap("writing output", base::SystemReason(buffer_.error));
}

// ---- Columns ----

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

namespace {

constexpr size_t kPadding = 3;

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
      if (column < widths_.size()) out_.appendSpaces(widths_[column] - grid_.width(line, column));
    }
    out_.append('\n');
    out_.endUnit();
  }

  const CellGrid& grid_;
  base::PieceWriter out_;
  std::vector<size_t> widths_;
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
  std::ostringstream text;
  ColumnFormatter(grid, text).run();
  return std::move(text).str();
}

TableBuilder::TableBuilder(const std::vector<std::string>& headers, bool escape, size_t expectedRows)
    : grid_(std::make_unique<CellGrid>(expectedRows + 2, headers.size())), escape_(escape) {
  grid_->addLine(headers);
  grid_->addLine(dashes(headers));
}

TableBuilder::~TableBuilder() = default;

void TableBuilder::add(const Row& row) {
  if (!escape_) {
    grid_->addLine(row);
    return;
  }
  for (const auto& cell : row) grid_->addCell(EscapeControls(cell));
  grid_->endLine();
}

void TableBuilder::write(std::ostream& out) const { ColumnFormatter(*grid_, out).run(); }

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
  for (size_t i = 0; i + 1 < widths_.size(); ++i) lineStart_ += widths_[i] + kPadding;
  cellWidths_.resize(widths_.size());
  writeLine(headers_);
  writeLine(dashes(headers_));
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
    at = base::PutSpaces(at, widths[i] + kPadding - widthOf(i));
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
    out_.appendSpaces(widths_[i] + kPadding - cell.width);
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
    out_.appendSpaces(widths_[i] + kPadding - base::ScanColumnText(cells[i]).width);
  }
  out_.append(cells[last]);
  out_.append('\n');
  out_.endUnit();
}

void Table(std::ostream& out, const std::vector<std::string>& headers, const std::vector<Row>& rows,
           bool escape) {
  TableBuilder table(headers, escape, rows.size());
  for (const auto& row : rows) table.add(row);
  table.write(out);
}

void KV(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& pairs, bool escape) {
  CellGrid grid(pairs.size(), 2);
  for (const auto& [label, value] : pairs) {
    grid.addCell(label);
    grid.addCell(escape ? EscapeControls(value) : value);
    grid.endLine();
  }
  ColumnFormatter(grid, out).run();
}

std::string Short(std::string_view id) {
  return std::string(id.size() > 8 ? id.substr(0, 8) : id);
}

std::string Bool(bool b) { return b ? "yes" : "no"; }

bool WriteReport(std::string_view text, bool terminal) {
  std::string shown = base::MaskUrlPasswords(text);
  if (terminal) shown = EscapeControls(shown, LineBreaks::Keep);
  const bool written = std::fwrite(shown.data(), 1, shown.size(), stderr) == shown.size();
  return std::fflush(stderr) == 0 && written;
}

}  // namespace orvane::output
