// The data set that the development server serves: organisations, their
// inventory and operations records, and the users who may sign in.
//
// A data file (--data FILE) is one JSON object with these members, each a
// list of objects; every member may be left out:
//
//   "orgs"             id, name, slug, plan_tier, created_at,
//                      asn (the organisation's own AS number, for rendering),
//                      policy_revision (integer, shown as policy version "v<n>")
//   "users"            id, username, email, mfa (boolean), orgs (list of org
//                      ids or slugs), password (optional; default "orvane-dev")
//   "api_key_orgs"     list of org ids or slugs that the development API key sees
//   "sites"            id, org_id, name, city, country, created_at
//   "routers"          id, org_id, site_id, name, platform, management_ip,
//                      is_active, drift_mode, created_at
//   "policies"         id, org_id, name, direction ("import"/"export"),
//                      is_active, ir_json (any JSON), created_at
//   "networks"         id, org_id (whose list shows it), asn, name, irr_as_set,
//                      max_prefixes_ipv4, max_prefixes_ipv6, peeringdb_id, created_at
//   "sessions"         id, org_id, relationship_id, router_id, network_id (the
//                      peer network), peer_ip, local_ip, address_family,
//                      description, is_enabled, created_at
//   "peering_requests" id, org_id, requester_asn, requester_name, session_type,
//                      status, notes, created_at
//   "drift"            id, router_id, router_name, drift_type, severity, status,
//                      created_at, updated_at
//   "jobs"             id, org_id, router_id, artifact_id, status, operation_type,
//                      created_at, updated_at (served with the status as given)
//   "artifacts"        id, org_id, router_id, policy_version, operation_type,
//                      content_hash, created_at, config_text (optional; rendered
//                      when missing)
//
// Texts default to "", numbers to 0, booleans to false. `orvane-devserver
// --print-data` writes the built-in sample set in this form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devserver/util.h"

namespace orvane::devserver {

struct Org {
  std::string id, name, slug, planTier, createdAt;
  int64_t asn = 0;
  int64_t policyRevision = 0;
};

struct User {
  std::string id, username, email, password;
  bool mfa = false;
  std::vector<std::string> orgIds;
};

struct Site {
  std::string id, orgId, name, city, country, createdAt;
};

struct Router {
  std::string id, orgId, siteId, name, platform, managementIp;
  bool isActive = false;
  std::string driftMode, createdAt;
};

struct Policy {
  std::string id, orgId, name, direction;
  bool isActive = false;
  Json ir;
  std::string createdAt;
};

struct Network {
  std::string id, orgId;
  int64_t asn = 0;
  std::string name, irrAsSet;
  int64_t maxPrefixesIpv4 = 0, maxPrefixesIpv6 = 0, peeringDbId = 0;
  std::string createdAt;
};

struct Session {
  std::string id, orgId, relationshipId, routerId, networkId, peerIp, localIp;
  std::string addressFamily, description;
  bool isEnabled = false;
  std::string createdAt;
};

struct PeeringRequest {
  std::string id, orgId;
  int64_t requesterAsn = 0;
  std::string requesterName, sessionType, status, notes, createdAt;
};

struct DriftRecord {
  std::string id, routerId, routerName, driftType, severity, status, createdAt, updatedAt;
};

struct Job {
  std::string id, orgId, routerId, artifactId, status, operationType, createdAt, updatedAt;
  // Jobs queued while the server runs move on by the clock from `created`;
  // the others keep the status they were loaded with.
  bool progresses = false;
  bool failsOnTarget = false;
  bool endless = false;  // runs on for ever
  Clock::time_point created{};
};

struct Artifact {
  std::string id, orgId, routerId, policyVersion, operationType, contentHash, createdAt;
  std::string configText;
};

struct DataSet {
  std::vector<Org> orgs;
  std::vector<User> users;
  std::vector<std::string> apiKeyOrgIds;
  std::vector<Site> sites;
  std::vector<Router> routers;
  std::vector<Policy> policies;
  std::vector<Network> networks;
  std::vector<Session> sessions;
  std::vector<PeeringRequest> peeringRequests;
  std::vector<DriftRecord> drift;
  std::vector<Job> jobs;
  std::vector<Artifact> artifacts;
};

// The API form of each record: exactly the keys of the service, in order.
Json toJson(const Org& r);
Json toJson(const Site& r);
Json toJson(const Router& r);
Json toJson(const Policy& r);
Json toJson(const Network& r);
Json toJson(const Session& r);
Json toJson(const PeeringRequest& r);
Json toJson(const DriftRecord& r);
Json toJson(const Job& r);
Json toJson(const Artifact& r);
Json toJsonWithConfig(const Artifact& r);

// Parses a data file's text. Throws std::runtime_error naming the member at
// fault ("routers[2].is_active: expected a boolean").
DataSet parseDataSet(const std::string& text);

// The built-in sample data set.
DataSet sampleDataSet();

// The data file form of a data set, internal members included.
Json dataSetToJson(const DataSet& data);

// Adds `count` routers ("gen-r000001", ...) to the first organisation, spread
// over its sites and the four platforms. Does nothing without organisations.
void addGeneratedRouters(DataSet& data, size_t count);

}  // namespace orvane::devserver
