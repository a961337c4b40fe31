// Deploying to many routers in one run (`deploy --all`, `--site`,
// `--routers-from`): which routers, the question before deploying, the
// requests in parallel, the progress on standard error, the wait for the
// jobs and the summary at the end.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/api/records.h"
#include "cli/internal/base/result.h"
#include "cli/internal/cmd/job_watch.h"
#include "cli/internal/cmd/json_sink.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/command/flags.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

struct FleetFlags {
  bool all = false;
  std::string site;
  std::string routersFrom;
  int parallel = 8;
  bool dryRun = false;
  bool yes = false;

  // Whether routers are chosen by flags rather than by the argument.
  bool selecting() const { return all || !site.empty() || !routersFrom.empty(); }
};
void AddFleetFlags(command::FlagSet& flags, FleetFlags& values);

// Where one router of the run stands.
enum class FleetState {
  kSelected,    // to be deployed, nothing sent yet
  kSkipped,     // inactive, left out of --all or --site
  kQueued,      // the service took the deployment
  kFailed,      // the service refused it or the request failed
  kAbandoned,   // the request was given up after an interrupt: unknown
  kSucceeded,   // its job ended well (with --wait)
  kJobFailed,   // its job failed (with --wait)
  kTimedOut,    // its job had not ended when the time ran out (with --wait)
};

struct FleetEntry {
  explicit FleetEntry(api::Router r) : router(std::move(r)) {}
  api::Router router;
  FleetState state = FleetState::kSelected;
  std::string artifactID, jobID, jobStatus;
  std::string reason;  // why it failed or was skipped
  int retries = 0;     // answers that asked to come back later
};

// Which routers `flags` select from the organisation's `routers` (and
// `sites`, for --site): --all and --site take the active routers and list
// the inactive ones as skipped; `names` (for --routers-from, one name or ID
// each, resolved like a single router argument: the first router in list
// order whose name or ID equals it) are taken whatever their state, each
// router once. Names that match no router fail together:
// `router "x" not found`, or `3 routers not found: "x", "y", "z"`.
base::Result<std::vector<FleetEntry>> SelectFleet(const std::vector<api::Router>& routers,
                                                  const std::vector<api::Site>& sites, const FleetFlags& flags,
                                                  const std::vector<std::string>& names);

// The names of a --routers-from text: one a line, blanks around them and
// empty lines left out.
std::vector<std::string> RouterNamesIn(std::string_view text);

// The progress bar while deployments are sent:
// "deploying  312/1240 ▕█████░░░░░▏ 25%  3 failed  ETA 40s".
std::string DeployBarText(size_t done, size_t total, size_t failed, WatchClock::duration elapsed);
// The counts while the jobs are followed: "jobs  900 succeeded  3 failed  337 running".
std::string JobsBarText(size_t succeeded, size_t failed, size_t running);

// The summary at the end: a table (ROUTER, PLATFORM, ARTIFACT, JOB, STATUS)
// with the counts under it, or in JSON one array of
// {"router", "artifact", "job", "status", "error"} objects (through
// `sink`, so that --jq filters it).
base::Status WriteFleetSummary(std::ostream& out, bool terminal, const std::vector<FleetEntry>& entries,
                               output::Format format, bool dryRun, const JsonSink& sink);

// Runs a fleet deployment; `wait` and `timing` as for one router.
base::Status RunFleetDeploy(std::ostream& out, const RunContext& global, const FleetFlags& flags, bool wait,
                            const WatchTiming& timing);

}  // namespace orvane::cmd
