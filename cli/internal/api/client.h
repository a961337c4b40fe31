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

#include "cli/internal/api/body_worker.h"
#include "cli/internal/api/request_log.h"
#include "cli/internal/base/buffer.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/api/records.h"
#include "cli/internal/api/transport.h"
#include "cli/internal/base/result.h"
#include "cli/internal/base/timing.h"

namespace orvane::api {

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


// How a failure to decode the body of a success response is reported:
// "decoding response: <reason>", or the reason alone.
enum class DecodeFailure { Wrapped, Bare };

class Client {
 public:
  // Removes every trailing "/" from `server`; 30-second overall limit,
  // the plain transport.
  // `setup`: the User-Agent and the request log of every request.
  static std::shared_ptr<Client> New(std::string server, std::string token, std::string orgID,
                                     HttpSetup setup = {});

  // Same with a transport that presents the client certificate and trusts
  // the CA file in addition to the system's roots. Fails with
  // "loading client cert: ..." when the certificate and key can't be used.
  static base::Result<std::shared_ptr<Client>> NewWithMTLS(std::string server, std::string token,
                                                           std::string orgID,
                                                           const std::string& certFile,
                                                           const std::string& keyFile,
                                                           const std::string& caFile,
                                                           HttpSetup setup = {});

  // The same server, token and transport (and with it its connections)
  // for the organisation `orgID`.
  std::shared_ptr<Client> ForOrg(std::string orgID) const;

  const std::string& Server() const { return server_; }
  const std::string& Token() const { return token_; }
  const std::string& OrgID() const { return orgID_; }

  // From now on every request asks `stop` about once a second while it
  // runs and gives up when it answers true ("request failed: ...: request
  // stopped"); an empty function asks nothing.
  void StopWhen(std::function<bool()> stop) { stop_ = std::move(stop); }

  // POST of a JSON body (none when null) or of a form, decoding the
  // response into a T (a T made by default when the body is empty).
  template <typename T>
  base::Result<T> PostJSON(std::string_view path, const JsonBody* body) {
    return request<T>("POST", path, nullptr, body);
  }
  template <typename T>
  base::Result<T> PostForm(std::string_view path, const QueryValues& form) {
    auto body = sendForm(path, form);
    if (!body) return body.error();
    return decoded<T>(std::move(*body), DecodeFailure::Bare);
  }

  // Endpoints (endpoints.cpp). The lists that commands print whole come in
  // packed form too, for lists of any length.
  base::Result<List<Org>> ListOrgs();
  base::Result<RecordList<Org>> ListOrgRecords();
  base::Result<List<Site>> ListSites();
  base::Result<RecordList<Site>> ListSiteRecords();
  base::Result<List<Router>> ListRouters();
  base::Result<RecordList<Router>> ListRouterRecords();
  base::Result<Router> FindRouterByName(const std::string& nameOrID);
  base::Result<Artifact> GenerateArtifact(const std::string& routerID, const std::string& operationType);
  // The request that GenerateArtifact sends, for sending many at once
  // (ParallelRequests on transport()), and the artifact or the error that
  // GenerateArtifact would return for its response.
  base::Result<HttpRequest> GenerateArtifactRequest(const std::string& routerID,
                                                    const std::string& operationType) const;
  static base::Result<Artifact> ArtifactFrom(base::Result<HttpResponse> response);
  const std::shared_ptr<Transport>& transport() const { return http_; }
  base::Result<ArtifactWithConfig> GetArtifactWithConfig(const std::string& artifactID);
  base::Result<List<Job>> ListJobs(const std::string& routerID, const std::string& status);
  base::Result<Job> GetJob(const std::string& jobID);
  base::Result<List<Policy>> ListPolicies();
  base::Result<RecordList<Policy>> ListPolicyRecords();
  base::Result<Policy> GetPolicy(const std::string& policyID);
  base::Result<List<Network>> ListNetworks();
  base::Result<RecordList<Network>> ListNetworkRecords();
  base::Result<Network> GetNetwork(const std::string& networkID);
  base::Result<List<Session>> ListSessions();
  base::Result<RecordList<Session>> ListSessionRecords();
  base::Result<Session> GetSession(const std::string& sessionID);
  base::Result<List<PeeringRequest>> ListPeeringRequests();
  base::Status ApprovePeeringRequest(const std::string& requestID);
  base::Status RejectPeeringRequest(const std::string& requestID);
  base::Result<List<DriftRecord>> ListDrift(const std::string& status, const std::string& routerID);
  base::Status AcknowledgeDrift(const std::string& driftID);
  base::Status ResolveDrift(const std::string& driftID);

