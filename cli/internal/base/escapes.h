// The backslash escapes that quoted texts in messages, text shown on a
// terminal and JSON strings share.
#pragma once

#include <string>
#include <string_view>

#include "cli/internal/base/quote.h"

namespace orvane::base {

// The letters of the one-letter escapes each form uses.
inline constexpr std::string_view kQuotedTextLetters = "\"\\abfnrtv";  // Quote
inline constexpr std::string_view kControlLetters = "abfnrtv";         // terminal text
inline constexpr std::string_view kJsonLetters = "\"\\nrt";            // JSON
inline constexpr std::string_view kJsonShortLetters = "\"\\bfnrt";     // JSON with \b and \f

// The letter of the one-letter backslash escape of code point `cp` (one of
// \" \\ \a \b \t \n \v \f \r) when `letters` holds it, else 0.
constexpr char EscapeLetter(int cp, std::string_view letters) {
  char letter = 0;
  switch (cp) {
    case '"': letter = '"'; break;
    case '\\': letter = '\\'; break;
    case '\a': letter = 'a'; break;
    case '\b': letter = 'b'; break;
    case '\t': letter = 't'; break;
    case '\n': letter = 'n'; break;
    case '\v': letter = 'v'; break;
    case '\f': letter = 'f'; break;
    case '\r': letter = 'r'; break;
    default: return 0;
  }
  return letters.find(letter) != std::string_view::npos ? letter : 0;
}

// Appends "\\" and `letter`.
inline void AppendLetterEscape(std::string& out, char letter) {
  out += '\\';
  out += letter;
}

// Appends "\\x" and the two lower-case hexadecimal digits of `byte`.
inline void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kLowerHexDigits[byte >> 4];
  out += kLowerHexDigits[byte & 0xF];
}

}  // namespace orvane::base
