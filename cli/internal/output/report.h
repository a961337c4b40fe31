// Reports of the program on standard error, and the fatal-error exit.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace orvane::output {

// Writes a report of the program (errors, warnings, usage) to standard
// error, as every report goes out: the password of each URL in it masked,
// and on a terminal its control characters escaped, line breaks kept (it
// may carry the service's words). Never throws; false when it could not
// be written whole.
bool WriteReport(std::string_view text);

// Writes "error: <message>\n" to standard error (as WriteReport does) and
// ends the process with status 1.
[[noreturn]] void FatalMessage(std::string_view message);

template <typename... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
  FatalMessage(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace orvane::output
