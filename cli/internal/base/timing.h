// Stage timing of one run, for benchmarks: with ORVANE_TIMING set in the
// environment the program ends by writing one line to standard error,
//   timing: receive 12.3 ms, decode 4.5 ms, format 3.2 ms, write 1.0 ms, total 25.0 ms
// Without it the timers do nothing but test one flag.
#pragma once

#include <chrono>

namespace orvane::base {

enum class Stage { Receive, Decode, Format, Write };

// Whether ORVANE_TIMING is set to a non-empty value (read once).
bool TimingEnabled();

// Adds time spent in `stage`. Time under Format may include writes, which
// are also added under Write: the report counts them once, as writing.
void AddStageTime(Stage stage, std::chrono::steady_clock::duration spent);

// Adds the time from its making to its end to a stage.
class StageTimer {
 public:
  explicit StageTimer(Stage stage) : stage_(stage), on_(TimingEnabled()) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  ~StageTimer() {
    if (on_) AddStageTime(stage_, std::chrono::steady_clock::now() - start_);
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  Stage stage_;
  bool on_;
  std::chrono::steady_clock::time_point start_{};
};

// Writes the timing line to standard error when timing is enabled; the
// total runs from the start of the process to this call.
void ReportTiming();

}  // namespace orvane::base
