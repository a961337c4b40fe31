// The service's endpoints: thin calls into the request path, one per
// operation, returning records.
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include "cli/internal/api/client.h"
#include "cli/internal/api/id_prefix.h"
#include "cli/internal/api/transport.h"
#include "cli/internal/base/quote.h"

namespace orvane::api {
namespace {

QueryValues orgQuery(const std::string& orgID) { return {{"org_id", {orgID}}}; }

// Adds `key` to `query` unless the filter is empty.
void addFilter(QueryValues& query, const std::string& key, const std::string& value) {
  if (!value.empty()) query[key] = {value};
}

// The records of a packed list that arrived, one by one.
template <typename T>
base::Result<List<T>> recordsOf(base::Result<RecordList<T>> list) {
  if (!list) return list.error();
  return list->records();
}

bool keepsInSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// An identifier as one path segment. Service identifiers come through
// unchanged; a byte that a segment cannot carry ("/", "?", "#", "%", blanks,
// controls, non-ASCII) is percent-encoded so that the identifier can never
// reach another path or the query, and "." and ".." are written with
// encoded dots so that they name no other level of the path.
std::string PathSegment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  std::string out;
  out.reserve(id.size());
  for (const unsigned char c : id) {
    if (keepsInSegment(c)) {
      out += static_cast<char>(c);
    } else {
      base::AppendPercentEncoded(out, c);
    }
  }
  return out;
}

base::Result<List<Org>> Client::ListOrgs() { return recordsOf(ListOrgRecords()); }

base::Result<RecordList<Org>> Client::ListOrgRecords() { return getRecords<Org>("/api/v1/orgs/", nullptr); }

base::Result<List<Site>> Client::ListSites() { return recordsOf(ListSiteRecords()); }

base::Result<RecordList<Site>> Client::ListSiteRecords() {
  const QueryValues query = orgQuery(orgID_);
  return getRecords<Site>(orgPath("/sites/"), &query);
}

base::Result<List<Router>> Client::ListRouters() { return recordsOf(ListRouterRecords()); }

base::Result<RecordList<Router>> Client::ListRouterRecords() {
  const QueryValues query = orgQuery(orgID_);
  return getRecords<Router>(orgPath("/routers/"), &query);
}

// The first router, in the service's order, whose name or else whose ID
// equals the argument exactly; failing both, the one router whose ID
// begins with it (a short ID), from the same list.
base::Result<Router> Client::FindRouterByName(const std::string& nameOrID) {
  auto routers = ListRouterRecords();
  if (!routers) return routers.error();
  std::optional<Router> found;
  std::vector<IDCandidate> byPrefix;
  const bool mayBeShort = MayBeShortID(nameOrID);
  routers->forEach([&](const Router& router) {
    if (!found && (router.Name == nameOrID || router.ID == nameOrID)) found = router;
    if (mayBeShort && router.ID.starts_with(nameOrID)) byPrefix.push_back({router.ID, router.Name});
  });
  if (found) return std::move(*found);
  auto picked = PickByIDPrefix(nameOrID, byPrefix);
  if (!picked) return picked.error();
  if (*picked) {
    routers->forEach([&](const Router& router) {
      if (!found && router.ID == (*picked)->id) found = router;
    });
    return std::move(*found);
  }
  return base::Error("router " + base::Quote(nameOrID) + " not found");
}

base::Result<Artifact> Client::GenerateArtifact(const std::string& routerID,
                                                const std::string& operationType) {
  const QueryValues query = orgQuery(orgID_);
  const JsonBody body{{"operation_type", operationType}, {"router_id", routerID}};
  return request<Artifact>("POST", "/api/v1/artifacts/generate", &query, &body);
}

base::Result<HttpRequest> Client::GenerateArtifactRequest(const std::string& routerID,
                                                          const std::string& operationType) const {
  const QueryValues query = orgQuery(orgID_);
  const JsonBody body{{"operation_type", operationType}, {"router_id", routerID}};
  return prepared("POST", "/api/v1/artifacts/generate", &query, &body, nullptr);
}

base::Result<ArtifactWithConfig> Client::GetArtifactWithConfig(const std::string& artifactID) {
  const std::string path = "/api/v1/artifacts/ui/" + PathSegment(artifactID);
  return get<ArtifactWithConfig>(path, nullptr);
}

base::Result<List<Job>> Client::ListJobs(const std::string& routerID, const std::string& status) {
  QueryValues query = orgQuery(orgID_);
  addFilter(query, "router_id", routerID);
  addFilter(query, "status", status);
  return get<List<Job>>("/api/v1/jobs/list", &query);
}

base::Result<Job> Client::GetJob(const std::string& jobID) {
  const std::string path = "/api/v1/jobs/" + PathSegment(jobID);
  return get<Job>(path, nullptr);
}

base::Result<List<Policy>> Client::ListPolicies() { return recordsOf(ListPolicyRecords()); }

base::Result<RecordList<Policy>> Client::ListPolicyRecords() {
  const QueryValues query = orgQuery(orgID_);
  return getRecords<Policy>(orgPath("/policies/"), &query);
}

base::Result<Policy> Client::GetPolicy(const std::string& policyID) {
  const std::string path = orgPath("/policies/" + PathSegment(policyID));
  return get<Policy>(path, nullptr);
}

base::Result<List<Network>> Client::ListNetworks() { return recordsOf(ListNetworkRecords()); }

base::Result<RecordList<Network>> Client::ListNetworkRecords() {
  return getRecords<Network>(orgPath("/networks"), nullptr);
}

base::Result<Network> Client::GetNetwork(const std::string& networkID) {
  const std::string path = orgPath("/networks/" + PathSegment(networkID));
  return get<Network>(path, nullptr);
}

base::Result<List<Session>> Client::ListSessions() { return recordsOf(ListSessionRecords()); }

base::Result<RecordList<Session>> Client::ListSessionRecords() {
  const QueryValues query = orgQuery(orgID_);
  return getRecords<Session>(orgPath("/sessions"), &query);
}

base::Result<Session> Client::GetSession(const std::string& sessionID) {
  const std::string path = orgPath("/sessions/" + PathSegment(sessionID));
  return get<Session>(path, nullptr);
}

base::Result<List<PeeringRequest>> Client::ListPeeringRequests() {
  const QueryValues query = orgQuery(orgID_);
  return get<List<PeeringRequest>>(orgPath("/peering/requests/"), &query);
}

base::Status Client::ApprovePeeringRequest(const std::string& requestID) {
  return post(orgPath("/peering/requests/" + PathSegment(requestID) + "/approve"));
}

base::Status Client::RejectPeeringRequest(const std::string& requestID) {
  return post(orgPath("/peering/requests/" + PathSegment(requestID) + "/reject"));
}

base::Result<List<DriftRecord>> Client::ListDrift(const std::string& status, const std::string& routerID) {
  QueryValues query;
  addFilter(query, "status", status);
  addFilter(query, "router_id", routerID);
  return get<List<DriftRecord>>(orgPath("/drift/"), &query);
}

base::Status Client::AcknowledgeDrift(const std::string& driftID) {
  return post(orgPath("/drift/" + PathSegment(driftID) + "/acknowledge"));
}

base::Status Client::ResolveDrift(const std::string& driftID) {
  return post(orgPath("/drift/" + PathSegment(driftID) + "/resolve"));
}

// A password login on a client of its own, without token or organisation.
// A success without body or without "access_token" gives an empty token; a
// token that cannot travel in a header is an error.
base::Result<std::string> Login(const std::string& server, const std::string& username,
                                const std::string& password, const HttpSetup& setup) {
  auto client = Client::New(server, "", "", setup);
  const QueryValues form{{"password", {password}}, {"username", {username}}};
  auto token = client->PostForm<TokenResponse>("/api/v1/auth/token", form);
  if (!token) return token.error();
  // Such a token could never be sent back, and saved it would break every
  // later request: refused here, before anyone stores it.
  if (!IsSafeHeaderValue(token->AccessToken)) {
    return base::Error("unusable access token in the response: it contains a CR, LF or NUL byte");
  }
  return std::move(token->AccessToken);
}

base::Result<std::pair<std::string, std::string>> EnrollCLI(const std::string& server,
                                                            const std::string& token,
                                                            const std::string& csrPEM,
                                                            const HttpSetup& setup) {
  auto client = Client::New(server, token, "", setup);
  const JsonBody body{{"csr_pem", csrPEM}};
  auto enrolled = client->PostJSON<EnrollResponse>("/api/v1/auth/cli/enroll", &body);
  if (!enrolled) return enrolled.error();
  return std::make_pair(std::move(enrolled->CertPEM), std::move(enrolled->CABundle));
}

}  // namespace orvane::api
