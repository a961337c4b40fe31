// Rendering of results: aligned tables and label-value lines for people,
// indented JSON for scripts, and the fatal-error exit.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/internal/base/result.h"

namespace orvane::output {

enum class Format { Table, Json };

// "table" or "json" in any letter case; "" is table. Anything else is the
// error `unknown output format "<raw>" (use: table, json)`.
base::Result<Format> ParseFormat(std::string_view raw);

// Streaming writer of indented JSON (two spaces a level, one member or
// element a line, "[]" and "{}" for empty containers, HTML-safe escaping).
// Without a sink the text collects in the writer; with one it goes out in
// pieces as it grows, and finish() sends the rest.
class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(std::FILE* sink) : sink_(sink) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);

  void string(std::string_view s);
  void integer(int64_t v);
  void number(double v);
  void boolean(bool v);
  void null();
  // A free-form value: object members in ascending key order, integers
  // kept exact, other numbers in shortest round-trip form.
  void value(const nlohmann::json& v);

  // Ends the text with a newline and sends what is left to the sink.
  void finish();

  const std::string& text() const { return out_; }

 private:
  void beforeValue();
  void newline();
  void flush();

  struct Level {
    bool array;
    bool empty;
  };
  std::FILE* sink_ = nullptr;
  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

// How AppendJsonString writes backspace and form feed: as \u0008 and
// \u000c, or as \b and \f.
enum class ControlEscapes { Unicode, Short };

// Appends `s` as a JSON string literal, HTML-safe: quotes, backslashes and
// control characters escaped, "<", ">", "&", U+2028 and U+2029 as \u
// escapes, every byte that is not UTF-8 as \ufffd.
void AppendJsonString(std::string& out, std::string_view s,
                      ControlEscapes controls = ControlEscapes::Unicode);

// Number form shared by the JSON writer: shortest round-trip, exponent form
// only below 1e-6 or from 1e21 up ("1e-7", "1e+21").
std::string FormatJsonNumber(double v);

// A value with a JSON form: a record (has `void writeJson(JsonWriter&) const`),
// a list of records, an absent list (std::nullopt, written as null) or a
// free-form value.
template <typename T>
void writeJsonValue(JsonWriter& w, const T& v);

template <typename T>
void writeJsonValue(JsonWriter& w, const std::vector<T>& list) {
  w.beginArray();
  for (const auto& item : list) writeJsonValue(w, item);
  w.endArray();
}

template <typename T>
void writeJsonValue(JsonWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.null();
    return;
  }
  writeJsonValue(w, *v);
}

inline void writeJsonValue(JsonWriter& w, const nlohmann::json& v) { w.value(v); }

template <typename T>
void writeJsonValue(JsonWriter& w, const T& v) {
  v.writeJson(w);
}

// Writes text to standard output in one write (through the process's
// standard output buffer).
void WriteStdout(std::string_view text);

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

// Whether standard output (standard error) is a terminal.
bool StdoutIsTerminal();
bool StderrIsTerminal();

// Text from the service as it goes to standard output: unchanged when that
// is no terminal, else with control characters escaped, so that a name
// cannot move the cursor, retitle the window or fake further lines.
std::string Displayed(std::string_view text, LineBreaks breaks = LineBreaks::Escape);

// Sends what is left in the standard output buffer and tells whether
// everything written to standard output during the run arrived. Error:
// "writing output: <reason>" ("writing output: no space left on device").
base::Status FlushStdout();

// Writes `v` as indented JSON and a newline to standard output.
template <typename T>
void JSON(const T& v) {
  JsonWriter w(stdout);
  writeJsonValue(w, v);
  w.finish();
}

using Row = std::vector<std::string>;

class CellGrid;

// An aligned table built a row at a time: the header line, a line of dashes
// under each header, then the rows. Cells are copied in, so a row may be a
// temporary.
class TableBuilder {
 public:
  explicit TableBuilder(const std::vector<std::string>& headers, size_t expectedRows = 0);
  ~TableBuilder();
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  // On a terminal its cells are shown as Displayed shows them.
  void add(const Row& row);
  // Writes the table to standard output.
  void write() const;

 private:
  std::unique_ptr<CellGrid> grid_;
  bool escape_;
};

// Header line, dashes line and rows, aligned in columns.
void Table(const std::vector<std::string>& headers, const std::vector<Row>& rows);

// One aligned "label   value" line per pair; on a terminal the values are
// shown as Displayed shows them.
void KV(const std::vector<std::pair<std::string, std::string>>& pairs);

// The column writer behind Table and KV, exposed for testing: each cell but
// the last of a line is padded with spaces to its column's widest cell
// (counted in code points) plus 3; the last cell is written unchanged.
std::string AlignColumns(const std::vector<Row>& lines);

// First 8 bytes of a longer identifier, else the identifier.
std::string Short(std::string_view id);

// "yes" or "no".
std::string Bool(bool b);

// Writes "error: <message>\n" to standard error and ends the process with
// status 1.
[[noreturn]] void FatalMessage(std::string_view message);

template <typename... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
  FatalMessage(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace orvane::output
