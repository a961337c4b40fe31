#include "cli/internal/output/output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "cli/internal/base/files.h"
#include "cli/internal/base/quote.h"

namespace orvane::output {

namespace {

// Simple (one-to-one) lower-case mapping of the letters of the Latin, Greek
// and Cyrillic alphabets; other code points map to themselves.
int lowerRune(int cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp < 0xC0) return cp;
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) ||  // Latin-1 capitals
      (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) ||  // Greek capitals
      (cp >= 0x410 && cp <= 0x42F)) {                 // Cyrillic А..Я
    return cp + 32;
  }
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;  // Cyrillic Ѐ..Џ
  if (cp == 0x130) return 'i';                      // İ
  if (cp == 0x178) return 0xFF;                     // Ÿ
  // Latin Extended-A: capitals on even code points, except in the runs
  // Ĺ..Ň and Ź..Ž, where they sit on odd ones.
  if ((cp >= 0x100 && cp <= 0x137 && cp != 0x130) || (cp >= 0x14A && cp <= 0x177)) {
    return (cp % 2 == 0) ? cp + 1 : cp;
  }
  if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
    return (cp % 2 == 1) ? cp + 1 : cp;
  }
  return cp;
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const int cp = base::DecodeUtf8(s, i, len);
    if (cp < 0) {
      out += s[i];
    } else {
      base::AppendUtf8(out, lowerRune(cp));
    }
    i += len;
  }
  return out;
}

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, int cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// The reason of the first write to standard output that failed, 0 while
// all went well. Standard output is one per process, and so is this note:
// the reason would be lost by the time the run ends, while the stream's
// error flag stays.
int stdoutWriteError = 0;

// Every write to standard output goes through here.
void writeStdoutBytes(const char* data, size_t size) {
  if (std::fwrite(data, 1, size, stdout) != size && stdoutWriteError == 0) {
    stdoutWriteError = errno != 0 ? errno : EIO;
  }
}

constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHigh = 0x8080808080808080;

// Whether one of the eight bytes of `word` is zero.
constexpr bool hasZeroByte(uint64_t word) { return ((word - kOnes) & ~word & kHigh) != 0; }

// Whether all eight bytes of `word` are printable ASCII that a JSON string
// takes as it is: no control character, none of " \\ < > &, nothing above
// 0x7F.
constexpr bool plainJsonWord(uint64_t word) {
  const bool controlOrHigh = (((word - kOnes * 0x20) | word) & kHigh) != 0;
  return !controlOrHigh && !hasZeroByte(word ^ (kOnes * '"')) && !hasZeroByte(word ^ (kOnes * '\\')) &&
         !hasZeroByte(word ^ (kOnes * '<')) && !hasZeroByte(word ^ (kOnes * '>')) &&
         !hasZeroByte(word ^ (kOnes * '&'));
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s, ControlEscapes controls) {
  out += '"';
  size_t runStart = 0;  // start of bytes copied unchanged
  for (size_t i = 0; i < s.size();) {
    uint64_t word;
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), plainJsonWord(word))) {
      i += 8;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool plainAscii = c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' &&
                            c != '>' && c != '&';
    if (plainAscii) {
      ++i;
      continue;
    }
    size_t len = 1;
    const int cp = base::DecodeUtf8(s, i, len);
    if (cp >= 0x80 && cp != 0x2028 && cp != 0x2029) {
      i += len;
      continue;
    }
    out.append(s.substr(runStart, i - runStart));
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b':
      case '\f':
        if (controls == ControlEscapes::Short) {
          out += cp == '\b' ? "\\b" : "\\f";
        } else {
          appendUnicodeEscape(out, cp);
        }
        break;
      case -1: out += "\\ufffd"; break;
      default: appendUnicodeEscape(out, cp); break;
    }
    i += len;
    runStart = i;
  }
  out.append(s.substr(runStart));
  out += '"';
}

base::Result<Format> ParseFormat(std::string_view raw) {
  const std::string lower = toLower(raw);
  if (lower.empty() || lower == "table") return Format::Table;
  if (lower == "json") return Format::Json;
  return base::Error("unknown output format " + base::Quote(raw) + " (use: table, json)");
}

// ---- JSON ----

std::string FormatJsonNumber(double v) {
  // The shortest digits that read back as `v`, as d.ddde±XX.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(result.ptr - buf));
  const size_t e = sci.find('e');
  const bool negative = sci[0] == '-';
  std::string digits;
  for (const char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);

  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(v);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out += digits[0];
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
    return out;
  }
  // Plain decimal layout of the same digits, filled with zeros.
  if (exponent < 0) {
    out.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
    return out;
  }
  const auto whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out.append(digits).append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole).append(".").append(digits, whole);
  }
  return out;
}

