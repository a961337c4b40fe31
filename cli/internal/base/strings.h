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

}  // namespace orvane::base
