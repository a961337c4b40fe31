// Double-quoted rendering of a text with backslash escapes, as used in
// messages such as `router "x" not found`.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// Quotes `s` in double quotes: `"` and `\` are escaped, control characters
// use \a \b \f \n \r \t \v or \xNN / \uNNNN, bytes that are not valid UTF-8
// become \xNN; printable characters (also non-ASCII ones) stay as they are.
std::string Quote(std::string_view s);

// Decodes one UTF-8 sequence at s[i]. Returns the code point and sets `len`
// to the bytes consumed; an invalid sequence yields -1 with len 1.
int DecodeUtf8(std::string_view s, size_t i, size_t& len);

// Hexadecimal digits, for escapes and percent-encoding.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Appends "\\u" and four lower-case hexadecimal digits of `cp` (at most
// U+FFFF) to `out`.
void AppendUnicodeEscape(std::string& out, int cp);

// Appends "%" and the two upper-case hexadecimal digits of `byte` to `out`.
void AppendPercentEncoded(std::string& out, unsigned char byte);

// Appends the UTF-8 form of code point `cp` to `out`.
void AppendUtf8(std::string& out, int cp);

}  // namespace orvane::base
