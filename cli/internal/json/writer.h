// Indented JSON for scripts and compact JSON texts for request bodies: the
// streaming writer, string escaping and the number form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/json/value.h"

namespace orvane::json {

// Long output goes to its sink in pieces of about this size.
inline constexpr size_t kStreamPieceBytes = 64 * 1024;

// Streaming writer of indented JSON (two spaces a level, one member or
// element a line, "[]" and "{}" for empty containers, HTML-safe escaping).
// Without a sink the text collects in the writer; with one it goes out in
// pieces as it grows, and finish() sends the rest.
class JsonWriter {
 public:
  using Sink = std::function<void(std::string_view piece)>;

  JsonWriter() = default;
  explicit JsonWriter(Sink sink) : sink_(std::move(sink)) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  void string(std::string_view s);
  void integer(int64_t v);
  void unsignedInteger(uint64_t v);
  void number(double v);
  void boolean(bool v);
  void null();
  // A free-form value: object members in ascending key order, integers
  // kept exact, other numbers in shortest round-trip form.
  void value(const Value& v);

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
  Sink sink_;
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

// Whether AppendJsonString writes `s` as it is between the quotes: no
// control character, nothing above 0x7F, none of " \ < > & in it.
bool IsPlainJsonText(std::string_view s);

// Number form shared by the JSON writer: shortest round-trip, exponent form
// only below 1e-6 or from 1e21 up ("1e-7", "1e+21").
std::string FormatJsonNumber(double v);

}  // namespace orvane::json
