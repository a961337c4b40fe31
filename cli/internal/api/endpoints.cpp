// The service's endpoints: thin calls into the request road, one per
// operation, returning records.
#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/api/client.h"
#include "cli/internal/api/transport.h"
#include "cli/internal/base/quote.h"

namespace orvane::api {
namespace {

// Runs a request that decodes into a fresh T and returns T or the error.
template <typename T, typename Send>
base::Result<T> receive(Send&& send) {
  T out{};
  if (base::Status st = send(Into(out)); !st) return st.error();
  return out;
}

QueryValues orgQuery(const std::string& orgID) { return {{"org_id", {orgID}}}; }

// Adds `key` to `query` unless the filter is empty.
void addFilter(QueryValues& query, const std::string& key, const std::string& value) {
  if (!value.empty()) query[key] = {value};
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

base::Result<List<Org>> Client::ListOrgs() {
  return receive<List<Org>>([&](const Decoder& into) { return get("/api/v1/orgs/", nullptr, into); });
}

base::Result<List<Site>> Client::ListSites() {
  const QueryValues query = orgQuery(orgID_);
  return receive<List<Site>>([&](const Decoder& into) { return get(orgPath("/sites/"), &query, into); });
}

base::Result<List<Router>> Client::ListRouters() {
  const QueryValues query = orgQuery(orgID_);
  return receive<List<Router>>([&](const Decoder& into) { return get(orgPath("/routers/"), &query, into); });
}

// The first router, in the service's order, whose name or else whose ID
// equals the argument exactly.
base::Result<Router> Client::FindRouterByName(const std::string& nameOrID) {
  auto routers = ListRouters();
  if (!routers) return routers.error();
  if (routers->has_value()) {
    for (Router& router : **routers) {
      if (router.Name == nameOrID || router.ID == nameOrID) return std::move(router);
    }
  }
  return base::Error("router " + base::Quote(nameOrID) + " not found");
}

base::Result<Artifact> Client::GenerateArtifact(const std::string& routerID,
                                                const std::string& operationType) {
  const QueryValues query = orgQuery(orgID_);
  const JsonBody body{{"operation_type", operationType}, {"router_id", routerID}};
  return receive<Artifact>(
      [&](const Decoder& into) { return do_("POST", "/api/v1/artifacts/generate", &query, &body, into); });
}

base::Result<ArtifactWithConfig> Client::GetArtifactWithConfig(const std::string& artifactID) {
  const std::string path = "/api/v1/artifacts/ui/" + PathSegment(artifactID);
  return receive<ArtifactWithConfig>([&](const Decoder& into) { return get(path, nullptr, into); });
}

base::Result<List<Job>> Client::ListJobs(const std::string& routerID, const std::string& status) {
  QueryValues query = orgQuery(orgID_);
  addFilter(query, "router_id", routerID);
  addFilter(query, "status", status);
  return receive<List<Job>>([&](const Decoder& into) { return get("/api/v1/jobs/list", &query, into); });
}

base::Result<Job> Client::GetJob(const std::string& jobID) {
  const std::string path = "/api/v1/jobs/" + PathSegment(jobID);
  return receive<Job>([&](const Decoder& into) { return get(path, nullptr, into); });
}

base::Result<List<Policy>> Client::ListPolicies() {
  const QueryValues query = orgQuery(orgID_);
  return receive<List<Policy>>([&](const Decoder& into) { return get(orgPath("/policies/"), &query, into); });
}

base::Result<Policy> Client::GetPolicy(const std::string& policyID) {
  const std::string path = orgPath("/policies/" + PathSegment(policyID));
  return receive<Policy>([&](const Decoder& into) { return get(path, nullptr, into); });
}

base::Result<List<Network>> Client::ListNetworks() {
  return receive<List<Network>>(
      [&](const Decoder& into) { return get(orgPath("/networks"), nullptr, into); });
}

base::Result<Network> Client::GetNetwork(const std::string& networkID) {
  const std::string path = orgPath("/networks/" + PathSegment(networkID));
  return receive<Network>([&](const Decoder& into) { return get(path, nullptr, into); });
}

base::Result<List<Session>> Client::ListSessions() {
  const QueryValues query = orgQuery(orgID_);
  return receive<List<Session>>([&](const Decoder& into) { return get(orgPath("/sessions"), &query, into); });
}

base::Result<Session> Client::GetSession(const std::string& sessionID) {
  const std::string path = orgPath("/sessions/" + PathSegment(sessionID));
  return receive<Session>([&](const Decoder& into) { return get(path, nullptr, into); });
}

base::Result<List<PeeringRequest>> Client::ListPeeringRequests() {
  const QueryValues query = orgQuery(orgID_);
  return receive<List<PeeringRequest>>(
      [&](const Decoder& into) { return get(orgPath("/peering/requests/"), &query, into); });
}

base::Status Client::ApprovePeeringRequest(const std::string& requestID) {
  return post(orgPath("/peering/requests/" + PathSegment(requestID) + "/approve"), nullptr, nullptr);
}

base::Status Client::RejectPeeringRequest(const std::string& requestID) {
  return post(orgPath("/peering/requests/" + PathSegment(requestID) + "/reject"), nullptr, nullptr);
}

base::Result<List<DriftRecord>> Client::ListDrift(const std::string& status, const std::string& routerID) {
  QueryValues query;
  addFilter(query, "status", status);
  addFilter(query, "router_id", routerID);
  return receive<List<DriftRecord>>(
      [&](const Decoder& into) { return get(orgPath("/drift/"), &query, into); });
}

base::Status Client::AcknowledgeDrift(const std::string& driftID) {
  return post(orgPath("/drift/" + PathSegment(driftID) + "/acknowledge"), nullptr, nullptr);
}

base::Status Client::ResolveDrift(const std::string& driftID) {
  return post(orgPath("/drift/" + PathSegment(driftID) + "/resolve"), nullptr, nullptr);
}

// A password login on a client of its own, without token or organisation.
// A success without body or without "access_token" gives an empty token; a
// token that cannot travel in a header is an error.
base::Result<std::string> Login(const std::string& server, const std::string& username,
                                const std::string& password) {
  auto client = Client::New(server, "", "");
  const QueryValues form{{"password", {password}}, {"username", {username}}};
  auto token = receive<TokenResponse>(
      [&](const Decoder& into) { return client->PostForm("/api/v1/auth/token", form, into); });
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
                                                            const std::string& csrPEM) {
  auto client = Client::New(server, token, "");
  const JsonBody body{{"csr_pem", csrPEM}};
  auto enrolled = receive<EnrollResponse>(
      [&](const Decoder& into) { return client->PostJSON("/api/v1/auth/cli/enroll", &body, into); });
  if (!enrolled) return enrolled.error();
  return std::make_pair(std::move(enrolled->CertPEM), std::move(enrolled->CABundle));
}

}  // namespace orvane::api
