/*
 * Counts the cores open to the calling thread and runs two functions at once.
 */
#include "cli/internal/base/cores.h"

#include <sched.h>

#include <system_error>
#include <thread>

namespace orvane::base {

bool SecondCoreAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed query counts as one core, which keeps work on one thread.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  return CPU_COUNT(&set) > 1;
}

bool RunBeside(const std::function<void()>& beside, const std::function<void()>& here) {
  std::thread other;
  try {
    other = std::thread(beside);
  } catch (const std::system_error&) {
    return false;
  }
  here();
  other.join();
  return true;
}

}  // namespace orvane::base