void JsonWriter::newline() {
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

// Pieces of about this size go to the sink.
constexpr size_t kFlushBytes = 64 * 1024;

void JsonWriter::flush() {
  if (sink_ == stdout) {
    writeStdoutBytes(out_.data(), out_.size());  // failures are reported at the end of the run
  } else {
    std::fwrite(out_.data(), 1, out_.size(), sink_);
  }
  out_.clear();
}

void JsonWriter::finish() {
  out_ += '\n';
  if (sink_) flush();
}

void JsonWriter::beforeValue() {
  if (sink_ && out_.size() >= kFlushBytes) flush();
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newline();
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  levels_.push_back({false, true});
}

void JsonWriter::endObject() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  out_ += '}';
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  levels_.push_back({true, true});
}

void JsonWriter::endArray() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  out_ += ']';
}

void JsonWriter::key(std::string_view k) {
  beforeValue();
  AppendJsonString(out_, k);
  out_ += ": ";
  afterKey_ = true;
}

void JsonWriter::string(std::string_view s) {
  beforeValue();
  AppendJsonString(out_, s);
}

void JsonWriter::integer(int64_t v) {
  beforeValue();
  const fmt::format_int digits(v);
  out_.append(digits.data(), digits.size());
}

void JsonWriter::number(double v) {
  beforeValue();
  // JSON has no form for NaN or the infinities.
  out_ += std::isfinite(v) ? FormatJsonNumber(v) : "null";
}

void JsonWriter::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::value(const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::object:
      beginObject();
      for (const auto& [k, member] : v.items()) {
        key(k);
        value(member);
      }
      endObject();
      return;
    case Type::array:
      beginArray();
      for (const auto& element : v) value(element);
      endArray();
      return;
    case Type::string: string(v.get_ref<const std::string&>()); return;
    case Type::boolean: boolean(v.get<bool>()); return;
    case Type::number_integer: integer(v.get<int64_t>()); return;
    case Type::number_unsigned:
      beforeValue();
      out_ += std::to_string(v.get<uint64_t>());
      return;
    case Type::number_float: number(v.get<double>()); return;
    case Type::null:
    case Type::binary:
    case Type::discarded:
      null();
      return;
  }
}

void WriteStdout(std::string_view text) {
  // Failures are reported at the end of the run (FlushStdout).
  writeStdoutBytes(text.data(), text.size());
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
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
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
          appendUnicodeEscape(out, cp);
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  return out;
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string Displayed(std::string_view text, LineBreaks breaks) {
  if (!StdoutIsTerminal()) return std::string(text);
  return EscapeControls(text, breaks);
}

base::Status FlushStdout() {
  errno = 0;
  if (std::fflush(stdout) != 0 && stdoutWriteError == 0) stdoutWriteError = errno != 0 ? errno : EIO;
  // A failed write of a stream that bypassed writeStdoutBytes shows only in
  // the error flag.
  if (stdoutWriteError == 0 && std::ferror(stdout)) stdoutWriteError = EIO;
  if (stdoutWriteError == 0) return base::Ok();
  return base::Error::wrap("writing output", base::SystemReason(stdoutWriteError));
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
    const uint64_t marks = (word & ~(word << 1) & kHigh) >> 7;
    continuation += (marks * kOnes) >> 56;
    separated |= hasZeroByte(word ^ (kOnes * '\t')) || hasZeroByte(word ^ (kOnes * '\n'));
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
    out_.reserve(sink ? kFlushBytes + 4096 : 2 * grid.bytes() + grid.lineCount() * 16);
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
    if (sink_ && out_.size() >= kFlushBytes) flush();
  }

  void appendSpaces(size_t count) {
    static constexpr std::string_view kSpaces = "                                ";
    for (; count > kSpaces.size(); count -= kSpaces.size()) out_.append(kSpaces);
    out_.append(kSpaces.data(), count);
  }

  void flush() {
    if (sink_ == stdout) {
      writeStdoutBytes(out_.data(), out_.size());  // failures are reported at the end of the run
    } else {
      std::fwrite(out_.data(), 1, out_.size(), sink_);
    }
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
    : grid_(std::make_unique<CellGrid>(expectedRows + 2, headers.size())), escape_(StdoutIsTerminal()) {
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

void TableBuilder::write() const { ColumnFormatter(*grid_, stdout).run(); }

void Table(const std::vector<std::string>& headers, const std::vector<Row>& rows) {
  TableBuilder table(headers, rows.size());
  for (const auto& row : rows) table.add(row);
  table.write();
}

void KV(const std::vector<std::pair<std::string, std::string>>& pairs) {
  CellGrid grid(pairs.size(), 2);
  const bool escape = StdoutIsTerminal();
  for (const auto& [label, value] : pairs) {
    grid.addCell(label);
    grid.addCell(escape ? EscapeControls(value) : value);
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
  // The message may carry the service's words.
  line += StderrIsTerminal() ? EscapeControls(message, LineBreaks::Keep) : std::string(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace orvane::output
