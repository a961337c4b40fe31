// A clock for tests of waits: it stands still until something sleeps on
// it, and each sleep moves it on by the whole pause at once.
#pragma once

#include <atomic>
#include <chrono>

#include "cli/internal/base/clock.h"

namespace orvane::testing {

class FakeClock : public base::MonotonicClock {
 public:
  time_point now() const override { return kStart + elapsed(); }
  void sleepFor(duration pause) override {
    slept_ += pause.count();
    afterSleep();
  }

  // The time slept so far. Safe to read from another thread (a fake
  // service's handler).
  duration elapsed() const { return duration(slept_.load()); }

 protected:
  // Called after each sleep, for clocks on which something happens at a
  // given time.
  virtual void afterSleep() {}

 private:
  static constexpr time_point kStart{std::chrono::hours(1)};
  std::atomic<duration::rep> slept_{0};
};

}  // namespace orvane::testing
