// The pieces of job watching on their own: the poll loop on a clock that
// only moves when the loop waits, the status line, the search for the job
// of a new artifact, and which failures are tried again.
#include "cli/internal/cmd/job_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the watch waits; an interrupt comes once
// it reaches `interruptAt`.
class SteppingWaiter final : public Waiter {
 public:
  WatchClock::time_point now() const override { return now_; }
  bool waitFor(WatchClock::duration pause) override {
    now_ += pause;
    if (interruptAt && now_ - start >= *interruptAt) interrupted_ = true;
    return !interrupted_;
  }
  bool interrupted() override { return interrupted_; }

  const WatchClock::time_point start{std::chrono::hours(1)};
  std::optional<WatchClock::duration> interruptAt;

 private:
  WatchClock::time_point now_ = start;
  bool interrupted_ = false;
};

api::Job jobIn(const std::string& status) {
  api::Job job;
  job.ID = "1a2b3c4d-0000-0000-0000-000000000001";
  job.RouterID = "9f8e7d6c-0000-0000-0000-000000000002";
  job.ArtifactID = "art-1";
  job.Status = status;
  return job;
}

// Answers in turn (the last one repeats), noting when each was asked for.
struct ScriptedJob {
  SteppingWaiter& waiter;
  std::deque<base::Result<api::Job>> answers;
  std::vector<WatchClock::duration> askedAt;

  JobFetch fetch() {
    return [this]() -> base::Result<api::Job> {
      askedAt.push_back(waiter.now() - waiter.start);
      base::Result<api::Job> answer = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return answer;
    };
  }
};

struct Lines {
  std::string text;
  output::TextSink sink() {
    return [this](std::string_view piece) { text += piece; };
  }
};

// One watch, off a terminal, of a job that answers `answers` in turn.
struct Watched {
  WatchOutcome outcome;
  std::vector<WatchClock::duration> askedAt;
  std::string lines;
};
Watched watchScripted(std::deque<base::Result<api::Job>> answers, WatchTiming timing,
                      std::optional<api::Job> known = std::nullopt,
                      std::optional<WatchClock::duration> interruptAt = std::nullopt) {
  SteppingWaiter waiter;
  waiter.interruptAt = interruptAt;
  ScriptedJob job{waiter, std::move(answers), {}};
  Lines lines;
  JobStatusLine line(lines.sink(), false, 0, "edge-1");
  WatchOutcome outcome = WatchJob(job.fetch(), std::move(known), timing, waiter.start, waiter, line);
  return {std::move(outcome), job.askedAt, lines.text};
}

TEST(JobWatchTest, PollsOncePerIntervalUntilTheJobEnds) {
  struct Case {
    std::string finalStatus;
    WatchEnd end;
  } cases[] = {{"success", WatchEnd::kSucceeded}, {"failed", WatchEnd::kFailed}};
  for (const Case& c : cases) {
    const Watched w = watchScripted({jobIn("pending"), jobIn("running"), jobIn("running"), jobIn(c.finalStatus)},
                                    WatchTiming{2s, 10min});
    EXPECT_EQ(w.outcome.end, c.end);
    EXPECT_EQ(w.outcome.job->Status, c.finalStatus);
    EXPECT_EQ(w.outcome.elapsed, 6s);
    EXPECT_EQ(w.askedAt, (std::vector<WatchClock::duration>{0s, 2s, 4s, 6s}));
    EXPECT_EQ(w.lines, "job 1a2b3c4d: pending\njob 1a2b3c4d: running\njob 1a2b3c4d: " + c.finalStatus + "\n");
  }
}

TEST(JobWatchTest, IntervalIsNeverShorterThanASecond) {
  const Watched w = watchScripted({jobIn("running"), jobIn("running"), jobIn("success")}, WatchTiming{10ms, 1min});
  EXPECT_EQ(w.outcome.end, WatchEnd::kSucceeded);
  EXPECT_EQ(w.askedAt, (std::vector<WatchClock::duration>{0s, 1s, 2s}));
}

TEST(JobWatchTest, AKnownRecordSavesTheFirstRequest) {
  const Watched w = watchScripted({jobIn("success")}, WatchTiming{3s, 1min}, jobIn("pending"));
  EXPECT_EQ(w.outcome.end, WatchEnd::kSucceeded);
  EXPECT_EQ(w.askedAt, std::vector<WatchClock::duration>{3s});
  EXPECT_EQ(w.lines, "job 1a2b3c4d: pending\njob 1a2b3c4d: success\n");

  // A record that is already final needs no request at all.
  const Watched ended = watchScripted({jobIn("running")}, WatchTiming{}, jobIn("failed"));
  EXPECT_EQ(ended.outcome.end, WatchEnd::kFailed);
  EXPECT_TRUE(ended.askedAt.empty());
}

