// Set-up that cannot go on stops the test run at once, with the reason.
#pragma once

#include <string>

namespace orvane::testing {

// Writes `message` and a line break to stderr and aborts.
[[noreturn]] void Die(const std::string& message);
// Writes `what`, a colon and the text of errno to stderr and aborts.
[[noreturn]] void DieWithErrno(const std::string& what);

}  // namespace orvane::testing
