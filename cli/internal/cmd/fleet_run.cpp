// A fleet deployment against the service: the router list, the question,
// the generation requests in parallel with retries where the service asks
// for them, the wait for the jobs through the job list, and the end.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <iterator>
#include <optional>
#include <queue>
#include <sstream>
#include <unordered_map>

#include "cli/internal/api/client.h"
#include "cli/internal/api/transport.h"
#include "cli/internal/base/files.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/cmd/fleet.h"
#include "cli/internal/terminal/input.h"

namespace orvane::cmd {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Answers that ask to come back later are followed this many times for
// one router, and never after more than this delay.
constexpr int kMaxFleetRetries = 5;
// Caps what the service asks for: an answer that says 300 seconds is followed after 60.
constexpr WatchClock::duration kLongestRetryDelay = std::chrono::seconds(60);
// After Ctrl-C, requests in flight get this long to bring their answer.
constexpr WatchClock::duration kStopGrace = std::chrono::seconds(3);
// The longest single pause in the loops below, and so about how long an interrupt or a redraw can
// wait.
constexpr WatchClock::duration kFleetTick = std::chrono::milliseconds(250);

// Progress on standard error: on a terminal one line redrawn in place,
// with lines that stay written above it; elsewhere only the lines.
class FleetProgress {
 public:
  explicit FleetProgress(bool terminal) : terminal_(terminal) {
    // Only a terminal gets a live line; elsewhere live_ stays empty, and draw() and clear() do
    // nothing. The width is taken once, here.
    if (terminal_) live_.emplace(output::WriteStderr, output::StderrColumns());
  }

  bool terminal() const { return terminal_; }
  void draw(const std::string& text) {
    if (live_) live_->draw(text);
  }
  // A line that stays; on a terminal only when `alsoOnTerminal`.
  void note(const std::string& line, bool alsoOnTerminal) {
    // Routine lines such as "queued" would flood a terminal that already shows the bar, so there
    // only the lines marked for it come through.
    if (terminal_ && !alsoOnTerminal) return;
    // The bar has to go before the line is written, or the two would share a row; the next draw()
    // brings it back below.
    if (live_) live_->clear();
    output::WriteStderr(line + "\n");
  }
  void clear() {
    if (live_) live_->clear();
  }

 private:
  bool terminal_;
  std::optional<output::LiveLine> live_;
};

// For the lines on standard error: control characters in a name could otherwise upset the line
// redrawn in place.
std::string shownName(const FleetEntry& entry) { return output::EscapeControls(entry.router.Name); }

struct Retry {
  WatchClock::time_point at;
  size_t index;
  // Compares by time only; with std::greater the priority queue then has the earliest retry on
  // top.
  bool operator>(const Retry& other) const { return at > other.at; }
};

// Carries the entries through the run in two phases: queue() sends the generation requests and
// records the artifact IDs, then wait() uses those IDs to find the jobs. Both run as a loop of
// short steps on the calling thread, write results into the caller's entries and stop early on an
// interrupt. Requests, retries and the job lookup refer to entries by index, so the vector must
// not be resized or reordered while a run uses it.
class FleetRun {
 public:
  FleetRun(api::Client& client, std::vector<FleetEntry>& entries, Waiter& waiter, FleetProgress& progress)
      : client_(client), entries_(entries), waiter_(waiter), progress_(progress) {
    // Counts before any request changes a state; skipped routers are not part of the bar.
    for (const FleetEntry& entry : entries_) total_ += entry.state == FleetState::kSelected ? 1 : 0;
  }

  bool interrupted() const { return interrupted_; }

