// Following deployment jobs until they end, for `deploy --wait` and
// `job watch`: the waiting between polls (and Ctrl-C during it), the
// status line on standard error, the poll loop, the search for the job of
// a new artifact, and the report of how a watch ended.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <signal.h>

#include "cli/internal/api/client.h"
#include "cli/internal/base/clock.h"
#include "cli/internal/base/result.h"
#include "cli/internal/command/command.h"
#include "cli/internal/output/live_line.h"

namespace orvane::cmd {

using WatchClock = std::chrono::steady_clock;

// The time of a watch and the waiting in it. The program's waits on the
// run's clock and ends early on Ctrl-C (InterruptibleWaiter); a test's
// moves its clock on when asked to wait.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual WatchClock::time_point now() const = 0;
  // Waits `pause`; false when an interrupt ended the wait (or had come before).
  virtual bool waitFor(WatchClock::duration pause) = 0;
  // Whether an interrupt has come; also asked while a request runs.
  virtual bool interrupted() = 0;
};

// While it lives, Ctrl-C (SIGINT) stops the watch instead of the process:
// the signal is held back and a wait on `clock` ends within
// kInterruptCheck of it; a request in flight gives up within about a
// second when its client asks interrupted(). An interrupt still pending
// at the end is taken, so it cannot end the process afterwards. A process
// that ignores SIGINT keeps ignoring it. Other threads started meanwhile
// inherit the held signal.
class InterruptibleWaiter final : public Waiter {
 public:
  explicit InterruptibleWaiter(base::MonotonicClock& clock);
  ~InterruptibleWaiter() override;
  InterruptibleWaiter(const InterruptibleWaiter&) = delete;
  InterruptibleWaiter& operator=(const InterruptibleWaiter&) = delete;

  WatchClock::time_point now() const override;
  bool waitFor(WatchClock::duration pause) override;
  bool interrupted() override;

 private:
  base::MonotonicClock& clock_;
  sigset_t interrupt_{};
  sigset_t saved_{};
  bool holding_ = false;
  bool interrupted_ = false;
};

// While it lives, every request of `client` gives up soon after an
// interrupt comes to `waiter` (see Client::StopWhen).
class InterruptibleRequests {
 public:
  InterruptibleRequests(api::Client& client, Waiter& waiter) : client_(client) {
    client.StopWhen([&waiter] { return waiter.interrupted(); });
  }
  ~InterruptibleRequests() { client_.StopWhen({}); }
  InterruptibleRequests(const InterruptibleRequests&) = delete;
  InterruptibleRequests& operator=(const InterruptibleRequests&) = delete;

 private:
  api::Client& client_;
};

// How often to look and for how long. The interval is never taken below
// kMinPollInterval.
struct WatchTiming {
  WatchClock::duration interval = std::chrono::seconds(2);
  WatchClock::duration timeout = std::chrono::minutes(10);
};
inline constexpr WatchClock::duration kMinPollInterval = std::chrono::seconds(1);
// How often a wait looks for an interrupt.
inline constexpr WatchClock::duration kInterruptCheck = std::chrono::milliseconds(50);

// The flags --timeout and --interval, with their help texts followed by
// `usageSuffix` (" (with --wait)" for deploy).
struct WatchFlags {
  std::chrono::nanoseconds timeout{};
  std::chrono::nanoseconds interval{};
  WatchTiming timing() const;
};
void AddWatchFlags(command::FlagSet& flags, WatchFlags& values, std::string_view usageSuffix);

// How a watched job stands, on standard error. On a terminal: one line,
// redrawn in place, "<spinner> <router>  job <short id>  <status>  <elapsed>",
// cleared at the end. Elsewhere: "job <short id>: <status>" once for each
// status seen, and nothing else. The router is named by `routerName`, or
// by its short ID from the job record when that is empty.
class JobStatusLine {
 public:
  // `columns` is the terminal's width; unused without a terminal.
  JobStatusLine(output::TextSink sink, bool terminal, size_t columns, std::string routerName);
  // The line for standard error, a terminal or not.
  static JobStatusLine ForStderr(bool terminal, std::string routerName);

