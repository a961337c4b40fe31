/*
 * Follows a job to its end by polling, with Ctrl-C turned into a condition that the loops ask
 * about. The Waiter supplies both time and interruption, and WaitUntil cuts a wait into ticks that
 * keep the status line moving. WatchJob feeds the records it receives to JobStatusLine and fills a
 * WatchOutcome, which ReportWatchEnd turns into a message or an error. FindJobOfArtifact shares
 * the waiting and the test for transient failures. Elapsed times count from the `started` point
 * that the caller passes in.
 */
#include "cli/internal/cmd/job_watch.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "cli/internal/command/flags.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

namespace {


// The live line moves this often between polls.
constexpr WatchClock::duration kTickInterval = std::chrono::milliseconds(250);
// Longer timeouts are taken as this one: far enough to mean "never", near
// enough that a deadline on the steady clock cannot overflow.
constexpr WatchClock::duration kLongestTimeout = std::chrono::hours(24 * 365 * 10);

// Indexed by frame_ modulo the array size: with ten entries, frame 12 shows the third.
constexpr std::string_view kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

}  // namespace

// ---- waiting ----

InterruptibleWaiter::InterruptibleWaiter(base::MonotonicClock& clock) : clock_(clock) {
  sigemptyset(&interrupt_);
  sigaddset(&interrupt_, SIGINT);
  struct sigaction current {};
  // Passing no new action only reads the current one. If SIGINT is ignored or the query fails,
  // holding_ stays false, the mask is left alone and interrupted() stays false.
  holding_ = ::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler != SIG_IGN;
  if (holding_) ::pthread_sigmask(SIG_BLOCK, &interrupt_, &saved_);
}

InterruptibleWaiter::~InterruptibleWaiter() {
  if (!holding_) return;
  const timespec none{0, 0};
  // interrupted() only looks at the pending signal and leaves it there, so it is consumed here.
  // This must come before the mask is restored, since unblocking would deliver it. The zero
  // timeout makes the call return at once when nothing is pending.
  while (::sigtimedwait(&interrupt_, nullptr, &none) == SIGINT) {
  }
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

WatchClock::time_point InterruptibleWaiter::now() const { return clock_.now(); }

bool InterruptibleWaiter::waitFor(WatchClock::duration pause) {
  // A fixed end point keeps oversleeping in one slice from adding up. A pause of 120 ms sleeps 50,
  // 50 and 20 ms, with an interrupt check before each slice and after the last.
  const auto until = now() + pause;
  while (!interrupted()) {
    const auto left = until - now();
    if (left <= WatchClock::duration::zero()) return true;
    clock_.sleepFor(std::min(left, kInterruptCheck));
  }
  return false;
}

bool InterruptibleWaiter::interrupted() {
  // Once seen, an interrupt stays seen, so later waits and requests end at once too.
  if (interrupted_ || !holding_) return interrupted_;
  sigset_t pending;
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGINT) == 1) interrupted_ = true;
  return interrupted_;
}

// ---- flags ----

WatchTiming WatchFlags::timing() const {
  WatchTiming timing;
  // An interval of 200 ms becomes one second. A zero or negative timeout passes through; WatchJob
  // then still makes one fetch when it has no record yet.
  timing.interval = std::max<WatchClock::duration>(std::chrono::duration_cast<WatchClock::duration>(interval), kMinPollInterval);
  timing.timeout = std::min<WatchClock::duration>(std::chrono::duration_cast<WatchClock::duration>(timeout), kLongestTimeout);
  return timing;
}

void AddWatchFlags(command::FlagSet& flags, WatchFlags& values, std::string_view usageSuffix) {
  // The suffix is joined on directly, so it must bring its own leading space. `values` must live
  // until the flags have been parsed.
  flags.Duration(&values.timeout, "timeout", 0, std::chrono::minutes(10),
                 fmt::format("give up waiting after this long{}", usageSuffix));
  flags.Duration(&values.interval, "interval", 0, std::chrono::seconds(2),
                 fmt::format("time between status checks{}", usageSuffix));
}

// ---- the status line ----

JobStatusLine::JobStatusLine(output::TextSink sink, bool terminal, size_t columns, std::string routerName)
    : sink_(std::move(sink)), routerName_(std::move(routerName)) {
  // Whether live_ holds a value is the switch between redrawing and plain lines that the other
  // methods test.
  if (terminal) live_.emplace(sink_, columns);
}

JobStatusLine JobStatusLine::ForStderr(bool terminal, std::string routerName) {
  return JobStatusLine(output::WriteStderr, terminal, terminal ? output::StderrColumns() : 0,
                       std::move(routerName));
}

