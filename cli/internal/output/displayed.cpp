/*
 * Makes control characters visible in text bound for a terminal and passes other output through
 * unchanged. A first scan looks for anything to escape, so text without it is copied whole; only
 * otherwise is the result built character by character.
 */
#include "cli/internal/output/displayed.h"

#include "cli/internal/base/escapes.h"
#include "cli/internal/base/quote.h"

namespace orvane::output {

namespace {

// Whether a byte may start something that EscapeControls changes.
constexpr bool suspectByte(unsigned char c) { return c < 0x20 || c >= 0x7F; }

// Its tests must match those in EscapeControls: a character missed here would reach the terminal
// unescaped.
bool needsEscapes(std::string_view text, LineBreaks breaks) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!suspectByte(c)) continue;
    if (breaks == LineBreaks::Keep && (c == '\n' || c == '\t')) continue;
    if (c < 0x80) return true;
    size_t len = 1;
    const int cp = base::DecodeUtf8(text, i, len);
    if (cp < 0 || cp <= 0x9F) return true;
    // The loop's own increment steps over the last byte of the character.
    i += len - 1;
  }
  return false;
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
    if (const char letter = base::EscapeLetter(cp, base::kControlLetters)) {
      base::AppendLetterEscape(out, letter);
    } else if (cp < 0 || cp <= 0x7F) {
      // Writes the raw byte `c`, because a byte that does not decode has no code point to show.
      base::AppendByteEscape(out, c);
    } else if (cp <= 0x9F) {
      base::AppendUnicodeEscape(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}


std::string Displayed(std::string_view text, bool terminal, LineBreaks breaks) {
  if (!terminal) return std::string(text);
  return EscapeControls(text, breaks);
}

}  // namespace orvane::output
