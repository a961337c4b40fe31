/*
 * Builds the `job` command group and runs its list, show and watch subcommands. The run functions
 * are wrapped in callbacks; flag values live in a shared struct that the parser fills and the
 * callback reads once the command runs. Failures travel back as base::Status, and list and watch
 * set up the JSON sink before they get a client. Watching joins a signal-aware waiter, the client
 * and a status line on standard error, then passes the outcome to the report code, with the output
 * format deciding what reaches `out`.
 */
#include "cli/internal/cmd/job_watch.h"
#include "cli/internal/cmd/list_show.h"
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
// Declared ahead because jobCmd uses these before the second unnamed namespace defines them.
std::unique_ptr<command::Command> jobListCmd(const RunContext& global);
std::unique_ptr<command::Command> jobWatchCmd(const RunContext& global);
base::Status runJobList(std::ostream& out, const RunContext& global, const std::string& routerFilter,
                        const std::string& statusFilter);
base::Status runJobShow(std::ostream& out, const RunContext& global, const std::string& jobID);
base::Status runJobWatch(std::ostream& out, const RunContext& global, const std::string& jobID,
                         const WatchTiming& timing);
}  // namespace

// The callbacks built here and in the helpers hold `global` by reference, so the RunContext must
// outlive the returned command.
std::unique_ptr<command::Command> jobCmd(const RunContext& global) {
  return groupCommand(
      {"job", "Inspect deployment jobs",
       {{"List the deployment jobs that failed:",
         "orvane job list --status failed"},
        {"Show one job:",
         "orvane job show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"}}},
      jobListCmd(global),
      showCommand({"show <job-id>", "Show job details",
                   {{"Show a job:",
                     "orvane job show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
                    {"Show it as JSON:",
                     "orvane job show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 -o json"}}},
                  [&global](std::ostream& out, const std::string& jobID) { return runJobShow(out, global, jobID); }),
      jobWatchCmd(global));
}

namespace {

struct JobListFlags {
  std::string router;
  std::string status;
};

std::unique_ptr<command::Command> jobListCmd(const RunContext& global) {
  // The flag set gets raw pointers into this struct, while the callback shares its ownership, so
  // the values still exist when the command runs after this function has returned.
  auto flags = std::make_shared<JobListFlags>();
  auto cmd = listCommand({"list", "List deployment jobs",
                          {{"List all deployment jobs:",
                            "orvane job list"},
                           {"List the running jobs of one router:",
                            "orvane job list --router edge-1 --status running"},
                           {"List the jobs as JSON:",
                            "orvane job list -o json"}}},
                         [&global, flags](std::ostream& out) {
                           // The filters are read when the callback runs, because parsing happens
                           // only after the command has been built.
                           return runJobList(out, global, flags->router, flags->status);
                         });
  cmd->Flags().String(&flags->router, "router", 0, "", "filter by router name or ID");
  cmd->Flags().String(&flags->status, "status", 0, "", "filter by status (pending, running, success, failed)");
  return cmd;
}

std::unique_ptr<command::Command> jobWatchCmd(const RunContext& global) {
  auto flags = std::make_shared<WatchFlags>();
  auto cmd = showCommand({"watch <job-id>", "Watch a job until it finishes",
                          {{"Watch a job by the short ID that the tables show:",
                            "orvane job watch 1a2b3c4d"},
                           {"Give up after five minutes, looking every 10 seconds:",
                            "orvane job watch 1a2b3c4d --timeout 5m --interval 10s"},
                           {"Print the finished job as JSON:",
                            "orvane job watch 1a2b3c4d -o json"}}},
                         [&global, flags](std::ostream& out, const std::string& jobID) {
                           // timing() clamps the parsed values, so it has to run in the callback;
                           // called while building, it would work on values from before parsing.
                           return runJobWatch(out, global, jobID, flags->timing());
                         });
  AddWatchFlags(cmd->Flags(), *flags, "");
  return cmd;
}

base::Status runJobList(std::ostream& out, const RunContext& global, const std::string& routerFilter,
                        const std::string& statusFilter) {
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  // The filter may be a router name, while ListJobs is given an ID, so it is resolved first. A
  // failed lookup ends the command before the job list is requested.
  auto routerID = routerIDFilter(*client, routerFilter);
  if (!routerID.ok()) return routerID.error();
  auto jobs = client->ListJobs(*routerID, statusFilter);
  if (!jobs.ok()) return jobs.error();
  return printList<api::Job>(out, global, *sink, *jobs,
                             {{{"ID", &api::Job::ID, Shown::ShortID},
                               {"OPERATION", &api::Job::OperationType, Shown::Text, api::Job::kDeployment},
                               {"STATUS", &api::Job::Status},
                               {"ROUTER", &api::Job::RouterID, Shown::ShortID},
                               {"CREATED", &api::Job::CreatedAt}},
                              "\n{} job(s)\n"});
}

// The jobs an ID prefix may stand for. Jobs have no name: they are shown by
// what they do and how far they got.
auto jobCandidates(api::Client& client) {
  // The return type is deduced, so this function must stay above the functions that use it.
  return candidatesOf<api::Job>(client.ListJobs("", ""), [](const api::Job& j) {
    return joinNonEmpty({j.operation(), j.Status});
  });
}

base::Status runJobShow(std::ostream& out, const RunContext& global, const std::string& jobID) {
  // IDs are shown whole here, while the list table shortens them; runShow also gets jobCandidates
  // for an ID typed in its short form.
  return runShow<api::Job>(out, global, &api::Client::GetJob, jobID, [](const api::Job& j) {
    return LabelValues{{"ID", j.ID},
                       {"Operation", j.operation()},
                       {"Status", j.Status},
                       {"Router", j.RouterID},
                       {"Artifact", j.ArtifactID},
                       {"Created", j.CreatedAt},
                       {"Updated", j.UpdatedAt}};
  }, jobCandidates);
}

base::Status runJobWatch(std::ostream& out, const RunContext& global, const std::string& jobID,
                         const WatchTiming& timing) {
  // Started first so that a --jq expression with wrong syntax fails now and not after a long
  // watch.
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  // A prefix is made a whole ID once, before the watch; a whole ID goes
  // straight to the watch, which retries what fails in passing.
  std::string watchedID = jobID;
  if (api::MayBeShortID(jobID)) {
    // Only the ID is kept from this answer; the watch fetches the record again. A failure here
    // ends the command even if the watch would have retried it, and SIGINT still acts as usual
    // because the waiter does not exist yet.
    auto job = withShortID(jobID, [&client] { return jobCandidates(*client); },
                           [&client](const std::string& id) { return client->GetJob(id); });
    if (!job.ok()) return job.error();
    watchedID = job->ID;
  }
  // The declaration order matters: destruction runs in reverse, so `stoppable` takes its callback
  // out of the client before the waiter it refers to is gone.
  InterruptibleWaiter waiter(*global.clock);
  const InterruptibleRequests stoppable(*client, waiter);
  JobStatusLine line = JobStatusLine::ForStderr(global.stderrIsTerminal, "");
  // Timing starts here, so resolving a prefix does not count against the timeout. With no known
  // record, the first fetch happens at once.
  const WatchOutcome outcome =
      WatchJob([&] { return client->GetJob(watchedID); }, std::nullopt, timing, waiter.now(), waiter, line);
  // The live line has to go before anything else is written, or the result would share its
  // terminal row.
  line.clear();
  // WatchJob gives these two ends only with a record in outcome.job, so the dereference below has
  // one. The other ends may come without a record.
  const bool ended = outcome.end == WatchEnd::kSucceeded || outcome.end == WatchEnd::kFailed;
  if (ended && outFormat(global) == output::Format::Json) {
    // A failed job is printed as JSON too, and ReportWatchEnd then supplies the error. The success
    // sentence goes to standard error to keep it out of the JSON; a failed write takes precedence
    // over how the job ended.
    if (auto written = sink->write(out, *outcome.job); !written) return written;
    return ReportWatchEnd(outcome, watchedID, timing, output::WriteStderr);
  }
  // ReportWatchEnd calls this sink only for success, so a JSON watch that timed out or was
  // interrupted writes nothing to `out`.
  return ReportWatchEnd(outcome, watchedID, timing, [&out, &global](std::string_view text) {
    out << global.displayed(text, output::LineBreaks::Keep);
  });
}

}  // namespace

}  // namespace orvane::cmd
