/*
 * Keeps the whole data set in memory and answers queries on it, mostly as finished JSON. The
 * constructor indexes routers and artifacts by position, fills in incomplete artifacts and builds
 * the router lists; after that, organisations, sites, routers, policies, networks and sessions are
 * only read, and need no lock. Peering requests, drift records, jobs, artifacts and the two call
 * counters do change, so the public methods take mutex_ around them. Generating a deploy artifact
 * also queues a job, whose progress is never written back: each read works out its status from the
 * creation time and the job settings.
 */
#include "devserver/store.h"

#include <algorithm>

#include "devserver/render.h"

namespace orvane::devserver {

namespace {

// The one operation type for which generateArtifact() queues a job besides storing the artifact.
constexpr const char* kDeployOperation = "deploy_policy";

// Whether `router` is named, by name or ID, in `names`.
bool namedIn(const std::vector<std::string>& names, const Router& router) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return n == router.name || n == router.id; });
}

// "[a,b,...]" from the records that pass the filter.
template <typename Record, typename Keep>
std::string jsonList(const std::vector<Record>& records, Keep keep) {
  // The opening bracket is the only character until a record is written, so a size above 1 means
  // that a comma is due. With records A, B and C where B is filtered out, the text grows from "["
  // to "[A" to "[A,C" and ends as "[A,C]"; if nothing passes, it is "[]".
  std::string out = "[";
  for (const Record& r : records) {
    if (!keep(r)) continue;
    if (out.size() > 1) out += ',';
    out += dumpJson(toJson(r));
  }
  return out + "]";
}

// Both the ID and the organisation must match, so a record of another organisation gives the same
// empty result as an ID that does not exist. The caller cannot tell the two apart.
template <typename Record>
std::optional<Json> findInOrg(const std::vector<Record>& records, const std::string& orgId,
                              const std::string& id) {
  for (const Record& r : records) {
    if (r.id == id && r.orgId == orgId) return toJson(r);
  }
  return std::nullopt;
}

}  // namespace

// The order of the steps matters: completing the artifacts looks routers up through routerIndex_,
// so that index has to be filled first. Both indexes map an ID to a position in its vector, which
// holds only as long as elements are neither removed nor reordered; appending is fine.
Store::Store(DataSet data, JobSettings jobs) : data_(std::move(data)), jobSettings_(std::move(jobs)) {
  routerIndex_.reserve(data_.routers.size());
  // emplace() leaves an existing entry alone, so if two routers share an ID, the first one in the
  // data set is the one found.
  for (size_t i = 0; i < data_.routers.size(); ++i) routerIndex_.emplace(data_.routers[i].id, i);
  completeSampleArtifacts();
  cacheRouterLists();
  for (size_t i = 0; i < data_.artifacts.size(); ++i) artifactIndex_.emplace(data_.artifacts[i].id, i);
}

// Fills the gaps in artifacts that came with the data set. Text that is already there is kept, as
// is a hash. If the organisation or the router is unknown, nothing can be rendered and the text
// stays empty.
void Store::completeSampleArtifacts() {
  for (Artifact& a : data_.artifacts) {
    const Org* org = orgById(a.orgId);
    const Router* router = findRouter(a.routerId);
    if (a.configText.empty() && org && router) a.configText = renderFor(*org, *router);
    // This must follow the rendering, since the hash covers the final text. An artifact whose text
    // stayed empty gets the hash of the empty string.
    if (a.contentHash.empty()) a.contentHash = sha256Hex(a.configText);
  }
}

