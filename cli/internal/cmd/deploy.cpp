/*
 * Builds the deploy command, which sends the current policy set either to one named router or to
 * the routers that fleet flags choose. Parsing fills one shared flag record. The argument rule and
 * the run handler both read it, and the handler picks the fleet path or the single-router path
 * from it. The single path resolves the router, asks the service for an artifact and prints it.
 * With --wait it then finds the job queued for that artifact and follows it, and the way the watch
 * ends decides the returned status.
 */
#include "cli/internal/cmd/fleet.h"
#include "cli/internal/cmd/job_watch.h"
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {

struct DeployFlags {
  bool wait = false;
  WatchFlags watch;
  FleetFlags fleet;
};

// One router argument, or none when flags choose the routers.
command::ArgsRule deployArgs(const std::shared_ptr<DeployFlags>& flags) {
  // The flags are read when the rule is called, not when it is built, so they have to be parsed
  // before the arguments are checked. With --all and one router name, the rule refuses and reports
  // "received 1".
  return [flags, one = command::ExactArgs(1)](const command::Args& args) -> base::Status {
    if (!flags->fleet.selecting()) return one(args);
    if (args.empty()) return base::Ok();
    return base::Error(fmt::format("accepts no router argument with --all, --site or --routers-from, received {}",
                                   args.size()));
  };
}

// Declared ahead because deployCmd stands between the two unnamed-namespace blocks, which form a
// single namespace within this source file.
base::Status runDeploy(std::ostream& out, const RunContext& global, const std::string& routerNameOrID,
                       const DeployFlags& flags);

}  // namespace

std::unique_ptr<command::Command> deployCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "deploy <router-name-or-id>";
  cmd->Short = "Generate and deploy a configuration artifact to a router";
  cmd->Examples = {
      {"Deploy the current policy set to a router:",
       "orvane deploy edge-1"},
      {"Deploy and wait for the job; the exit status is 1 if it fails:",
       "orvane deploy edge-1 --wait"},
      {"Deploy to every active router of a site, eight at a time, without asking:",
       "orvane deploy --site fra1 --yes --wait"},
      {"List the routers that a deployment to the whole org would touch:",
       "orvane deploy --all --dry-run"},
  };
  cmd->Long =
      "Render the current policy set as a configuration artifact and\n"
      "dispatch a deployment job for the agent to pick up and apply.";
  // The flag set gets raw pointers into this record, while the Args and Run closures hold shared
  // ownership. That keeps the record alive after this function returns.
  auto flags = std::make_shared<DeployFlags>();
  cmd->Args = deployArgs(flags);
  cmd->Flags().Bool(&flags->wait, "wait", 0, false,
                    "wait for the deployment job to finish; exit non-zero if it fails");
  AddWatchFlags(cmd->Flags(), flags->watch, " (with --wait)");
  AddFleetFlags(cmd->Flags(), flags->fleet);
  // `global` is captured by reference, so it must outlive the command.
  cmd->Run = [&global, flags](command::Command& self, const command::Args& args) {
    if (flags->fleet.selecting()) {
      return RunFleetDeploy(self.Out(), global, flags->fleet, flags->wait, flags->watch.timing());
    }
    // args[0] exists because deployArgs demands exactly one argument whenever no fleet flag is
    // selecting routers.
    return runDeploy(self.Out(), global, args[0], *flags);
  };
  return cmd;
}

namespace {

// The JSON answer of `deploy --wait`: the artifact and its job as it ended.
struct DeployedArtifact {
  // Both members are references, so the artifact and the job must outlive this object;
  // waitForDeployment only builds it as a temporary for one write.
  const api::Artifact& artifact;
  const api::Job& job;

  void writeJson(json::JsonWriter& w) const {
    w.beginObject();
    w.key("artifact");
    output::WriteJsonValue(w, artifact);
    w.key("job");
    output::WriteJsonValue(w, job);
    w.endObject();
  }

