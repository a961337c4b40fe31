#include "cli/internal/base/timing.h"

#include <algorithm>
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

Clock::duration spentIn(Stage stage) { return totals().spent[static_cast<size_t>(stage)]; }

}  // namespace

bool TimingEnabled() { return totals().enabled; }

void AddStageTime(Stage stage, Clock::duration spent) { totals().spent[static_cast<size_t>(stage)] += spent; }

void ReportTiming() {
  if (!TimingEnabled()) return;
  // Format timers run around the writes they make; those count as writing.
  const Clock::duration written = spentIn(Stage::Write);
  const Clock::duration format = std::max(spentIn(Stage::Format) - written, Clock::duration{});
  std::fprintf(stderr, "timing: receive %.1f ms, decode %.1f ms, format %.1f ms, write %.1f ms, total %.1f ms\n",
               millis(spentIn(Stage::Receive)), millis(spentIn(Stage::Decode)), millis(format), millis(written),
               millis(Clock::now() - totals().started));
}

}  // namespace orvane::base