// The pointer leads into data_.orgs and is null for an unknown ID. It stays valid because the
// organisations do not change after construction.
const Org* Store::orgById(const std::string& id) const {
  for (const Org& o : data_.orgs) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

const Org* Store::findOrg(const std::string& idOrSlug) const {
  // IDs are tried across all organisations before any slug, so if a value is the ID of one and the
  // slug of another, the ID wins.
  if (const Org* org = orgById(idOrSlug)) return org;
  for (const Org& o : data_.orgs) {
    // Without the test for an empty slug, an empty argument would match the first organisation
    // that has no slug.
    if (!o.slug.empty() && o.slug == idOrSlug) return &o;
  }
  return nullptr;
}

// Goes through routerIndex_ instead of scanning, which matters to driftJson() and moveDrift(), as
// they call it once for each record they examine. Null means an unknown ID. The organisation is
// not checked here; callers compare orgId themselves.
const Router* Store::findRouter(const std::string& id) const {
  auto it = routerIndex_.find(id);
  return it == routerIndex_.end() ? nullptr : &data_.routers[it->second];
}

// Builds all the lists in one pass over the routers rather than one pass for each organisation.
// Every organisation starts with "[", so one without routers still ends up with "[]". In the
// sample data, acme has five routers: the first is appended directly and the other four after a
// comma.
void Store::cacheRouterLists() {
  std::unordered_map<std::string, std::string> lists;
  for (const Org& org : data_.orgs) lists[org.id] = "[";
  for (const Router& r : data_.routers) {
    auto list = lists.find(r.orgId);
    // A router of an unknown organisation is left out. Looking it up with operator[] would instead
    // create an entry that lacks the opening bracket.
    if (list == lists.end()) continue;
    if (list->second.size() > 1) list->second += ',';
    list->second += dumpJson(toJson(r));
  }
  for (auto& [orgId, text] : lists) {
    // Moving the text lets the bracket be appended to the existing string instead of to a copy;
    // the local map is discarded afterwards.
    routerLists_.emplace(orgId, std::make_shared<const std::string>(std::move(text) + "]"));
  }
}

// Hands out shared ownership of the prepared text, so a large list is not copied for each request.
// A caller that still holds the pointer keeps its text intact even after setRouterList() has put
// another in its place. An unknown organisation yields "[]", never a null pointer.
std::shared_ptr<const std::string> Store::routersJson(const std::string& orgId) const {
  auto it = routerLists_.find(orgId);
  return it != routerLists_.end() ? it->second : std::make_shared<const std::string>("[]");
}

// Replaces only the prepared text: findRouter() and everything built on it still see the routers
// in data_. The body is served as it stands, so it has to be a complete JSON array. No lock is
// taken here or in routersJson(), so the call must not overlap with readers in other threads.
void Store::setRouterList(const std::string& orgId, std::string body) {
  routerLists_[orgId] = std::make_shared<const std::string>(std::move(body));
}

// This list and the next three run without the lock, because nothing changes sites, policies,
// networks or sessions after construction. A method that modified one of them would have to take
// mutex_, and so would these readers.
std::string Store::sitesJson(const std::string& orgId) const {
  return jsonList(data_.sites, [&](const Site& r) { return r.orgId == orgId; });
}

std::string Store::policiesJson(const std::string& orgId) const {
  return jsonList(data_.policies, [&](const Policy& r) { return r.orgId == orgId; });
}

std::string Store::networksJson(const std::string& orgId) const {
  return jsonList(data_.networks, [&](const Network& r) { return r.orgId == orgId; });
}

std::string Store::sessionsJson(const std::string& orgId) const {
  return jsonList(data_.sessions, [&](const Session& r) { return r.orgId == orgId; });
}

std::string Store::peeringRequestsJson(const std::string& orgId) {
  // decidePeeringRequest() rewrites statuses in place, so the lock is held until the whole list
  // has been turned into text.
  std::lock_guard lock(mutex_);
  return jsonList(data_.peeringRequests, [&](const PeeringRequest& r) { return r.orgId == orgId; });
}

// The organisation of a drift record is found through its router, so a record whose router is
// unknown appears in no list. An empty status or routerId means no restriction; if both are given,
// a record must meet both.
std::string Store::driftJson(const std::string& orgId, const std::string& status,
                             const std::string& routerId) {
  std::lock_guard lock(mutex_);
  return jsonList(data_.drift, [&](const DriftRecord& r) {
    const Router* router = findRouter(r.routerId);
    return router && router->orgId == orgId && (status.empty() || r.status == status) &&
           (routerId.empty() || r.routerId == routerId);
  });
}

std::string Store::jobsJson(const std::string& orgId, const std::string& routerId,
                            const std::string& status) {
  // One reading of the clock serves the whole list, so all jobs are judged at the same instant.
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  std::string out = "[";
  // New jobs are appended to the vector, so walking it backwards lists the latest additions first.
  for (auto it = data_.jobs.rbegin(); it != data_.jobs.rend(); ++it) {
    if (it->orgId != orgId || (!routerId.empty() && it->routerId != routerId)) continue;
    // A freshly queued job stays out of the list until listDelay has passed, although job() finds
    // it by ID at once. With a delay of 2 s, a job created at second 10 is absent at 11.9 and
    // present at 12. Jobs that do not progress are listed without delay.
    if (it->progresses && now < it->created + jobSettings_.listDelay) continue;
    Job current = withCurrentStatus(*it, now);
    // The filter has to look at the computed status: the stored one of a progressing job remains
    // "pending" for good, so testing that would miss jobs that are running or finished.
    if (!status.empty() && current.status != status) continue;
    if (out.size() > 1) out += ',';
    out += dumpJson(toJson(current));
  }
  return out + "]";
}

std::optional<Json> Store::policy(const std::string& orgId, const std::string& id) const {
  return findInOrg(data_.policies, orgId, id);
}

std::optional<Json> Store::network(const std::string& orgId, const std::string& id) const {
  return findInOrg(data_.networks, orgId, id);
}

std::optional<Json> Store::session(const std::string& orgId, const std::string& id) const {
  return findInOrg(data_.sessions, orgId, id);
}

// Settles a request once. The check and the write happen under the same lock, so of two
// simultaneous decisions one succeeds and the other gets a conflict. The new status is stored as
// given, so choosing a valid one is up to the caller.
ChangeResult Store::decidePeeringRequest(const std::string& orgId, const std::string& id,
                                         const std::string& newStatus) {
  std::lock_guard lock(mutex_);
  for (PeeringRequest& r : data_.peeringRequests) {
    if (r.id != id || r.orgId != orgId) continue;
    // Repeating the same decision is a conflict too: approving an approved request answers
    // "Peering request is already approved". moveDrift() differs here and accepts a repeat.
    if (r.status != "pending") {
      return {Change::Conflict, {}, "Peering request is already " + r.status};
    }
    r.status = newStatus;
    return {Change::Done, toJson(r), ""};
  }
  // Reached when no request matched, whether the ID is unknown or belongs to another organisation.
  return {};
}

// Drift may move freely between the other states, but "resolved" is final. The organisation is
// checked through the router, as in driftJson(), so the same records are reachable in both.
ChangeResult Store::moveDrift(const std::string& orgId, const std::string& id,
                              const std::string& newStatus) {
  std::lock_guard lock(mutex_);
  for (DriftRecord& r : data_.drift) {
    const Router* router = findRouter(r.routerId);
    if (r.id != id || !router || router->orgId != orgId) continue;
    // Resolving a resolved record passes this test and ends as Done, so a client may repeat the
    // call; moving it from "resolved" to "acknowledged", say, is refused.
    if (r.status == "resolved" && newStatus != "resolved") {
      return {Change::Conflict, {}, "Drift record is already resolved"};
    }
    // The timestamp moves only when the status does, so a repeated call returns the record
    // unchanged.
    if (r.status != newStatus) {
      r.status = newStatus;
      r.updatedAt = rfc3339(Clock::now(), true);
    }
    return {Change::Done, toJson(r), ""};
  }
  return {};
}

// Revision 17 of the sample organisation acme becomes "v17".
std::string Store::policyVersion(const Org& org) const {
  return "v" + std::to_string(org.policyRevision);
}

// Gathers what one router's configuration depends on. Policies are chosen by organisation, so all
// routers of one organisation get the same set; sessions are chosen by router. In the sample data,
// fra-edge-01 gets three of acme's four policies, as rtbh-in is inactive, and two sessions, both
// with the network Helvetic Transit. The input holds pointers into data_, which is fine because it
// is used only during this call. It reads nothing that mutex_ guards, so it can run without the
// lock.
std::string Store::renderFor(const Org& org, const Router& router) const {
  ConfigInput input{org, router, policyVersion(org), {}, {}};
  for (const Policy& p : data_.policies) {
    if (p.orgId == org.id && p.isActive) input.policies.push_back(&p);
  }
  for (const Session& s : data_.sessions) {
    // Only the router is tested, so disabled sessions are passed on to the renderer as well.
    if (s.routerId != router.id) continue;
    // Stays null if no network has the session's networkId; the session is then still handed over,
    // with a null peer, and renderConfig() receives it that way.
    const Network* peer = nullptr;
    for (const Network& n : data_.networks) {
      if (n.id == s.networkId) peer = &n;
    }
    input.sessions.emplace_back(&s, peer);
  }
  return renderConfig(input);
}

// Returns nothing if the organisation or router is unknown or the router belongs to another
// organisation. Rendering and hashing are done before the lock is taken, since they use only data
// that does not change, so other requests wait just for the short part that stores the results.
std::optional<Json> Store::generateArtifact(const std::string& orgId, const std::string& routerId,
                                            const std::string& operationType) {
  const Org* org = orgById(orgId);
  const Router* router = findRouter(routerId);
  if (!org || !router || router->orgId != orgId) return std::nullopt;

  // The same instant goes into the artifact and the job, so their creation times agree and the
  // job's phases count from it.
  const auto now = Clock::now();
  Artifact artifact{newUuid(),     orgId, routerId, policyVersion(*org), operationType, "",
                    rfc3339(now, true), renderFor(*org, *router)};
  artifact.contentHash = sha256Hex(artifact.configText);
  // The reply is built now because the artifact is moved into the vector further down.
  Json record = toJson(artifact);

  std::lock_guard lock(mutex_);
  // Any other operation type stores the artifact without queueing a job.
  if (operationType == kDeployOperation) {
    Job job;
    job.id = newUuid();
    job.orgId = orgId;
    job.routerId = routerId;
    job.artifactId = artifact.id;
    // The stored status stays at this value; withCurrentStatus() derives the visible one because
    // progresses is set below.
    job.status = "pending";
    job.operationType = kDeployOperation;
    job.createdAt = job.updatedAt = artifact.createdAt;
    job.progresses = true;
    // The outcome is fixed when the job is created. A router that is inactive, such as
    // ham-border-01 in the sample data, fails even if the settings do not name it.
    job.failsOnTarget = !router->isActive || namedIn(jobSettings_.failingRouters, *router);
    // This outweighs failsOnTarget: an endless job stays "running" and so never reaches an
    // outcome.
    job.endless = namedIn(jobSettings_.endlessRouters, *router);
    job.created = now;
    data_.jobs.push_back(std::move(job));
  }
  // The index entry has to come first: size() is the position that the artifact is about to take,
  // and its ID is still readable before the move. With the four sample artifacts at 0 to 3, the
  // first new one gets position 4.
  artifactIndex_.emplace(artifact.id, data_.artifacts.size());
  data_.artifacts.push_back(std::move(artifact));
  return record;
}

// Looks in all organisations and returns the owner's ID next to the JSON, so the caller is the one
// who can compare it with the organisations that the user may see.
std::optional<Store::Owned> Store::artifactWithConfig(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = artifactIndex_.find(id);
  if (it == artifactIndex_.end()) return std::nullopt;
  // The reference is good only under the lock, since generateArtifact() may append and make the
  // vector reallocate. The JSON is built before the lock is released.
  const Artifact& a = data_.artifacts[it->second];
  return Owned{a.orgId, toJsonWithConfig(a)};
}

// Like artifactWithConfig(), this leaves the check of the owner to the caller. It ignores
// listDelay, so a new job can be polled by ID before jobsJson() shows it.
std::optional<Store::Owned> Store::job(const std::string& id) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (const Job& j : data_.jobs) {
    if (j.id == id) return Owned{j.orgId, toJson(withCurrentStatus(j, now))};
  }
  return std::nullopt;
}