TEST(JobWatchTest, TimeoutEndsTheWatchAtItsDeadline) {
  const Watched w = watchScripted({jobIn("running")}, WatchTiming{2s, 5s});
  EXPECT_EQ(w.outcome.end, WatchEnd::kTimedOut);
  EXPECT_EQ(w.outcome.elapsed, 5s);
  EXPECT_EQ(w.outcome.job->Status, "running");
  EXPECT_EQ(w.askedAt, (std::vector<WatchClock::duration>{0s, 2s, 4s}));
  EXPECT_EQ(w.lines, "job 1a2b3c4d: running\n");  // one line per change, not per poll
}

TEST(JobWatchTest, TransientFailuresAreTriedAgainOthersEndTheWatch) {
  const base::Error refused("request failed: GET \"http://127.0.0.1:1/api/v1/jobs/x\": Couldn't connect to server");
  const base::Error unavailable("API error 503: Service temporarily unavailable");
  const Watched retried = watchScripted({jobIn("running"), refused, unavailable, jobIn("success")}, WatchTiming{1s, 1min});
  EXPECT_EQ(retried.outcome.end, WatchEnd::kSucceeded);
  EXPECT_EQ(retried.askedAt.size(), 4u);

  for (const base::Error& lasting : {base::Error("API error 401: Invalid token"), base::Error("API error 404: Job not found")}) {
    const Watched w = watchScripted({jobIn("running"), unavailable, lasting, jobIn("success")}, WatchTiming{1s, 1min});
    EXPECT_EQ(w.outcome.end, WatchEnd::kError);
    EXPECT_EQ(w.outcome.error.text(), lasting.text());
    EXPECT_EQ(w.askedAt.size(), 3u);
  }
  // Nothing but failures until the deadline: the last failure is the reason.
  const Watched unreachable = watchScripted({refused}, WatchTiming{1s, 3s});
  EXPECT_EQ(unreachable.outcome.end, WatchEnd::kError);
  EXPECT_EQ(unreachable.outcome.error.text(), refused.text());

  const std::pair<std::string, bool> kinds[] = {
      {refused.text(), true},
      {"GET \"http://h/api/v1/jobs/x\": reading body: Operation timed out", true},
      {"API error 500: boom", true},
      {"API error 502: ", true},
      {"API error 429: slow down", true},
      {"API error 401: Invalid token", false},
      {"API error 403: Forbidden", false},
      {"API error 404: Job not found", false},
      {"API error 400: bad", false},
      {"decoding response: unexpected end of input", false},
  };
  for (const auto& [text, transient] : kinds) EXPECT_EQ(IsTransientFailure(base::Error(text)), transient) << text;
}

TEST(JobWatchTest, InterruptStopsTheWaitAtOnce) {
  const Watched w = watchScripted({jobIn("running")}, WatchTiming{2s, 1min}, std::nullopt, 3s);
  EXPECT_EQ(w.outcome.end, WatchEnd::kInterrupted);
  EXPECT_EQ(w.askedAt, (std::vector<WatchClock::duration>{0s, 2s}));
  EXPECT_EQ(w.outcome.elapsed, 4s);  // the stepping clock ends the interrupted wait at its end
}

TEST(JobWatchTest, TerminalLineIsRedrawnInPlaceAndCleared) {
  SteppingWaiter waiter;
  ScriptedJob job{waiter, {jobIn("running"), jobIn("success")}, {}};
  Lines lines;
  JobStatusLine line(lines.sink(), true, 40, "edge-1");
  (void)WatchJob(job.fetch(), std::nullopt, WatchTiming{1s, 1min}, waiter.start, waiter, line);
  line.clear();

  EXPECT_EQ(lines.text.find('\n'), std::string::npos);
  EXPECT_TRUE(lines.text.starts_with("\r⠋ edge-1  job 1a2b3c4d  running  0s\x1b[K")) << lines.text;
  // Between the polls the spinner turns and the time moves on, four times a second.
  EXPECT_NE(lines.text.find("\r⠙ edge-1  job 1a2b3c4d  running  0s\x1b[K"), std::string::npos) << lines.text;
  EXPECT_NE(lines.text.find("\r⠸ edge-1  job 1a2b3c4d  running  1s\x1b[K"), std::string::npos) << lines.text;
  EXPECT_NE(lines.text.find("job 1a2b3c4d  success  1s\x1b[K"), std::string::npos) << lines.text;
  EXPECT_TRUE(lines.text.ends_with("\r\x1b[K")) << lines.text;

  // A narrow terminal gets the line cut short, never wrapped.
  Lines narrow;
  JobStatusLine small(narrow.sink(), true, 12, "a-router-name-longer-than-the-line");
  small.update(jobIn("running"), 0s);
  EXPECT_EQ(narrow.text, "\r⠋ a-router-\x1b[K");
}

