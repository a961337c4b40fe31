// Work split between two cores, where the machine has them.
#pragma once

#include <functional>

namespace orvane::base {

// Whether this process may run on more than one core.
bool SecondCoreAvailable();

// Runs `beside` on a thread of its own while `here` runs on this one, and
// returns once both have ended. False, and neither was run, when no thread
// could be started: the caller then does the work alone.
bool RunBeside(const std::function<void()>& beside, const std::function<void()>& here);

}  // namespace orvane::base