  // Sends one generation request per selected router, at most `parallel`
  // at once, until all are answered or an interrupt stops new ones.
  base::Status queue(size_t parallel) {
    started_ = waiter_.now();
    // Turns true only once the grace period is over, so answers in flight can still arrive after
    // Ctrl-C. The function captures `this`, which is why it is taken off the client again before
    // queue() returns.
    client_.StopWhen([this] { return interrupted_ && waiter_.now() >= abandonAt_; });
    api::ParallelRequests requests(client_.transport(), parallel);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].state == FleetState::kSelected) todo_.push_back(i);
    }
    std::reverse(todo_.begin(), todo_.end());  // taken from the back, in list order
    for (;;) {
      // Checked before startDue, so that no request starts in the round that sees the interrupt.
      noteInterrupt();
      if (!interrupted_) startDue(requests, parallel);
      // After an interrupt, waiting retries no longer hold the loop open. Their entries remain
      // kSelected and show as "not started".
      const bool more = !interrupted_ && (!todo_.empty() || !retries_.empty());
      if (requests.running() == 0 && !more) break;
      if (requests.running() == 0) {
        waiter_.waitFor(std::min(retries_.top().at - waiter_.now(), kFleetTick));
      } else {
        for (auto& finished : requests.poll(duration_cast<milliseconds>(kFleetTick))) take(finished);
      }
      drawDeployBar();
    }
    client_.StopWhen({});
    progress_.clear();
    return base::Ok();
  }

  // Follows the jobs of the queued deployments through the job list until
  // each has ended, the time runs out or an interrupt comes.
  base::Status wait(const WatchTiming& timing) {
    // The keys are views into the entries' artifactID strings, which must not change while wait()
    // runs.
    std::unordered_map<std::string_view, size_t> byArtifact;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].state == FleetState::kQueued) byArtifact.emplace(entries_[i].artifactID, i);
    }
    const InterruptibleRequests stoppable(client_, waiter_);
    const auto deadline = waiter_.now() + timing.timeout;
    // The deployments whose job has not been seen to end; lookAtJobs lowers it.
    size_t open = byArtifact.size();
    while (open > 0) {
      auto looked = lookAtJobs(byArtifact, open);
      // A transient failure is let pass, and the next look tries again. A failure during an
      // interrupt is not returned either, so that the run can end as interrupted. Any other error
      // ends the wait with the unfinished entries still kQueued.
      if (!looked.ok() && !waiter_.interrupted() && !IsTransientFailure(looked.error())) {
        progress_.clear();
        return looked.error();
      }
      drawJobsBar(open);
      if (open == 0) break;
      // Tested after the look, so even a timeout of zero looks once.
      if (waiter_.now() >= deadline) {
        markTimedOut();
        break;
      }
      // The last pause is cut to the deadline, so that one more look happens there. With a timeout
      // of 25 s and an interval of 10 s the looks come at about 0, 10, 20 and 25 s.
      const auto next = std::min(waiter_.now() + timing.interval, deadline);
      if (!WaitUntil(next, waiter_, kFleetTick, [&] { drawJobsBar(open); })) {
        interrupted_ = true;
        break;
      }
    }
    progress_.clear();
    return base::Ok();
  }

 private:
  void noteInterrupt() {
    // Acts once only; otherwise each round would push abandonAt_ further away and repeat the note.
    if (interrupted_ || !waiter_.interrupted()) return;
    interrupted_ = true;
    abandonAt_ = waiter_.now() + kStopGrace;
    progress_.note("Interrupted: no new deployments start; waiting for the answers in flight.", true);
  }

  // Fills the free slots. Retries that are due go before routers not yet tried, while a retry that
  // is not due holds up nothing. If a request cannot even be built, start() records the failure
  // without using a slot, and the loop moves on to the next router.
  void startDue(api::ParallelRequests& requests, size_t parallel) {
    while (requests.running() < parallel) {
      std::optional<size_t> index;
      if (!retries_.empty() && retries_.top().at <= waiter_.now()) {
        index = retries_.top().index;
        retries_.pop();
      } else if (!todo_.empty()) {
        index = todo_.back();
        todo_.pop_back();
      } else {
        return;
      }
      start(requests, *index);
    }
  }

  void start(api::ParallelRequests& requests, size_t index) {
    auto request = client_.GenerateArtifactRequest(entries_[index].router.ID, "deploy_policy");
    if (!request) return fail(index, request.error().text());
    // The index travels as the tag and comes back in take(), since answers may arrive in another
    // order than the requests.
    requests.start(*request, index);
  }

  // Handles one answer: plan a retry, or settle the entry as queued, failed or abandoned. Each
  // settled entry raises done_ once; a retry leaves both done_ and the state alone.
  void take(api::ParallelRequests::Finished& finished) {
    FleetEntry& entry = entries_[finished.tag];
    auto& response = finished.response;
    // A retry needs a delay named by the service, so a 429 or 503 without one counts as a failure
    // at once. With a limit of 5 retries a router gets at most 6 requests. After an interrupt such
    // an answer is final too.
    if (response && (response->status == 429 || response->status == 503) &&
        response->retryAfter > std::chrono::seconds(0) && entry.retries < kMaxFleetRetries && !interrupted_) {
      ++entry.retries;
      const auto delay = std::min<WatchClock::duration>(response->retryAfter, kLongestRetryDelay);
      retries_.push(Retry{waiter_.now() + delay, finished.tag});
      progress_.note(fmt::format("{}: service busy ({}), trying again in {}", shownName(entry), response->status,
                                 ElapsedText(delay)),
                     false);
      return;
    }
    auto artifact = api::Client::ArtifactFrom(std::move(response));
    if (!artifact) {
      // Only the ending of the error text tells a request that was stopped from one that failed,
      // so this wording has to match what the client reports. The difference matters: a stopped
      // request may have reached the service, hence "unknown" and not "failed".
      const bool stopped = interrupted_ && artifact.error().text().ends_with("request stopped");
      if (stopped) {
        entry.state = FleetState::kAbandoned;
        entry.reason = "no answer before the interrupt; it may have been queued";
        ++done_;
        return;
      }
      return fail(finished.tag, artifact.error().text());
    }
    entry.state = FleetState::kQueued;
    // wait() finds the job by this ID.
    entry.artifactID = artifact->ID;
    ++done_;
    progress_.note(fmt::format("{}: queued (artifact {})", shownName(entry), output::Short(artifact->ID)), false);
  }

  // For requests that were refused, failed or could not be built. Failed jobs go through ended()
  // and have a count of their own.
  void fail(size_t index, std::string reason) {
    FleetEntry& entry = entries_[index];
    entry.state = FleetState::kFailed;
    entry.reason = std::move(reason);
    ++done_;
    ++failed_;
    progress_.note(fmt::format("{}: failed: {}", shownName(entry), output::EscapeControls(entry.reason)), true);
  }

  void drawDeployBar() {
    if (progress_.terminal()) progress_.draw(DeployBarText(done_, total_, failed_, waiter_.now() - started_));
  }

  void drawJobsBar(size_t open) {
    if (progress_.terminal()) progress_.draw(JobsBarText(succeeded_, jobsFailed_, open));
  }

  // One look at the job lists: the jobs still pending or running, then,
  // when some queued deployment was not among them, the ended ones. At
  // most four requests, however many routers.
  base::Status lookAtJobs(const std::unordered_map<std::string_view, size_t>& byArtifact, size_t& open) {
    // Marks the entries already counted in this look: a job that moves from pending to running
    // between the two requests turns up in both lists, but must count once.
    std::vector<bool> active(entries_.size(), false);
    size_t seenActive = 0;
    // The lists are asked in the order a job passes through them, so one that moves on in the
    // meantime is met in a later list or at the next look.
    for (const char* status : {"pending", "running"}) {
      auto jobs = client_.ListJobs("", status);
      if (!jobs) return jobs.error();
      forOurs(*jobs, byArtifact, [&](FleetEntry& entry, const api::Job& job, size_t index) {
        entry.jobID = job.ID;
        entry.jobStatus = job.Status;
        if (!active[index]) ++seenActive;
        active[index] = true;
      });
    }
    // Every open deployment still has an active job, so none can be among the ended ones and two
    // requests are saved.
    if (seenActive == open) return base::Ok();
    for (const char* status : {"success", "failed"}) {
      auto jobs = client_.ListJobs("", status);
      if (!jobs) return jobs.error();
      forOurs(*jobs, byArtifact, [&](FleetEntry& entry, const api::Job& job, size_t) {
        entry.jobID = job.ID;
        entry.jobStatus = job.Status;
        // Takes the entry out of kQueued, so forOurs passes over it from now on and `open` drops
        // once per deployment, even if a second job names the same artifact. What was counted
        // stays counted if the next request fails.
        ended(entry, job.Status == "success");
        --open;
      });
    }
    return base::Ok();
  }

  // Calls `visit` for the jobs that belong to this run and whose entry is still kQueued; the lists
  // cover the whole org, so other jobs are passed over. A missing list counts as empty.
  template <typename Visit>
  void forOurs(const api::List<api::Job>& jobs, const std::unordered_map<std::string_view, size_t>& byArtifact,
               Visit&& visit) {
    if (!jobs) return;
    for (const api::Job& job : *jobs) {
      auto found = byArtifact.find(job.ArtifactID);
      if (found == byArtifact.end() || entries_[found->second].state != FleetState::kQueued) continue;
      visit(entries_[found->second], job, found->second);
    }
  }

  void ended(FleetEntry& entry, bool succeeded) {
    entry.state = succeeded ? FleetState::kSucceeded : FleetState::kJobFailed;
    // The conditional yields the counter itself, not a copy, so the increment reaches the member.
    ++(succeeded ? succeeded_ : jobsFailed_);
    progress_.note(fmt::format("{}: job {} {}", shownName(entry), output::Short(entry.jobID),
                               succeeded ? "succeeded" : "failed"),
                   !succeeded);
  }

  void markTimedOut() {
    for (FleetEntry& entry : entries_) {
      if (entry.state != FleetState::kQueued) continue;
      entry.state = FleetState::kTimedOut;
      // jobStatus keeps what the last look that found the job said, for example "still pending";
      // empty means that no look found one.
      entry.reason = entry.jobStatus.empty() ? "no job seen yet" : "still " + entry.jobStatus;
    }
  }

  api::Client& client_;
  std::vector<FleetEntry>& entries_;
  Waiter& waiter_;
  FleetProgress& progress_;
  std::vector<size_t> todo_;
  std::priority_queue<Retry, std::vector<Retry>, std::greater<>> retries_;
  WatchClock::time_point started_{}, abandonAt_{};
  bool interrupted_ = false;
  // failed_ counts requests and jobsFailed_ counts jobs. done_ includes failed_ and does not go
  // above total_.
  size_t total_ = 0, done_ = 0, failed_ = 0, succeeded_ = 0, jobsFailed_ = 0;
};