TEST(JobWatchTest, FindsTheJobOfTheArtifactWhenItIsListed) {
  SteppingWaiter waiter;
  api::Job other = jobIn("success");
  other.ArtifactID = "art-0";
  std::deque<api::List<api::Job>> answers = {std::nullopt, std::vector<api::Job>{},
                                             std::vector<api::Job>{other, jobIn("pending")}};
  std::vector<WatchClock::duration> askedAt;
  auto list = [&]() -> base::Result<api::List<api::Job>> {
    askedAt.push_back(waiter.now() - waiter.start);
    api::List<api::Job> answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  };
  Lines lines;
  JobStatusLine line(lines.sink(), false, 0, "edge-1");

  auto found = FindJobOfArtifact(list, "art-1", waiter.start, waiter, line);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->Status, "pending");
  EXPECT_EQ(askedAt, (std::vector<WatchClock::duration>{0s, 1s, 2s}));

  answers = {std::vector<api::Job>{other}};
  askedAt.clear();
  auto missing = FindJobOfArtifact(list, "art-1", waiter.now(), waiter, line);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "no job for artifact art-1 appeared in the job list (looked 6 times in 5s)");
  EXPECT_EQ(askedAt.size(), 6u);
  EXPECT_EQ(lines.text, "");  // nothing to say off a terminal until the job is known

  // A list that cannot be had says why, not that the job is missing.
  const base::Error refused("request failed: GET \"http://127.0.0.1:1/api/v1/jobs/list\": Couldn't connect to server");
  auto failing = [&]() -> base::Result<api::List<api::Job>> { return refused; };
  auto unreachable = FindJobOfArtifact(failing, "art-1", waiter.now(), waiter, line);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().text(), refused.text());
}

TEST(JobWatchTest, ElapsedTimeInWholeSeconds) {
  EXPECT_EQ(ElapsedText(0s), "0s");
  EXPECT_EQ(ElapsedText(1499ms), "1s");
  EXPECT_EQ(ElapsedText(65s), "1m5s");
  EXPECT_EQ(ElapsedText(3603s), "1h0m3s");
  EXPECT_EQ(ElapsedText(-2s), "0s");
}

// A clock on which Ctrl-C comes once `interruptAt` has passed.
class InterruptingClock final : public testing::FakeClock {
 public:
  explicit InterruptingClock(WatchClock::duration interruptAt) : interruptAt_(interruptAt) {}

 private:
  void afterSleep() override {
    if (!raised_ && elapsed() >= interruptAt_) {
      raised_ = true;
      ::raise(SIGINT);
    }
  }
  WatchClock::duration interruptAt_;
  bool raised_ = false;
};

// The program's waiter waits on the run's clock, to the nanosecond, and a
// Ctrl-C ends its wait within kInterruptCheck; the signal does not end the
// process, neither during the wait nor afterwards.
TEST(InterruptibleWaiterTest, WaitsOnTheClockOfTheRunUntilCtrlC) {
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &current), 0);
  if (current.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGINT is ignored here";

  InterruptingClock clock(7s);
  {
    InterruptibleWaiter waiter(clock);
    EXPECT_EQ(waiter.now(), clock.now());
    EXPECT_TRUE(waiter.waitFor(2500ms + 1ns));
    EXPECT_EQ(clock.elapsed(), 2500ms + 1ns);
    EXPECT_FALSE(waiter.interrupted());

    EXPECT_FALSE(waiter.waitFor(10s));
    EXPECT_TRUE(waiter.interrupted());
    EXPECT_GE(clock.elapsed(), 7s);
    EXPECT_LT(clock.elapsed(), 7s + kInterruptCheck);

    const auto stoppedAt = clock.elapsed();
    EXPECT_FALSE(waiter.waitFor(1s));  // no more waiting once interrupted
    EXPECT_EQ(clock.elapsed(), stoppedAt);
  }
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGINT), 0);  // taken, not left to end the process
}

}  // namespace
}  // namespace orvane::cmd
