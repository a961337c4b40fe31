// Small text helpers shared across the program.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// Whether the code point `cp` is white space: the ASCII spaces, tabs and
// line ends, and the other Unicode white-space characters.
bool IsSpace(int cp);

// Removes leading and trailing white space: ASCII spaces, tabs and line
// ends and the other Unicode white-space characters.
std::string TrimSpace(std::string_view s);

// `s` without its trailing "/" characters.
std::string StripTrailingSlashes(std::string s);

// Whether `a` and `b` are equal when ASCII letters are compared without
// regard to case; other bytes must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// `s` with its ASCII letters in lower case; other bytes stay as they are.
std::string ToLowerAscii(std::string_view s);

// `text` with every `from` replaced by `to`, from left to right; a
// replacement is never searched again.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace orvane::base
