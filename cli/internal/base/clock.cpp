/*
 * Reads the standard steady clock and blocks the calling thread for pauses.
 */
#include "cli/internal/base/clock.h"

#include <thread>

namespace orvane::base {

MonotonicClock::time_point SteadyClock::now() const { return Steady::now(); }

void SteadyClock::sleepFor(duration pause) { std::this_thread::sleep_for(pause); }

}  // namespace orvane::base
