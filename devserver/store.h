// The data set at run time: lookups by id, the records that requests change
// (peering requests, drift records, jobs, artifacts), and cached list texts.
// Safe to use from many request threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "devserver/data.h"

namespace orvane::devserver {

// How queued jobs behave: how long they wait and run; they then succeed,
// or fail when their router is inactive or named in `failingRouters`, or
// run on for ever when it is named in `endlessRouters` (names or IDs).
// A new job stays out of the job list for `listDelay`. The first
// `unavailableReads` reads of single jobs answer 503. The first
// `busyGenerations` artifact generations are turned away as too many
// requests.
struct JobSettings {
  std::chrono::milliseconds pending{2000};
  std::chrono::milliseconds running{3000};
  std::chrono::milliseconds listDelay{0};
  std::vector<std::string> failingRouters;
  std::vector<std::string> endlessRouters;
  int unavailableReads = 0;
  int busyGenerations = 0;
};

enum class Change { Done, NotFound, Conflict };

struct ChangeResult {
  Change outcome = Change::NotFound;
  Json record;      // the changed record when Done
  std::string why;  // the reason of a Conflict
};

class Store {
 public:
  Store(DataSet data, JobSettings jobs);

  const std::vector<Org>& orgs() const { return data_.orgs; }
  const Org* findOrg(const std::string& idOrSlug) const;
  const Router* findRouter(const std::string& id) const;

  // Lists of one organisation, as JSON texts in the service's order. The
  // router lists, which may be long, are made once at start.
  std::shared_ptr<const std::string> routersJson(const std::string& orgId) const;
  // Serves `body` as it is as the router list of an organisation.
  void setRouterList(const std::string& orgId, std::string body);
  std::string sitesJson(const std::string& orgId) const;
  std::string policiesJson(const std::string& orgId) const;
  std::string networksJson(const std::string& orgId) const;
  std::string sessionsJson(const std::string& orgId) const;
  std::string peeringRequestsJson(const std::string& orgId);
  // Empty filters match everything.
  std::string driftJson(const std::string& orgId, const std::string& status,
                        const std::string& routerId);
  std::string jobsJson(const std::string& orgId, const std::string& routerId,
                       const std::string& status);

  std::optional<Json> policy(const std::string& orgId, const std::string& id) const;
  std::optional<Json> network(const std::string& orgId, const std::string& id) const;
  std::optional<Json> session(const std::string& orgId, const std::string& id) const;

  // Moves a pending request to "approved" or "rejected".
  ChangeResult decidePeeringRequest(const std::string& orgId, const std::string& id,
                                    const std::string& newStatus);
  // "acknowledged" (from open) or "resolved" (from open or acknowledged).
  ChangeResult moveDrift(const std::string& orgId, const std::string& id,
                         const std::string& newStatus);

  // Renders and stores a new artifact for a router of the organisation;
  // "deploy_policy" also queues a job. Nothing when the router is unknown.
  std::optional<Json> generateArtifact(const std::string& orgId, const std::string& routerId,
                                       const std::string& operationType);

  // Records outside the organisation paths, with the organisation they
  // belong to, so that the caller can check membership.
  struct Owned {
    std::string orgId;
    Json record;
  };
  std::optional<Owned> artifactWithConfig(const std::string& id);
  std::optional<Owned> job(const std::string& id);
  // Whether this read of a single job is one of those that answer 503.
  bool jobReadUnavailable();
  // Whether this artifact generation is one of those turned away.
  bool generationTurnedAway();

 private:
  std::string renderFor(const Org& org, const Router& router) const;
  std::string policyVersion(const Org& org) const;
  void completeSampleArtifacts();
  void cacheRouterLists();
  Job withCurrentStatus(const Job& job, Clock::time_point now) const;
  const Org* orgById(const std::string& id) const;

  DataSet data_;
  JobSettings jobSettings_;
  int jobReads_ = 0;     // guarded by mutex_
  int generations_ = 0;  // guarded by mutex_
  std::unordered_map<std::string, size_t> routerIndex_;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> routerLists_;  // by org id

  std::mutex mutex_;  // guards everything below and the mutable lists of data_
  std::unordered_map<std::string, size_t> artifactIndex_;
};

}  // namespace orvane::devserver
