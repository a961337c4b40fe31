// Text from the service on a terminal: control characters as visible
// escapes, so that what the service sends cannot steer the terminal.
#pragma once

#include <string>
#include <string_view>

namespace orvane::output {

// Whether EscapeControls leaves line feeds and tabs as they are (for a
// block of text that is shown as lines) or escapes them too (for a value
// that must stay on its line).
enum class LineBreaks { Escape, Keep };

// `text` with every control character written as a visible escape, in the
// style of double-quoted texts in messages: \a \b \t \n \v \f \r, \xNN
// for the other C0 characters, DEL and bytes that are not UTF-8, \u00NN for
// the C1 characters U+0080 to U+009F. Everything else is kept, backslashes
// included.
std::string EscapeControls(std::string_view text, LineBreaks breaks = LineBreaks::Escape);

// Text from the service as it goes to standard output: unchanged when that
// is no terminal (`terminal` false), else with control characters escaped,
// so that a name cannot move the cursor, retitle the window or fake
// further lines.
std::string Displayed(std::string_view text, bool terminal, LineBreaks breaks = LineBreaks::Escape);

}  // namespace orvane::output