base::Status checkFleetFlags(const FleetFlags& flags) {
  const int ways = (flags.all ? 1 : 0) + (flags.site.empty() ? 0 : 1) + (flags.routersFrom.empty() ? 0 : 1);
  if (ways > 1) return base::Error("use only one of --all, --site and --routers-from");
  // queue() relies on this: with no slots it could start nothing.
  if (flags.parallel < 1) return base::Error(fmt::format("--parallel must be at least 1, not {}", flags.parallel));
  return base::Ok();
}

base::Result<std::vector<std::string>> namesFrom(const std::string& source) {
  if (source != "-") {
    auto text = base::ReadFile(source);
    if (!text) return base::Error::wrap("reading " + source, text.error());
    return RouterNamesIn(*text);
  }
  std::ostringstream text;
  // Reads up to the end of the input. Empty input sets the fail bit on `text`, but str() is still
  // empty and gives no names.
  text << std::cin.rdbuf();
  return RouterNamesIn(text.str());
}

// Asks before deploying to more than one router, unless --yes.
base::Status confirmFleet(size_t count, const std::string& org, bool yes) {
  // Zero routers pass without a question as well; the run then sends nothing and ends with the
  // summary.
  if (count <= 1 || yes) return base::Ok();
  if (!terminal::StdinIsTerminal()) {
    return command::OutcomeError(fmt::format(
        "not deploying to {} routers without confirmation: standard input is not a terminal (use --yes)", count));
  }
  const std::string answer =
      base::ToLowerAscii(prompt(std::cerr, fmt::format("Deploy to {} routers of {}? [y/N] ", count, org)));
  // Anything else, including just Enter, means no.
  if (answer == "y" || answer == "yes") return base::Ok();
  return command::OutcomeError("not confirmed; nothing was deployed");
}

