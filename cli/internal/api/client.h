// The API client of one command run: base URL, token, organisation and the
// HTTP transport that carries every request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/api/records.h"
#include "cli/internal/base/result.h"

namespace orvane::api {

class Transport;  // cli/internal/api/transport.h

// Query parameters or form fields; always encoded in ascending key order.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// "k=v&k2=v2": keys ascending, components escaped (letters, digits and
// "-_.~" kept, blank as "+", every other byte as %XX).
std::string EncodeQuery(const QueryValues& values);

// `id` as one segment of a URL path: letters, digits and "-._~!$&'()*+,;=:@"
// kept, every other byte as %XX, and "." and ".." as "%2E" and "%2E%2E".
std::string PathSegment(std::string_view id);

// A JSON request body: a map of texts, written compactly, keys ascending.
using JsonBody = std::map<std::string, std::string>;

// Compact JSON of `body`: keys ascending, "<", ">", "&", U+2028 and U+2029
// escaped as \u003c and so on, bytes that are not UTF-8 as \ufffd.
std::string EncodeJsonBody(const JsonBody& body);

// The text form of an error detail in "API error" messages: strings raw,
// numbers like %g with the shortest exact digits (404, 1e+06, 1e-05), arrays
// "[a b]", objects "map[k:v k2:v2]" with keys ascending, null as "<nil>".
std::string RenderDetail(const json::Value& value);

// Receives a success response's body (only when it holds at least one byte).
using Decoder = std::function<base::Status(const JsonText& body)>;

// A Decoder that fills `dest` with the record decoding rules.
template <typename T>
Decoder Into(T& dest) {
  return [&dest](const JsonText& body) { return Decode(body, dest); };
}

class Client {
 public:
  // Removes every trailing "/" from `server`; 30-second overall limit,
  // the plain transport.
  static std::shared_ptr<Client> New(std::string server, std::string token, std::string orgID);

  // Same with a transport that presents the client certificate and trusts
  // the CA file in addition to the system's roots. Fails with
  // "loading client cert: ..." when the certificate and key can't be used.
  static base::Result<std::shared_ptr<Client>> NewWithMTLS(std::string server, std::string token,
                                                           std::string orgID,
                                                           const std::string& certFile,
                                                           const std::string& keyFile,
                                                           const std::string& caFile);

  const std::string& Server() const { return server_; }
  const std::string& Token() const { return token_; }
  const std::string& OrgID() const { return orgID_; }

  base::Status PostJSON(std::string_view path, const JsonBody* body, const Decoder& into);
  base::Status PostForm(std::string_view path, const QueryValues& form, const Decoder& into);

  // Endpoints (endpoints.cpp).
  base::Result<List<Org>> ListOrgs();
  base::Result<List<Site>> ListSites();
  base::Result<List<Router>> ListRouters();
  base::Result<Router> FindRouterByName(const std::string& nameOrID);
  base::Result<Artifact> GenerateArtifact(const std::string& routerID, const std::string& operationType);
  base::Result<ArtifactWithConfig> GetArtifactWithConfig(const std::string& artifactID);
  base::Result<List<Job>> ListJobs(const std::string& routerID, const std::string& status);
  base::Result<Job> GetJob(const std::string& jobID);
  base::Result<List<Policy>> ListPolicies();
  base::Result<Policy> GetPolicy(const std::string& policyID);
  base::Result<List<Network>> ListNetworks();
  base::Result<Network> GetNetwork(const std::string& networkID);
  base::Result<List<Session>> ListSessions();
  base::Result<Session> GetSession(const std::string& sessionID);
  base::Result<List<PeeringRequest>> ListPeeringRequests();
  base::Status ApprovePeeringRequest(const std::string& requestID);
  base::Status RejectPeeringRequest(const std::string& requestID);
  base::Result<List<DriftRecord>> ListDrift(const std::string& status, const std::string& routerID);
  base::Status AcknowledgeDrift(const std::string& driftID);
  base::Status ResolveDrift(const std::string& driftID);

  Client(std::string server, std::string token, std::string orgID, std::shared_ptr<Transport> http);

 private:
  friend struct ClientTestAccess;  // tests reach the internal request operations

  base::Status do_(std::string_view method, std::string_view path, const QueryValues* query,
                   const JsonBody* body, const Decoder& into);
  base::Status get(std::string_view path, const QueryValues* query, const Decoder& into);
  base::Status post(std::string_view path, const JsonBody* body, const Decoder& into);
  base::Status postForm(std::string_view path, const QueryValues& form, const Decoder& into);
  std::string orgPath(std::string_view suffix) const;

  std::string server_, token_, orgID_;
  std::shared_ptr<Transport> http_;
};

// Stand-alone operations that make a private plain client for one request.
base::Result<std::string> Login(const std::string& server, const std::string& username,
                                const std::string& password);
// Returns the certificate PEM and the CA bundle, in that order.
base::Result<std::pair<std::string, std::string>> EnrollCLI(const std::string& server,
                                                            const std::string& token,
                                                            const std::string& csrPEM);

}  // namespace orvane::api