  bool live() const { return live_.has_value(); }
  // A new answer about the job.
  void update(const api::Job& job, WatchClock::duration elapsed);
  // Time passes between polls: the spinner turns and the elapsed time
  // moves on (terminal only).
  void tick(WatchClock::duration elapsed);
  // Looking for the job of a new artifact (terminal only).
  void searching(WatchClock::duration elapsed);
  // Erases the live line; the cursor stays at the start of the empty line.
  void clear();

 private:
  void redraw(WatchClock::duration elapsed);

  output::TextSink sink_;
  std::optional<output::LiveLine> live_;
  std::string routerName_;
  std::string jobLabel_;  // "job 1a2b3c4d" once the job is known
  std::string status_;
  size_t frame_ = 0;
};

// Waits until `until` in steps of at most `tick` (zero: one step),
// calling `onTick` (may be empty) after each; false when an interrupt
// ended the wait.
bool WaitUntil(WatchClock::time_point until, Waiter& waiter, WatchClock::duration tick,
               const std::function<void()>& onTick);

// Whether a job in `status` has ended ("success" or "failed").
bool IsFinalStatus(std::string_view status);

// Whether a failed request is worth sending again later: no answer came
// (connection refused, cut off, timed out) or the service answered 5xx or
// 429. Any other answer (401, 403, 404, ...) or an undecodable body is not.
bool IsTransientFailure(const base::Error& error);

enum class WatchEnd { kSucceeded, kFailed, kTimedOut, kInterrupted, kError };

struct WatchOutcome {
  WatchEnd end = WatchEnd::kError;
  std::optional<api::Job> job;  // the last record received
  base::Error error;            // with kError
  WatchClock::duration elapsed{};
};

using JobFetch = std::function<base::Result<api::Job>()>;

// Polls with `fetch` (one GetJob) until the job's status is final, the
// timeout passes, an interrupt comes or a request fails for good; a
// transient failure is tried again at the next interval. At most one
// fetch per interval, the first at once unless `known` already holds a
// record of the job (then after one interval). Times count from `started`.
WatchOutcome WatchJob(const JobFetch& fetch, std::optional<api::Job> known, const WatchTiming& timing,
                      WatchClock::time_point started, Waiter& waiter, JobStatusLine& line);

using JobListFetch = std::function<base::Result<api::List<api::Job>>()>;
inline constexpr int kJobSearchAttempts = 6;
inline constexpr WatchClock::duration kJobSearchPause = std::chrono::seconds(1);

// The job that deploying `artifactID` queued, from the job list (`list`),
// looked for kJobSearchAttempts times, kJobSearchPause apart; transient
// failures count as looks. Fails with the outcome error "no job for
// artifact <id> appeared in the job list ..." when it never shows, with
// the request's error when the list cannot be had (for good, or at the
// last look), and with "interrupted" after an interrupt (check
// waiter.interrupted()).
base::Result<api::Job> FindJobOfArtifact(const JobListFetch& list, const std::string& artifactID,
                                         WatchClock::time_point started, Waiter& waiter, JobStatusLine& line);

// Reports how a watch of `jobID` ended: on success "Job <id> succeeded
// after <elapsed>." goes to `message` and the result is success; the other
// ends come back as the command's error: "job <id> failed", the timeout
// with how to go on watching, the interrupt with how to resume (status
// 130), or the request's own error.
base::Status ReportWatchEnd(const WatchOutcome& outcome, const std::string& jobID, const WatchTiming& timing,
                            const output::TextSink& message);

// A duration as the status line and the reports show it: whole seconds,
// "0s", "42s", "1m5s", "1h0m3s".
std::string ElapsedText(WatchClock::duration elapsed);

}  // namespace orvane::cmd