// The command's end after the summary: success when every selected
// router was queued (and, with --wait, its job succeeded).
base::Status fleetOutcome(const std::vector<FleetEntry>& entries, bool wait, bool interrupted) {
  size_t selected = 0, queued = 0, good = 0;
  for (const FleetEntry& entry : entries) {
    if (entry.state == FleetState::kSkipped) continue;
    ++selected;
    // A job that failed or timed out was still queued first. Abandoned entries are not counted,
    // since nobody knows whether the service took them.
    const bool wasQueued = entry.state == FleetState::kQueued || entry.state == FleetState::kSucceeded ||
                           entry.state == FleetState::kJobFailed || entry.state == FleetState::kTimedOut;
    queued += wasQueued ? 1 : 0;
    // With --wait a deployment that is merely queued is not good enough. For 10 selected routers
    // with 7 succeeded, 2 failed jobs and 1 timed out, the error reads "3 of 10 deployments did
    // not succeed".
    good += entry.state == (wait ? FleetState::kSucceeded : FleetState::kQueued) ? 1 : 0;
  }
  if (interrupted) {
    return command::InterruptedError(fmt::format(
        "Stopped: {} of {} routers queued (see the summary); queued jobs go on at the service.", queued, selected));
  }
  // Also holds when nothing was selected, as 0 equals 0.
  if (good == selected) return base::Ok();
  return command::OutcomeError(
      fmt::format("{} of {} deployments {}", selected - good, selected, wait ? "did not succeed" : "were not queued"));
}

}  // namespace

