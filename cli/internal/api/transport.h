// The HTTP transport under the API client: one libcurl handle per transport,
// kept for the whole run so that requests to one server share a connection.
// Redirects, proxies (proxy.h) and header rules are decided by the
// program, not left to curl; the client certificate comes from identity.h.
// Every TLS connection matches the host against the server certificate's
// subject alternative names only: a certificate that names no host there
// is refused, whatever its common name.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/api/request_log.h"
#include "cli/internal/base/buffer.h"
#include "cli/internal/base/result.h"

namespace orvane::api {

using Header = std::pair<std::string, std::string>;  // name, value

// Takes in the body of a success (2xx) response while it arrives, on the
// thread that sends the request.
class BodyWatcher {
 public:
  virtual ~BodyWatcher() = default;
  // Appends `size` bytes to `body`, the response's body; false when the
  // memory could not be had.
  virtual bool append(base::Buffer& body, const char* data, size_t size) = 0;
  // The transfer has ended, whole or not: `body` is not looked at again.
  virtual void end() = 0;
};

inline constexpr size_t kUnlimitedBody = std::numeric_limits<size_t>::max();

struct HttpRequest {
  std::string method;  // "GET", "POST", ...; empty means "GET"
  std::string url;     // absolute "http://" or "https://" URL
  std::vector<Header> headers;
  std::optional<std::string> body;  // none: the request has no body
  BodyWatcher* watcher = nullptr;   // none: the body is only collected
  // The most that is kept of the body of an answer with a status of 400 or
  // above; reading ends there, which is not an error.
  size_t errorBodyBytes = kUnlimitedBody;
  // Asked about once a second, and more often while data flows; true
  // gives the request up (an error whose reason is "request stopped").
  const std::function<bool()>* stop = nullptr;
  RequestLog* log = nullptr;        // none: nothing is written about it
};

struct HttpResponse {
  long status = 0;
  base::Buffer body;
  // Set when the status and headers arrived but the body could not be read
  // to the end (for example the time limit ran out meanwhile).
  std::optional<base::Error> bodyError;
  // The delay a Retry-After header asks for (seconds or a date); zero
  // without one.
  std::chrono::seconds retryAfter{0};
};

inline constexpr std::chrono::milliseconds kServiceTimeout{30000};
inline constexpr std::chrono::milliseconds kTlsHandshakeTimeout{10000};

class Transport {
 public:
  // Plain transport: proxies from the environment, HTTP/2 offered on TLS,
  // the system's trusted roots. `timeout` bounds a whole request, redirects
  // and the reading of the body included; the TLS handshake of each new
  // connection must also end within `handshakeTimeout`.
  static std::shared_ptr<Transport> NewPlain(std::chrono::milliseconds timeout,
                                             std::chrono::milliseconds handshakeTimeout = kTlsHandshakeTimeout);

  // Mutual-TLS transport: presents the certificate chain of `certFile` with
  // the key of `keyFile` (both read once, here) and trusts the certificates
  // of `caFile` in addition to the system's roots; HTTP/1.1 only, never a
  // proxy. An empty or unreadable `caFile` leaves the system's roots alone.
  // `caFile` is read when the first TLS connection is set up, not here.
  // Fails when the certificate or key can't be loaded or don't match.
  static base::Result<std::shared_ptr<Transport>> NewMutualTls(const std::string& certFile,
                                                                const std::string& keyFile,
                                                                const std::string& caFile,
                                                                std::chrono::milliseconds timeout);

  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `request` and follows up to 10 redirects. An error means that no
  // final response arrived; its text names the method, the URL and the
  // reason. A header value with a CR, LF or NUL byte is refused before
  // anything is sent; the error names the header, not the value. Keeps at most `maxBodyBytes` of the body and then stops reading,
  // which is not an error.
  base::Result<HttpResponse> Send(const HttpRequest& request, size_t maxBodyBytes = kUnlimitedBody);

  struct Impl;

 private:
  friend class ParallelRequests;
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Many requests at once through one transport's rules (time limit, TLS,
// client certificate, proxy, error texts, redirects as Send follows
// them), over at most `parallel` connections that are kept and reused,
// or one HTTP/2 connection where the server offers it. All on the calling
// thread: poll() moves the transfers on.
class ParallelRequests {
 public:
  ParallelRequests(std::shared_ptr<Transport> transport, size_t parallel);
  ~ParallelRequests();
  ParallelRequests(const ParallelRequests&) = delete;
  ParallelRequests& operator=(const ParallelRequests&) = delete;

  // Starts `request` (whose `watcher` must be empty); its result comes
  // back from poll() with `tag`. Callers keep running() at most at the
  // parallel count; more wait for a free connection.
  void start(const HttpRequest& request, size_t tag);
  // The requests started whose result poll() has not yet returned.
  size_t running() const;

  struct Finished {
    size_t tag;
    base::Result<HttpResponse> response;
  };
  // Moves the transfers on, waiting at most `wait` for something to
  // happen; returns the requests that ended meanwhile.
  std::vector<Finished> poll(std::chrono::milliseconds wait);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide plain transport with the service's 30-second limit, made
// on first use. Clients from Client::New share it, and with it their
// connections.
std::shared_ptr<Transport> DefaultTransport();

// The checks made when a request is built: a valid method token and, for
// http(s) URLs, a URL that parses. A URL of another scheme passes here and
// fails when sent. Error: `parse "<url>": <reason>` or `invalid method "<m>"`.
base::Status CheckRequest(std::string_view method, std::string_view url);

// GET of `url` with the plain transport's rules and no header of its own
// beyond the User-Agent;
// the status is not looked at. Returns at most `maxBytes` of the body.
// Errors name the method, the URL and the reason.
// `setup` gives the User-Agent header and the request log.
base::Result<std::string> FetchPrefix(const std::string& url, std::chrono::milliseconds timeout,
                                      size_t maxBytes, const HttpSetup& setup = {});

// Whether `value` can be sent as a header value: no CR, LF or NUL byte,
// which would end the header line early or cut the value short. Send
// refuses a request with any other value.
bool IsSafeHeaderValue(std::string_view value);

}  // namespace orvane::api