  // jv_object_set takes over the references passed to it, so nothing is freed here and the caller
  // owns the result. The keys must stay the same as in writeJson.
  jv toJv() const {
    return jv_object_set(jv_object_set(jv_object(), jv_string("artifact"), api::RecordToJv(artifact)),
                         jv_string("job"), api::RecordToJv(job));
  }
};

// Finds the job that deploying `artifact` to `router` queued and follows
// it to its end.
base::Status waitForDeployment(std::ostream& out, const RunContext& global, const JsonSink& sink, api::Client& client,
                               const api::Router& router, const api::Artifact& artifact, output::Format format,
                               const WatchTiming& timing) {
  InterruptibleWaiter waiter(*global.clock);
  // Needs a name although it is not used again: an unnamed temporary would be destroyed at once
  // instead of lasting through the search and the watch.
  const InterruptibleRequests stoppable(client, waiter);
  JobStatusLine line = JobStatusLine::ForStderr(global.stderrIsTerminal, router.Name);
  const auto started = waiter.now();
  auto job = FindJobOfArtifact([&] { return client.ListJobs(router.ID, ""); }, artifact.ID, started, waiter, line);
  if (!job.ok()) {
    line.clear();
    // An interruption is told apart from a failed search. No job ID is known yet, so the hint
    // lists jobs by router ID instead.
    if (waiter.interrupted()) {
      return command::InterruptedError(fmt::format(
          "Stopped waiting; the deployment goes on at the service.\nTo find its job, run: orvane job list --router {}",
          router.ID));
    }
    return job.error();
  }
  const WatchOutcome outcome =
      WatchJob([&] { return client.GetJob(job->ID); }, *job, timing, started, waiter, line);
  line.clear();
  if (format == output::Format::Json) {
    // Only a job that succeeded or failed gives a JSON answer. For other ends stdout gets no JSON,
    // and the report goes to stderr so that it can't mix with the answer.
    const bool ended = outcome.end == WatchEnd::kSucceeded || outcome.end == WatchEnd::kFailed;
    if (ended) {
      if (auto written = sink.write(out, DeployedArtifact{artifact, *outcome.job}); !written) return written;
    }
    return ReportWatchEnd(outcome, job->ID, timing, output::WriteStderr);
  }
  return ReportWatchEnd(outcome, job->ID, timing, [&out, &global](std::string_view text) {
    out << global.displayed(text, output::LineBreaks::Keep);
  });
}

base::Status runDeploy(std::ostream& out, const RunContext& global, const std::string& routerNameOrID,
                       const DeployFlags& flags) {
  // Started before connecting, so that a sink that can't be set up ends the command before any
  // deployment is queued.
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  auto router = client->FindRouterByName(routerNameOrID);
  if (!router.ok()) return router.error();

  sink->progress(out, fmt::format("Generating artifact for {} ({})...\n", global.displayed(router->Name),
                                  global.displayed(router->Platform)));
  // From here on the deployment exists at the service; a later failure or interruption in this
  // function doesn't take it back.
  auto artifact = client->GenerateArtifact(router->ID, "deploy_policy");
  if (!artifact.ok()) return artifact.error();

  const output::Format format = outFormat(global);
  if (format == output::Format::Json) {
    if (flags.wait) {
      out.flush();  // the progress line, before the wait
      return waitForDeployment(out, global, *sink, *client, *router, *artifact, format, flags.watch.timing());
    }
    // Without --wait the answer is the bare artifact; with it, the artifact sits under "artifact"
    // beside "job".
    return sink->write(out, *artifact);
  }
  out << fmt::format("Artifact:      {}\n", global.displayed(artifact->ID));
  out << fmt::format("Policy ver:    {}\n", global.displayed(artifact->PolicyVersion));
  out << fmt::format("Content hash:  {}\n", global.displayed(artifact->ContentHash));
  out << "\nDeployment job queued. The agent will pick it up on next poll.\n";
  out << "Track progress: orvane job list\n";
  if (!flags.wait) return base::Ok();
  out.flush();  // the artifact lines, before the wait
  return waitForDeployment(out, global, *sink, *client, *router, *artifact, format, flags.watch.timing());
}

}  // namespace

}  // namespace orvane::cmd