void JobStatusLine::update(const api::Job& job, WatchClock::duration elapsed) {
  // Compared before status_ is overwritten. The empty label marks the first record, which is thus
  // printed even if its status equals the initial empty one. Off a terminal, pending, pending,
  // running gives two lines.
  const bool changed = job.Status != status_ || jobLabel_.empty();
  jobLabel_ = "job " + output::Short(job.ID);
  // Set at most once: a name from the caller, or the first router ID seen, is kept for later
  // updates.
  if (routerName_.empty() && !job.RouterID.empty()) routerName_ = "router " + output::Short(job.RouterID);
  status_ = job.Status;
  if (live_) {
    redraw(elapsed);
  } else if (changed) {
    sink_(fmt::format("{}: {}\n", jobLabel_, status_));
  }
}

void JobStatusLine::tick(WatchClock::duration elapsed) {
  if (!live_) return;
  // Frames advance on ticks and searches but not in update(), so a new answer redraws the line
  // without turning the spinner.
  ++frame_;
  redraw(elapsed);
}

void JobStatusLine::searching(WatchClock::duration elapsed) {
  if (!live_) return;
  ++frame_;
  const std::string_view spinner = kSpinner[frame_ % std::size(kSpinner)];
  live_->draw(output::EscapeControls(
      fmt::format("{} {}  looking for the deployment job  {}", spinner, routerName_, ElapsedText(elapsed))));
}

void JobStatusLine::redraw(WatchClock::duration elapsed) {
  const std::string_view spinner = kSpinner[frame_ % std::size(kSpinner)];
  std::string text = fmt::format("{} ", spinner);
  if (!routerName_.empty()) text += routerName_ + "  ";
  text += fmt::format("{}  {}  {}", jobLabel_, status_, ElapsedText(elapsed));
  // Router name and status can come from the service, so the text is escaped before it is drawn on
  // the terminal.
  live_->draw(output::EscapeControls(text));
}

void JobStatusLine::clear() {
  if (live_) live_->clear();
}

// ---- the poll loop ----

bool IsFinalStatus(std::string_view status) { return status == "success" || status == "failed"; }

bool IsTransientFailure(const base::Error& error) {
  const std::string text = error.text();
  constexpr std::string_view kApiError = "API error ";
  // Tested before the prefix check below, which would otherwise take an undecodable body for a
  // missing answer and have it retried.
  if (text.starts_with("decoding response")) return false;
  if (!text.starts_with(kApiError)) return true;  // no whole answer arrived
  int status = 0;
  const char* digits = text.data() + kApiError.size();
  // The code follows the prefix directly: "API error 503" yields 503 and is retried, "API error
  // 404" is not. Without digits, status stays 0 and the failure counts as permanent. The test
  // depends on the client's wording of its errors.
  std::from_chars(digits, text.data() + text.size(), status);
  return status >= 500 || status == 429;
}

bool WaitUntil(WatchClock::time_point until, Waiter& waiter, WatchClock::duration tick,
               const std::function<void()>& onTick) {
  for (auto now = waiter.now(); now < until; now = waiter.now()) {
    // The last step is cut to what remains: 600 ms with a 250 ms tick waits 250, 250 and 100 ms,
    // and onTick runs after each.
    const auto step = tick > WatchClock::duration::zero() ? std::min(until - now, tick) : until - now;
    if (!waiter.waitFor(step)) return false;
    if (onTick) onTick();
  }
  // Covers an end point already in the past, where the loop never ran and no wait could notice the
  // interrupt.
  return !waiter.interrupted();
}

namespace {

// Waits until `until`, turning the live line meanwhile; false when an
// interrupt ended the wait.
bool waitWithLine(WatchClock::time_point until, WatchClock::time_point started, Waiter& waiter,
                  JobStatusLine& line, bool searching = false) {
  // Without a live line there is nothing to redraw, so one undivided wait does.
  if (!line.live()) return WaitUntil(until, waiter, WatchClock::duration::zero(), nullptr);
  return WaitUntil(until, waiter, kTickInterval, [&] {
    if (searching) {
      line.searching(waiter.now() - started);
    } else {
      line.tick(waiter.now() - started);
    }
  });
}

}  // namespace

