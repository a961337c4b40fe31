// Plain YAML scalars that a YAML 1.1 or 1.2 reader takes as something
// other than text (a number, a truth word, a date): such values are written
// in double quotes.
#pragma once

#include <string_view>

namespace orvane::config {

// Whether a YAML 1.1 or 1.2 reader takes `plain`, written as a plain
// scalar, as something other than this text: a null word, a truth word, a
// number in any of their notations (sexagesimal included), a merge or value
// key, or a date. Linear in the length of the text.
bool ReadsAsNonText(std::string_view plain);

}  // namespace orvane::config
