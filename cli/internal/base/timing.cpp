#include "cli/internal/base/timing.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace orvane::base {
namespace {

using Clock = std::chrono::steady_clock;

// The run's stage totals. A benchmark's instrument, one per process by
// nature: the stages happen in different modules and are reported once.
struct StageTotals {
  Clock::time_point started = Clock::now();
  bool enabled = [] {
    const char* v = std::getenv("ORVANE_TIMING");
    return v != nullptr && *v != '\0';
  }();
  std::array<Clock::duration, 4> spent{};
};

StageTotals& totals() {
  static StageTotals t;  // made during start-up, see below
  return t;
}

// Takes the start time before main runs.
[[maybe_unused]] const bool kStartNoted = (totals(), true);

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

bool TimingEnabled() { return totals().enabled; }

void AddStageTime(Stage stage, Clock::duration spent) { totals().spent[static_cast<size_t>(stage)] += spent; }

void ReportTiming() {
  const StageTotals& t = totals();
  if (!t.enabled) return;
  // Format timers run around the writes they make; those count as writing.
  const Clock::duration format = t.spent[2] > t.spent[3] ? t.spent[2] - t.spent[3] : Clock::duration{};
  std::fprintf(stderr, "timing: receive %.1f ms, decode %.1f ms, format %.1f ms, write %.1f ms, total %.1f ms\n",
               millis(t.spent[0]), millis(t.spent[1]), millis(format), millis(t.spent[3]),
               millis(Clock::now() - t.started));
}

}  // namespace orvane::base
