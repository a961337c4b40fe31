// Reports of the program on standard error.
#pragma once

#include <string_view>

namespace orvane::output {

// Writes a report of the program (errors, warnings, usage) to standard
// error, as every report goes out: the password of each URL in it masked,
// and on a terminal (`terminal`) its control characters escaped, line
// breaks kept (it may carry the service's words). Never throws; false when
// it could not be written whole.
bool WriteReport(std::string_view text, bool terminal);

}  // namespace orvane::output