base::Status RunFleetDeploy(std::ostream& out, const RunContext& global, const FleetFlags& flags, bool wait,
                            const WatchTiming& timing) {
  if (auto st = checkFleetFlags(flags); !st) return st;
  // Flags, sink and names are dealt with before the client is set up, so mistakes in them show up
  // without a request.
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  std::vector<std::string> names;
  if (!flags.routersFrom.empty()) {
    // With "-" this uses up standard input. When that is a pipe, confirmFleet cannot ask, and more
    // than one router needs --yes.
    auto read = namesFrom(flags.routersFrom);
    if (!read) return read.error();
    names = std::move(*read);
  }
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  auto routers = client->ListRouters();
  if (!routers) return routers.error();
  std::vector<api::Site> sites;
  if (!flags.site.empty()) {
    auto listed = client->ListSites();
    if (!listed) return listed.error();
    if (*listed) sites = std::move(**listed);
  }
  // Stands in for a missing list; being a named vector, it lets the conditional below pass a
  // reference instead of copying the list.
  const std::vector<api::Router> noRouters;
  auto entries = SelectFleet(*routers ? **routers : noRouters, sites, flags, names);
  if (!entries) return entries.error();
  // Possible because the entries hold their own copies of the routers.
  routers->reset();  // the whole list is not needed any more

  const output::Format format = outFormat(global);
  // Returns before the question and before any generation request; the router and site lists have
  // been fetched by then.
  if (flags.dryRun) {
    return WriteFleetSummary(out, global.stdoutIsTerminal, *entries, format, true, *sink);
  }
  const size_t count = std::count_if(entries->begin(), entries->end(),
                                     [](const FleetEntry& e) { return e.state == FleetState::kSelected; });
  // The org appears only in the question; without one in the context the client's is shown.
  const std::string& org = global.org.empty() ? client->OrgID() : global.org;
  if (auto st = confirmFleet(count, org, flags.yes); !st) return st;

  InterruptibleWaiter waiter(*global.clock);
  FleetProgress progress(global.stderrIsTerminal);
  FleetRun run(*client, *entries, waiter, progress);
  base::Status status = run.queue(static_cast<size_t>(flags.parallel));
  // An interrupt while queueing skips the wait, as does an error.
  if (status.ok() && wait && !run.interrupted()) status = run.wait(timing);
  // Written whatever the status, so that the user sees which deployments were queued even after an
  // error or an interrupt. Of the possible errors, the one of the run is returned first, then that
  // of the writing, then the outcome of the deployments.
  const base::Status written = WriteFleetSummary(out, global.stdoutIsTerminal, *entries, format, false, *sink);
  if (!status.ok()) return status;
  if (!written.ok()) return written;
  return fleetOutcome(*entries, wait, run.interrupted());
}

}  // namespace orvane::cmd
