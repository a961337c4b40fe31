/*
 * Converts between UTF-8 bytes and code points and renders text in quotes with escapes. Quote
 * walks the text by the length that DecodeUtf8 reports and picks for each code point a letter
 * escape, the original bytes or a numeric escape.
 */
#include "cli/internal/base/quote.h"

#include <fmt/format.h>

#include "cli/internal/base/escapes.h"

namespace orvane::base {

// Needs `i` < s.size(). The lead byte gives the sequence length and top bits, and each further
// byte adds six: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
int DecodeUtf8(std::string_view s, size_t i, size_t& len) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  len = 1;
  if (c < 0x80) return c;
  int need = 0;
  int cp = 0;
  int min = 0;
  if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; min = 0x10000; }
  else return -1;
  if (i + static_cast<size_t>(need) >= s.size()) return -1;
  for (int k = 1; k <= need; ++k) {
    const unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // `min` rejects forms longer than needed: E0 80 80 decodes to 0, below 0x800. Surrogates and
  // values past U+10FFFF are invalid too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = static_cast<size_t>(need) + 1;
  return cp;
}

void AppendUnicodeEscape(std::string& out, int cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHexDigits[(cp >> shift) & 0xF];
}

void AppendPercentEncoded(std::string& out, unsigned char byte) {
  out += '%';
  out += kUpperHexDigits[byte >> 4];
  out += kUpperHexDigits[byte & 0xF];
}

void AppendUtf8(std::string& out, int cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

bool printable(int cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  // Matches the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE, just as for
  // 0xFFFF.
  if ((cp & 0xFFFE) == 0xFFFE) return false;       // non-characters
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const int cp = DecodeUtf8(s, i, len);
    if (cp < 0) {
      AppendByteEscape(out, static_cast<unsigned char>(s[i]));
      // Skips only the bad byte, so that a valid character right after it is still decoded: C3 41
      // gives an escape for C3 and then "A".
      i += 1;
      continue;
    }
    if (const char letter = EscapeLetter(cp, kQuotedTextLetters)) {
      AppendLetterEscape(out, letter);
    } else if (printable(cp)) {
      out.append(s.substr(i, len));
    } else if (cp < 0x80) {
      AppendByteEscape(out, static_cast<unsigned char>(cp));
    } else if (cp < 0x10000) {
      AppendUnicodeEscape(out, cp);
    } else {
      out += fmt::format("\\U{:08x}", cp);
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace orvane::base