// Simulates an outage for the first reads. The counter belongs to the store, not to one job, and
// every call uses up one read: with the counter at 0 and unavailableReads at 2, the first two
// calls return true and the third false. job() does not consult it, so the caller has to ask
// before reading.
bool Store::jobReadUnavailable() {
  std::lock_guard lock(mutex_);
  return jobReads_++ < jobSettings_.unavailableReads;
}

// Works like jobReadUnavailable() with a counter and limit of its own. generateArtifact() does not
// ask it, so a caller that wants the refusal has to call this first, once for each attempt.
bool Store::generationTurnedAway() {
  std::lock_guard lock(mutex_);
  return generations_++ < jobSettings_.busyGenerations;
}

// Computes the status from the clock and returns a copy, leaving the stored job as it is; no timer
// or background thread is needed. With pending at 3 s and running at 5 s, a job is "pending" from
// second 0, "running" from second 3 and finished from second 8, each phase including its first
// instant. The job passed in usually lives in data_.jobs, so callers hold mutex_ during the call.
Job Store::withCurrentStatus(const Job& job, Clock::time_point now) const {
  // Jobs without this mark keep the status and times they were stored with.
  if (!job.progresses) return job;
  Job current = job;
  const auto started = job.created + jobSettings_.pending;
  const auto finished = started + jobSettings_.running;
  if (now < started) {
    current.status = "pending";
  } else if (now < finished || job.endless) {
    current.status = "running";
    // The time is that of the change of phase, not of the read, so polling repeatedly within a
    // phase gives the same updatedAt each time.
    current.updatedAt = rfc3339(started, true);
  } else {
    current.status = job.failsOnTarget ? "failed" : "success";
    current.updatedAt = rfc3339(finished, true);
  }
  return current;
}

}  // namespace orvane::devserver
