// An in-process stand-in for the service: HTTP or HTTPS on 127.0.0.1 with
// scripted answers and a log of every request it received.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/internal/config/config.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orvane::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  std::string body{};
  std::string contentType = "application/json";  // empty: no Content-Type header
  HeaderList headers{};                          // further headers, e.g. {"Location", url}
  std::chrono::milliseconds delay{0};            // before the answer is sent
};

// {"detail": detail} with the given status.
Reply ErrorReply(int status, const std::string& detail);

// The organisation that most fake services answer for.
inline constexpr const char* kOrgID = "11111111-2222-3333-4444-555555555555";

// The path of `suffix` under the organisation `orgId`, e.g. "/routers/".
std::string OrgPath(const std::string& orgId, const std::string& suffix);

struct LoggedRequest {
  std::string method;
  std::string target;  // request target exactly as received: path and query
  std::string path;    // target up to "?", still percent-encoded
  std::string query;   // target after the first "?", as received ("" when none)
  HeaderList headers;  // names as sent; order not preserved
  std::string body;
  int remotePort = 0;  // differs between connections: counts connections
  bool tls = false;
  std::string clientCn;     // CN of the client certificate, "" when none
  std::string alpnOffered;  // protocols the client offered, "h2,http/1.1"; "" when none

  // First value of a header (names compare case-insensitively), "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

using Handler = std::function<Reply(const LoggedRequest&)>;

enum class ClientCertMode {
  None,     // no certificate asked for
  Request,  // asked for; verified against the CA when presented
  Require,  // handshake fails without a certificate from the CA
};

struct FakeServiceOptions {
  bool https = false;
  ClientCertMode clientCert = ClientCertMode::None;
  std::string certFile{}, keyFile{};         // empty: the test PKI's server certificate
  std::string clientCaFile{};                // empty: the test PKI's CA
  std::function<void(SSL_CTX*)> tlsSetup{};  // further TLS settings, e.g. protocol versions
  // Idle time before a kept connection is closed; at least a second, since
  // the server also gives a new connection this long for its first request.
  std::chrono::seconds keepAlive{5};
};

class FakeService {
 public:
  explicit FakeService(FakeServiceOptions options = {});  // starts at once
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // start() after stop() listens again, possibly on another port. stop()
  // wakes delayed answers but waits (up to keepAlive) for idle connections
  // that a still-living client keeps open.
  void start();
  void stop();

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"

  // Scripted answers. Method "*" matches every method. The path is compared
  // with the still-encoded path of the request, without its query. When
  // several routes match, the one added last wins.
  void on(const std::string& method, const std::string& path, Reply reply);
  void on(const std::string& method, const std::string& path, Handler handler);
  void onPrefix(const std::string& method, const std::string& pathPrefix, Reply reply);
  void onPrefix(const std::string& method, const std::string& pathPrefix, Handler handler);
  // Answers in turn; the last one repeats.
  void onSequence(const std::string& method, const std::string& path, std::vector<Reply> replies);

  // Log of requests in arrival order (logged before the answer is made).
  std::vector<LoggedRequest> requests() const;
  size_t requestCount() const;
  // "METHOD target" per request, for asserting order.
  std::vector<std::string> requestLines() const;
  // Requests with this method and path (query ignored).
  std::vector<LoggedRequest> requestsTo(const std::string& method, const std::string& path) const;
  // Distinct client ports seen: the number of connections used.
  size_t connectionCount() const;
  bool waitForRequests(size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearLog();
  // ALPN offers of every TLS handshake that carried one, in order.
  std::vector<std::string> alpnOffers() const;

 private:
  struct Route {
    std::string method, path;
    bool prefix;
    Handler handler;
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  bool configureTls(SSL_CTX& ctx);
  Reply answer(const LoggedRequest& request);
  void log(const LoggedRequest& request);
  void recordAlpnOffer(const std::string& offer);
  void sleepUnlessStopping(std::chrono::milliseconds delay);
  void addRoute(const std::string& method, const std::string& path, bool prefix, Handler handler);
  static int selectAlpn(SSL* ssl, const unsigned char** out, unsigned char* outLen,
                        const unsigned char* in, unsigned int inLen, void* self);

  FakeServiceOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::vector<LoggedRequest> log_;
  std::vector<std::string> alpnOffers_;
};

// Writes HOME/.config/orvane/config.yaml with the three values double-quoted
// (directory 0700, file 0600). Returns the file's path.
std::string WriteConfig(const std::string& home, const std::string& server,
                        const std::string& token, const std::string& org);
// HOME/.config/orvane/config.yaml
std::string ConfigPath(const std::string& home);
// HOME/.config/orvane, where the configuration and the enrolled files live.
std::string ConfigDir(const std::string& home);
// What HOME/.config/orvane/config.yaml holds, or nullopt when it is missing
// or does not decode.
std::optional<config::Config> SavedConfig(const std::string& home);

// Tokens in the service's form: header, claims and signature in base64url,
// joined by dots.
inline constexpr const char* kJwtHeader = "eyJhbGciOiJIUzI1NiJ9";
// Base64 with the URL-safe alphabet and no padding.
std::string Base64Url(std::string_view data);
// A token whose claims part is `payloadPart` as given.
std::string JwtWithPayload(const std::string& payloadPart);
// A token whose claims are {"sub": sub}.
std::string Jwt(const std::string& sub);

// Writes an executable shell script dir/name ("#!/bin/sh\n" + scriptBody)
// and returns its path. Put dir on PATH with PathWith(dir).
std::string InstallFakeCommand(const std::string& dir, const std::string& name,
                               const std::string& scriptBody);

}  // namespace orvane::testing
