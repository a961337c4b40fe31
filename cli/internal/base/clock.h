// The time of a run: a monotonic clock and sleeping on it. The program
// uses the steady clock; a test uses a clock of its own that moves on when
// asked to sleep, so that its waits take no time.
#pragma once

#include <chrono>

namespace orvane::base {

class MonotonicClock {
 public:
  using Steady = std::chrono::steady_clock;
  using time_point = Steady::time_point;
  using duration = Steady::duration;

  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;
  virtual void sleepFor(duration pause) = 0;
};

// The process's steady clock; sleeping blocks the thread.
class SteadyClock final : public MonotonicClock {
 public:
  time_point now() const override;
  void sleepFor(duration pause) override;
};

}  // namespace orvane::base