  Client(std::string server, std::string token, std::string orgID, std::shared_ptr<Transport> http,
         HttpSetup setup = {});

 private:
  friend struct ClientTestAccess;  // tests reach the internal request operations

  // Sends a request with the bearer token and returns the body of a
  // success response; an error status, a failed request or a body that
  // did not arrive whole is an error.
  base::Result<Buffer> send(std::string_view method, std::string_view path, const QueryValues* query,
                            const JsonBody* body, BodyWatcher* watcher = nullptr);
  base::Result<Buffer> sendForm(std::string_view path, const QueryValues& form);
  // The request that send() sends.
  base::Result<HttpRequest> prepared(std::string_view method, std::string_view path, const QueryValues* query,
                                     const JsonBody* body, BodyWatcher* watcher) const;

  template <typename T, typename DecodeInto>
  static base::Result<T> decoded(Buffer body, DecodeFailure failure, DecodeInto&& decode) {
    T out{};
    if (body.empty()) return out;
    const base::StageTimer timer(base::Stage::Decode);
    base::Status st = decode(std::move(body), out);
    if (st.ok()) return out;
    if (failure == DecodeFailure::Bare) return st.error();
    return base::Error::wrap("decoding response", st.error());
  }

  // A record or a List<T>, with the record rules.
  template <typename T>
  static base::Result<T> decoded(Buffer body, DecodeFailure failure) {
    return decoded<T>(std::move(body), failure, [](Buffer b, T& out) { return Decode(JsonText(b), out); });
  }

  template <typename T>
  base::Result<T> request(std::string_view method, std::string_view path, const QueryValues* query,
                          const JsonBody* body) {
    auto received = send(method, path, query, body);
    if (!received) return received.error();
    return decoded<T>(std::move(*received), DecodeFailure::Wrapped);
  }

  template <typename T>
  base::Result<T> get(std::string_view path, const QueryValues* query = nullptr) {
    return request<T>("GET", path, query, nullptr);
  }

  // A list in packed form, decoded on a second core while it arrives.
  template <typename R>
  base::Result<RecordList<R>> getRecords(std::string_view path, const QueryValues* query) {
    ListPacker<R> packer;
    BodyWorker worker([&packer](char* bytes, size_t size) { return packer.advance(bytes, size); });
    // The transfer stops the worker when it ends.
    auto received = send("GET", path, query, nullptr, &worker);
    if (!received) return received.error();
    return decoded<RecordList<R>>(std::move(*received), DecodeFailure::Wrapped,
                                  [&packer](Buffer b, RecordList<R>& out) { return packer.finish(std::move(b), out); });
  }

  // A POST whose response body is not looked at.
  base::Status post(std::string_view path);

  std::string orgPath(std::string_view suffix) const;

  std::string server_, token_, orgID_;
  std::shared_ptr<Transport> http_;
  std::function<bool()> stop_;
  HttpSetup setup_;
};

// Makes the clients of a run: plain ones, and ones that present the
// client certificate. Commands make theirs through the run's factory, so
// that a test can hand them clients of its own.
class ClientFactory {
 public:
  virtual ~ClientFactory() = default;
  // As Client::New.
  virtual std::shared_ptr<Client> Plain(std::string server, std::string token, std::string orgID,
                                        const HttpSetup& setup) = 0;
  // As Client::NewWithMTLS.
  virtual base::Result<std::shared_ptr<Client>> MutualTls(std::string server, std::string token,
                                                          std::string orgID, const std::string& certFile,
                                                          const std::string& keyFile, const std::string& caFile,
                                                          const HttpSetup& setup) = 0;
};

// The factory of Client::New and Client::NewWithMTLS: plain clients share
// the process's default transport (DefaultTransport), and with it their
// connections.
std::shared_ptr<ClientFactory> DefaultClientFactory();

// Stand-alone operations that make a private plain client for one request.
base::Result<std::string> Login(const std::string& server, const std::string& username,
                                const std::string& password, const HttpSetup& setup = {});
// Returns the certificate PEM and the CA bundle, in that order.
base::Result<std::pair<std::string, std::string>> EnrollCLI(const std::string& server,
                                                            const std::string& token,
                                                            const std::string& csrPEM,
                                                            const HttpSetup& setup = {});

}  // namespace orvane::api
