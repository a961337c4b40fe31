// Expected outputs kept as files under tests/golden/ rather than copied
// into the tests: long texts of the program (help pages) that change
// whenever a command or flag is added.
#pragma once

#include <string>
#include <string_view>

namespace orvane::testing {

// The whole content of tests/golden/<name>; a missing file stops the test
// run with its path.
std::string Golden(std::string_view name);

}  // namespace orvane::testing