WatchOutcome WatchJob(const JobFetch& fetch, std::optional<api::Job> known, const WatchTiming& timing,
                      WatchClock::time_point started, Waiter& waiter, JobStatusLine& line) {
  // Clamped here as well, since a WatchTiming need not come from WatchFlags::timing().
  const auto interval = std::max(timing.interval, kMinPollInterval);
  const auto deadline = started + std::min(timing.timeout, kLongestTimeout);
  WatchOutcome outcome;
  outcome.job = std::move(known);
  std::optional<base::Error> lastFailure;
  auto ended = [&](WatchEnd end) {
    outcome.end = end;
    outcome.elapsed = waiter.now() - started;
    // A timeout after at least one record stays a timeout, even if later polls failed.
    if (end == WatchEnd::kTimedOut && !outcome.job && lastFailure) {
      outcome.end = WatchEnd::kError;  // nothing was ever heard of the job: say why
      outcome.error = *lastFailure;
    }
    return outcome;
  };
  auto settled = [&]() -> std::optional<WatchEnd> {
    if (!outcome.job || !IsFinalStatus(outcome.job->Status)) return std::nullopt;
    return outcome.job->Status == "success" ? WatchEnd::kSucceeded : WatchEnd::kFailed;
  };

  // A known record counts as a poll made just now, so the first fetch comes one interval later.
  auto lastPoll = waiter.now();
  if (outcome.job) {
    line.update(*outcome.job, lastPoll - started);
    if (auto end = settled()) return ended(*end);
  }
  // The step expression also runs on `continue`, so a retry after a transient failure waits out
  // the interval like any other poll.
  for (bool pollNow = !outcome.job;; pollNow = false) {
    if (!pollNow) {
      // The wait never passes the deadline. With a 5 s timeout, a 2 s interval and instant
      // answers, polls start at 0, 2 and 4 s, and the watch times out at 5 s without another
      // fetch.
      if (!waitWithLine(std::min(lastPoll + interval, deadline), started, waiter, line)) {
        return ended(WatchEnd::kInterrupted);
      }
      if (waiter.now() >= deadline) return ended(WatchEnd::kTimedOut);
    }
    // Taken before the fetch, so intervals run from start to start: a request of 1.5 s leaves 0.5
    // s of a 2 s interval.
    lastPoll = waiter.now();
    base::Result<api::Job> job = fetch();
    // Asked before the result is examined, because a request cut short by an interrupt also
    // returns an error, which could pass for a transient failure.
    if (waiter.interrupted()) return ended(WatchEnd::kInterrupted);
    if (!job.ok()) {
      if (!IsTransientFailure(job.error())) {
        outcome.error = job.error();
        return ended(WatchEnd::kError);
      }
      lastFailure = job.error();
      continue;
    }
    outcome.job = std::move(*job);
    lastFailure.reset();
    line.update(*outcome.job, waiter.now() - started);
    if (auto end = settled()) return ended(*end);
  }
}

base::Result<api::Job> FindJobOfArtifact(const JobListFetch& list, const std::string& artifactID,
                                         WatchClock::time_point started, Waiter& waiter, JobStatusLine& line) {
  const base::Error interrupted("interrupted");
  std::optional<base::Error> lastFailure;
  for (int attempt = 0; attempt < kJobSearchAttempts; ++attempt) {
    // The pause comes before every look but the first, so six looks have five pauses between them.
    if (attempt > 0 && !waitWithLine(waiter.now() + kJobSearchPause, started, waiter, line, true)) {
      return interrupted;
    }
    line.searching(waiter.now() - started);
    auto jobs = list();
    if (waiter.interrupted()) return interrupted;
    if (!jobs.ok()) {
      if (!IsTransientFailure(jobs.error())) return jobs.error();
      lastFailure = jobs.error();
      continue;
    }
    // A readable list clears earlier failures, so only a failure at the last look is returned
    // after the loop.
    lastFailure.reset();
    // An answer without a list counts as a look that found nothing.
    if (!*jobs) continue;
    for (const api::Job& job : **jobs) {
      if (job.ArtifactID == artifactID) return job;
    }
  }
  if (lastFailure) return *lastFailure;
  return command::OutcomeError(fmt::format("no job for artifact {} appeared in the job list (looked {} times in {})",
                                           artifactID, kJobSearchAttempts, ElapsedText(waiter.now() - started)));
}

// ---- the end ----

base::Status ReportWatchEnd(const WatchOutcome& outcome, const std::string& jobID, const WatchTiming& timing,
                            const output::TextSink& message) {
  switch (outcome.end) {
    case WatchEnd::kSucceeded:
      message(fmt::format("Job {} succeeded after {}.\n", jobID, ElapsedText(outcome.elapsed)));
      return base::Ok();
    case WatchEnd::kFailed:
      return command::OutcomeError(fmt::format("job {} failed", jobID));
    case WatchEnd::kTimedOut:
      // Names the timeout that was set, not the measured time. "unknown" stands in when the
      // outcome carries no record.
      return command::OutcomeError(
          fmt::format("job {} is still {} after {}; to keep watching it, run: orvane job watch {}", jobID,
                      outcome.job ? outcome.job->Status : "unknown", ElapsedText(timing.timeout), jobID));
    case WatchEnd::kInterrupted:
      return command::InterruptedError(
          fmt::format("Stopped watching job {}; the job goes on at the service.\n"
                      "To watch it again, run: orvane job watch {}",
                      jobID, jobID));
    case WatchEnd::kError:
      break;
  }
  return outcome.error;
}

std::string ElapsedText(WatchClock::duration elapsed) {
  // Negative times become zero, and the rest goes to the nearest second: 64.7 s shows as "1m5s".
  const auto rounded = std::chrono::round<std::chrono::seconds>(std::max(elapsed, WatchClock::duration::zero()));
  return command::FormatDuration(rounded);
}

}  // namespace orvane::cmd
