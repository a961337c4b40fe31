// Text helpers of the command-line parser: the exact renderings used in its
// messages and help pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::command {

// `s` without trailing white space (ASCII and Unicode white space).
std::string TrimRightSpace(std::string_view s);

// `s` padded with spaces on the right to `width` characters (code points).
std::string PadRight(std::string_view s, size_t width);

// ASCII letters lowered; other bytes unchanged.
std::string LowerAscii(std::string_view s);

// Levenshtein distance between the two byte strings.
size_t EditDistance(std::string_view a, std::string_view b);

// The byte `c` as a single-quoted character literal: 'x', '\'', '\n',
// '\x01', and bytes 0x80..0xFF as the code point of the same number.
std::string QuoteChar(unsigned char c);

// The word list in square brackets, each word in back quotes when it can
// stand in them (else double-quoted with escapes), separated by spaces:
// [`a` `b`].
std::string BackquoteList(const std::vector<std::string>& words);

}  // namespace orvane::command
