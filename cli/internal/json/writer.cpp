/*
 * Turns values into indented JSON text, either call by call or by walking a whole tree through the
 * same public calls. Each value and key first passes through beforeValue(), which sets commas,
 * line breaks and indentation from the stack of open levels. Text gathers in one buffer that is
 * handed to the sink, if there is one, once it is large enough. Begin and end calls must pair up,
 * a key must precede each object member's value, and finish() comes last.
 */
#include "cli/internal/json/writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "cli/internal/base/byte_classes.h"
#include "cli/internal/base/escapes.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/words.h"
#include "cli/internal/json/tree.h"

namespace orvane::json {

bool IsPlainJsonText(std::string_view s) { return base::IsPlainJsonText(s); }

void AppendJsonString(std::string& out, std::string_view s, ControlEscapes controls) {
  out += '"';
  size_t runStart = 0;  // start of bytes copied unchanged
  for (size_t i = 0; i < s.size();) {
    uint64_t word;
    // The length test must come first, as the copy reads eight bytes; memcpy allows any alignment.
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), base::IsPlainJsonWord(word))) {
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
    // Valid non-ASCII characters join the run whole; the two line separators fall through to be
    // escaped.
    if (cp >= 0x80 && cp != 0x2028 && cp != 0x2029) {
      i += len;
      continue;
    }
    out.append(s.substr(runStart, i - runStart));
    const std::string_view letters = controls == ControlEscapes::Short ? base::kJsonShortLetters : base::kJsonLetters;
    if (const char letter = base::EscapeLetter(cp, letters)) {
      base::AppendLetterEscape(out, letter);
    } else if (cp < 0) {
      out += "\\ufffd";
    } else {
      base::AppendUnicodeEscape(out, cp);
    }
    i += len;
    runStart = i;
  }
  out.append(s.substr(runStart));
  out += '"';
}

// `v` must be finite, since the text of an infinity or NaN has no exponent to find; number()
// writes null for those.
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
  // from_chars accepts a minus sign but no plus, so a plus is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);

  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(v);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // Going through an integer drops the exponent's leading zero: 1.5e-07 becomes 1.5e-7.
    out += digits[0];
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
    return out;
  }
  // Plain decimal layout of the same digits, filled with zeros.
  if (exponent < 0) {
    // 0.00025 has digits 25 and exponent -4, so three zeros go between the point and the digits.
    out.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
    return out;
  }
  // Digits before the decimal point: 1500 has digits 15 and exponent 3, so whole is 4 and two
  // zeros follow; 12.5 has digits 125 and whole 2, so the point goes after 12.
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

void JsonWriter::flush() {
  sink_(out_);
  out_.clear();
}

void JsonWriter::finish() {
  out_ += '\n';
  if (sink_) flush();
}

// Flushing happens only here and in finish(), so a piece can exceed the threshold by the length of
// the last value. A value after its key stays on the key's line; the key itself already wrote the
// comma and the line break.
void JsonWriter::beforeValue() {
  if (sink_ && out_.size() >= kStreamPieceBytes) flush();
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
  // The level is popped before the line break so that the closing brace lines up with the parent's
  // indentation.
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

void JsonWriter::unsignedInteger(uint64_t v) {
  beforeValue();
  const fmt::format_int digits(v);
  out_.append(digits.data(), digits.size());
}

namespace {

void writeTree(JsonWriter& w, const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::object:
      w.beginObject();
      for (const auto& [k, member] : v.items()) {
        w.key(k);
        writeTree(w, member);
      }
      w.endObject();
      return;
    case Type::array:
      w.beginArray();
      for (const auto& element : v) writeTree(w, element);
      w.endArray();
      return;
    case Type::string: w.string(v.get_ref<const std::string&>()); return;
    case Type::boolean: w.boolean(v.get<bool>()); return;
    case Type::number_integer: w.integer(v.get<int64_t>()); return;
    // Kept apart from signed integers because values above the int64_t maximum would not survive
    // the conversion.
    case Type::number_unsigned:
      w.unsignedInteger(v.get<uint64_t>());
      return;
    case Type::number_float: w.number(v.get<double>()); return;
    case Type::null:
    case Type::binary:
    case Type::discarded:
      w.null();
      return;
  }
}

}  // namespace

void JsonWriter::value(const Value& v) { writeTree(*this, v.tree().node); }

}  // namespace orvane::json
