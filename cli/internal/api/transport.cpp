#include "cli/internal/api/transport.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "cli/internal/api/identity.h"
#include "cli/internal/api/proxy.h"
#include "cli/internal/api/url.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/base/url_passwords.h"

namespace orvane::api {
// Named rather than anonymous: the transfers of ParallelRequests keep these
// types as members.
namespace transfer {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutMs = 30000;
constexpr long kIdleConnectionSeconds = 90;
constexpr const char* kHeadersCutShort = "connection closed before the end of the response headers";

// What went wrong with a request to `url`. No password of a URL shows: the
// request's own is masked wherever the reason quotes it too, any other in
// the reason as the words of a URL.
std::string failureText(std::string_view method, std::string_view url, std::string_view reason) {
  const std::string shownReason = base::MaskUrlPasswords(base::MaskUrlPasswordIn(reason, url));
  return fmt::format("{} {}: {}", method, base::Quote(base::MaskUrlPassword(url)), shownReason);
}

// --- one request without redirects -------------------------------------------

struct Hop {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
};

struct HopResult {
  CURLcode rc = CURLE_OK;
  long status = 0;
  base::Buffer body;
  bool truncated = false;  // stopped reading at the byte limit
  bool headersComplete = false;
  std::string location;    // absolute redirect target, if any
  std::string reason;      // why rc is not OK
  // Kept only for the request log.
  std::vector<std::string> headerLines;  // of the final header block
  std::string bodyStart;
  std::chrono::seconds retryAfter{0};  // from a Retry-After header
};

// The most that an announced length makes us set aside before the bytes
// arrive; longer bodies grow as they come.
constexpr curl_off_t kMaxPresizedBody = curl_off_t{256} << 20;

// A read takes what has arrived, mostly some tens of KiB: a larger buffer
// reads a large body no faster, and only touches more fresh memory.
constexpr long kReceiveBufferBytes = 64 * 1024;

// The body of one hop as it arrives, and the watch over the hop's time: the
// callbacks below share it.
struct BodySink {
  CURL* curl;
  base::Buffer* body;
  size_t limit;
  BodyWatcher* watcher = nullptr;  // takes the body in; dropped unless the status is a success
  size_t errorLimit = kUnlimitedBody;  // the limit for the body of a status of 400 or above
  Clock::time_point started{}, deadline{};
  milliseconds handshakeLimit{0};  // zero: the handshake has no limit of its own
  bool truncated = false;
  bool begun = false;  // the first byte of the body has arrived
  bool headersComplete = false;  // the final response's header block has ended
  bool timedOut = false;         // stopped at the deadline
  const std::function<bool()>* stop = nullptr;  // the caller's wish to give up
  bool stopped = false;                         // given up at the caller's wish
  bool handshakeTimedOut = false;
  std::optional<Clock::time_point> handshakeStarted{};  // TLS set-up of a new connection began
  // Set only while a request log is written: the header lines and the
  // start of the body, copied as they arrive.
  std::vector<std::string>* loggedHeaders = nullptr;
  std::string* loggedBody = nullptr;

  // At the first byte of the body: a body that is no success's goes past
  // the watcher, an error's is kept only up to its own limit, and one
  // buffer is set aside for the whole announced body, so that a large one
  // is not copied as it grows.
  void begin() {
    begun = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) watcher = nullptr;
    if (status >= 400) limit = std::min(limit, errorLimit);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
    const auto expected = static_cast<size_t>(std::min(length, kMaxPresizedBody));
    body->reserve(std::min(expected, limit));
  }

  bool take(const char* data, size_t size) {
    if (loggedBody && loggedBody->size() < kLoggedBodyBytes) {
      loggedBody->append(data, std::min(size, kLoggedBodyBytes - loggedBody->size()));
    }
    return watcher ? watcher->append(*body, data, size) : body->append(data, size);
  }
};

// curl looks at its own time limit only between reads, and a read that
// grows a large buffer can take seconds: the deadline is also checked here,
// before each piece is taken in.
size_t collectBody(char* data, size_t size, size_t count, void* userData) {
  auto* sink = static_cast<BodySink*>(userData);
  if (Clock::now() >= sink->deadline) {
    sink->timedOut = true;
    return 0;  // ends the transfer
  }
  if (!sink->begun) sink->begin();
  size_t len = size * count;
  size_t room = sink->limit - sink->body->size();
  if (len > room) {
    if (!sink->take(data, room)) return 0;
    sink->truncated = true;
    return room;  // a short count ends the transfer
  }
  if (!sink->take(data, len)) return 0;  // out of memory ends the transfer
  return len;
}

// Notes where the response stands: a status line starts a header block, an
// empty line ends it; only the block of a final (not 1xx) status counts.
size_t noteHeaderLine(char* data, size_t size, size_t count, void* userData) {
  auto* sink = static_cast<BodySink*>(userData);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    sink->headersComplete = false;
    if (sink->loggedHeaders) sink->loggedHeaders->clear();
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->headersComplete = status < 100 || status >= 200;
  } else if (sink->loggedHeaders) {
    sink->loggedHeaders->emplace_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
  }
  return size * count;
}

// Called by curl at least once a second, also while it connects: ends the
// hop at the deadline, and a TLS handshake that takes longer than its limit.
int watchTransfer(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<BodySink*>(userData);
  if (sink->stop != nullptr && (*sink->stop)()) {
    sink->stopped = true;
    return 1;
  }
  const auto now = Clock::now();
  if (now >= sink->deadline) {
    sink->timedOut = true;
    return 1;
  }
  if (sink->handshakeStarted && sink->handshakeLimit.count() > 0 && !sink->headersComplete &&
      now - *sink->handshakeStarted >= sink->handshakeLimit) {
    curl_off_t handshakeDone = 0;  // time from the start to the end of the handshake, 0 until then
    curl_easy_getinfo(sink->curl, CURLINFO_APPCONNECT_TIME_T, &handshakeDone);
    if (handshakeDone == 0) {
      sink->handshakeTimedOut = true;
      return 1;
    }
  }
  return 0;
}

// Whether `cert` names a DNS name or an IP address among its subject
// alternative names.
bool hasHostAltName(X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  bool found = false;
  for (int i = 0; names && !found && i < sk_GENERAL_NAME_num(names); ++i) {
    const int type = sk_GENERAL_NAME_value(names, i)->type;
    found = type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

// Refuses a server certificate that names no host in its subject
// alternative names. curl matches the host against those names only when
// there are some, and falls back to the subject's common name otherwise;
// with this check the common name never counts.
int refuseLeafWithoutHostAltName(int preverified, X509_STORE_CTX* store) {
  if (!preverified || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  if (hasHostAltName(X509_STORE_CTX_get_current_cert(store))) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

void matchHostsByAltNamesOnly(SSL_CTX* ctx) {
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), refuseLeafWithoutHostAltName);
}

// curl makes a TLS context for each new connection just before the
// handshake; a reused connection makes none.
CURLcode setUpPlainTls(CURL*, void* sslCtx, void* userData) {
  static_cast<BodySink*>(userData)->handshakeStarted = Clock::now();
  matchHostsByAltNamesOnly(static_cast<SSL_CTX*>(sslCtx));
  return CURLE_OK;
}

CURLcode setUpMutualTls(CURL* curl, void* sslCtx, void* identity) {
  const CURLcode rc = useIdentity(curl, sslCtx, identity);
  if (rc == CURLE_OK) matchHostsByAltNamesOnly(static_cast<SSL_CTX*>(sslCtx));
  return rc;
}

// Why a hop failed, in words that tell what happened.
std::string failureReason(CURLcode rc, const BodySink& sink, const char* errbuf) {
  if (sink.stopped) return "request stopped";
  if (sink.handshakeTimedOut) {
    return fmt::format("TLS handshake timed out after {} milliseconds", sink.handshakeLimit.count());
  }
  if (sink.timedOut) {
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - sink.started);
    return fmt::format("Operation timed out after {} milliseconds with {} bytes received", elapsed.count(),
                       sink.body->size());
  }
  // curl reports response headers beyond its size limit as a lack of memory.
  if (rc == CURLE_OUT_OF_MEMORY && !sink.headersComplete) return "response headers too large";
  return errbuf[0] ? errbuf : curl_easy_strerror(rc);
}

bool hasHeader(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return base::EqualsIgnoringAsciiCase(h.first, name); });
}

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { clear(); }
  void clear() {
    curl_slist_free_all(list);
    list = nullptr;
  }
  void add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

void buildHeaders(const Hop& hop, HeaderList& out) {
  for (const auto& [name, value] : hop.headers) {
    out.add(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
  }
  // Suppress what curl would add on its own.
  out.add("Accept:");
  out.add("Expect:");
  if (!hasHeader(hop.headers, "Content-Type")) out.add("Content-Type:");
}

void setMethodAndBody(CURL* h, const Hop& hop) {
  const char* body = hop.body ? hop.body->data() : "";
  curl_off_t size = hop.body ? static_cast<curl_off_t>(hop.body->size()) : 0;
  if (hop.method == "GET" && !hop.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD" && !hop.body) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    if (hop.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    }
  }
}

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isSensitiveHeader(std::string_view name) {
  for (std::string_view s : {"authorization", "www-authenticate", "cookie", "cookie2"}) {
    if (base::EqualsIgnoringAsciiCase(name, s)) return true;
  }
  return false;
}

// Whether `host` is `parent` or one of its subdomains (both lower case).
bool isDomainOrSubdomain(std::string_view host, std::string_view parent) {
  if (host == parent) return true;
  if (host.find_first_of(":%") != std::string_view::npos) return false;  // IPv6 literal
  return host.size() > parent.size() && host.substr(host.size() - parent.size()) == parent &&
         host[host.size() - parent.size() - 1] == '.';
}

// The request that follows a redirect response.
Hop redirected(const Hop& hop, long status, std::string location, bool stripSensitive) {
  Hop next{hop.method, std::move(location), {}, hop.body};
  bool toGet = status != 307 && status != 308 && hop.method != "GET" && hop.method != "HEAD";
  if (toGet) next.method = "GET";
  bool keepBody = status == 307 || status == 308;
  if (!keepBody) next.body.reset();
  for (const Header& h : hop.headers) {
    if (!keepBody && base::EqualsIgnoringAsciiCase(h.first, "Content-Type")) continue;
    if (stripSensitive && isSensitiveHeader(h.first)) continue;
    next.headers.push_back(h);
  }
  return next;
}

// The first header whose value would break the request apart: a CR or LF
// starts a new header line on the wire, a NUL cuts the value short.
const Header* unsafeHeader(const std::vector<Header>& headers) {
  for (const Header& h : headers) {
    if (!IsSafeHeaderValue(h.second)) return &h;
  }
  return nullptr;
}

// Writes one hop to the request log.
void logHop(RequestLog& log, const Hop& hop, const HopResult& r, bool failed, Clock::duration elapsed) {
  LoggedExchange exchange{hop.method, hop.url, hop.headers};
  if (hop.body) {
    exchange.requestBody = *hop.body;
    exchange.hasRequestBody = true;
  }
  const bool answered = r.headersComplete && r.status != 0;
  if (answered) {
    exchange.status = r.status;
    exchange.responseHeaders = r.headerLines;
    exchange.responseBodyStart = r.bodyStart;
    exchange.responseBodySize = r.body.size();
  }
  if (failed) {
    exchange.failure = r.reason;
  } else if (!answered) {
    exchange.failure = kHeadersCutShort;
  }
  exchange.elapsed = std::chrono::duration_cast<milliseconds>(elapsed);
  log.write(FormatExchange(exchange));
}

bool validMethod(std::string_view method) {
  static constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
  return std::all_of(method.begin(), method.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kTokenPunct.find(c) != std::string_view::npos;
  });
}

// One request from its first hop to its final response: the checks
// before each hop, and whether an answer ends the request or leads on to
// a redirect target.
struct RequestRun {
  std::string method;
  Hop hop;
  base::Result<ParsedUrl> first;
  Clock::time_point started, deadline;
  milliseconds timeout;
  bool stripSensitive = false;
  int redirects = 0;

  RequestRun(const HttpRequest& request, milliseconds limit)
      : method(request.method.empty() ? "GET" : request.method),
        hop{method, request.url, request.headers, request.body},
        first(parseUrl(request.url)),
        started(Clock::now()),
        deadline(started + limit),
        timeout(limit) {}

  base::Error fail(const std::string& url, std::string_view reason) const {
    return base::Error(failureText(method, url, reason));
  }

  // Why the request cannot be sent at all.
  std::optional<base::Error> refusal() const {
    // Named, never shown: the value may be a credential.
    if (const Header* bad = unsafeHeader(hop.headers)) {
      return fail(hop.url, fmt::format("header {} contains a CR, LF or NUL byte", base::Quote(bad->first)));
    }
    return std::nullopt;
  }

  // The URL of the next hop, once it passes the checks.
  base::Result<std::string> nextUrl() const {
    std::string scheme = schemeOf(hop.url);
    if (!isHttpScheme(scheme)) return fail(hop.url, fmt::format("unsupported protocol scheme {}", base::Quote(scheme)));
    if (auto st = CheckRequest(method, hop.url); !st) return fail(hop.url, st.error().text());
    auto url = parseUrl(hop.url);
    if (!url) return fail(hop.url, url.error().text());
    auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return fail(hop.url, fmt::format("time limit of {} ms exceeded", timeout.count()));
    return std::move(url->text);
  }

  // The request's result after hop `r`, or nothing when a redirect is to
  // be followed (the hop then names its target).
  std::optional<base::Result<HttpResponse>> settle(HopResult& r) {
    bool failed = r.rc != CURLE_OK && !r.truncated;
    // Until the header block has ended there is no response, only a
    // failed request, whatever the status line said.
    if (!r.headersComplete || r.status == 0) {
      return fail(hop.url, failed ? r.reason : kHeadersCutShort);
    }
    if (failed || !isFollowedRedirect(r.status) || r.location.empty()) {
      HttpResponse response{r.status, std::move(r.body), std::nullopt, r.retryAfter};
      if (failed) response.bodyError = fail(hop.url, "reading body: " + r.reason);
      return response;
    }
    if (redirects == kMaxRedirects) return fail(r.location, fmt::format("stopped after {} redirects", kMaxRedirects));
    ++redirects;
    const std::string scheme = schemeOf(hop.url);
    auto next = parseUrl(r.location);
    if (!first || !next || !isDomainOrSubdomain(next->host, first->host)) stripSensitive = true;
    // Credentials never leave an encrypted connection for a clear one.
    if (scheme == "https" && schemeOf(r.location) != "https") stripSensitive = true;
    hop = redirected(hop, r.status, std::move(r.location), stripSensitive);
    return std::nullopt;
  }
};

}  // namespace transfer

using namespace transfer;

// --- the transport -------------------------------------------------------------

struct Transport::Impl {
  CURL* curl = nullptr;
  // The connections kept for reuse, shared by single requests and those
  // sent many at once.
  CURLSH* connections = nullptr;
  milliseconds timeout;
  milliseconds handshakeTimeout{0};        // plain transport only
  std::optional<ClientIdentity> identity;  // mutual TLS when set
  char errbuf[CURL_ERROR_SIZE] = {};

  explicit Impl(milliseconds t) : timeout(t) {
    ensureCurlInit();
    curl = curl_easy_init();
    connections = curl_share_init();
    if (connections) curl_share_setopt(connections, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  Impl(milliseconds t, ClientIdentity id) : Impl(t) { identity = std::move(id); }
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
    if (connections) curl_share_cleanup(connections);
  }

  // Returns the proxy that the hop goes through, "" for none.
  std::string setConnection(CURL* h, const Hop& hop, BodySink& sink) {
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // System roots from the hashed certificate directory, looked up lazily;
    // loading the whole bundle file would cost tens of milliseconds a run.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // NO_PROXY is applied below, not by curl
    if (identity) {
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, setUpMutualTls);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &*identity);
      return "";
    }
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    sink.handshakeLimit = handshakeTimeout;
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, setUpPlainTls);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &sink);
    std::string proxy = ProxyFromEnvironment(hop.url);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    return proxy;
  }

  // Sets `h` up for one hop to `url`; `sink`, `headers` and `reasonBuffer` must
  // outlive the transfer. Returns the proxy that the hop goes through.
  std::string prepare(CURL* h, const Hop& hop, const std::string& url, BodySink& sink, HeaderList& headers,
                      char* reasonBuffer) {
    const auto remaining = std::chrono::duration_cast<milliseconds>(sink.deadline - Clock::now());
    buildHeaders(hop, headers);
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_SHARE, connections);
    reasonBuffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, reasonBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long>(1, remaining.count())));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, noteHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is no response
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watchTransfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    std::string proxy = setConnection(h, hop, sink);
    setMethodAndBody(h, hop);
    return proxy;
  }

  // What a finished hop on `h` brought: status, redirect target, the
  // reason of a failure.
  static void collect(CURL* h, CURLcode rc, const BodySink& sink, const char* reasonText, const std::string& proxy,
                      HopResult& result) {
    if (sink.watcher) sink.watcher->end();
    result.rc = rc;
    result.truncated = sink.truncated;
    result.headersComplete = sink.headersComplete;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(h, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0) {
      result.retryAfter = std::chrono::seconds(retryAfter);
    }
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      result.location = location;
    }
    // curl quotes a proxy that it cannot use as it was given, in whatever
    // form: its password is masked here, where its exact text is known.
    if (result.rc != CURLE_OK) {
      result.reason = base::MaskUrlPasswordIn(failureReason(result.rc, sink, reasonText), proxy);
    }
  }

  HopResult perform(const Hop& hop, const std::string& url, const RequestRun& run, size_t maxBodyBytes,
                    const HttpRequest& request) {
    HopResult result;
    BodySink sink{curl, &result.body, maxBodyBytes, request.watcher, request.errorBodyBytes};
    sink.stop = request.stop;
    sink.started = run.started;
    sink.deadline = run.deadline;
    if (request.log != nullptr) {
      sink.loggedHeaders = &result.headerLines;
      sink.loggedBody = &result.bodyStart;
    }
    HeaderList headers;
    const std::string proxy = prepare(curl, hop, url, sink, headers, errbuf);
    collect(curl, curl_easy_perform(curl), sink, errbuf, proxy, result);
    curl_easy_reset(curl);  // drop pointers into this call's locals
    return result;
  }

  base::Result<HttpResponse> send(const HttpRequest& request, size_t maxBodyBytes) {
    RequestRun run(request, timeout);
    if (!curl) return run.fail(run.hop.url, "cannot create an HTTP handle");
    if (auto refused = run.refusal()) return *refused;
    for (;;) {
      auto url = run.nextUrl();
      if (!url) return url.error();
      const auto hopStarted = Clock::now();
      HopResult r = perform(run.hop, *url, run, maxBodyBytes, request);
      if (request.log) logHop(*request.log, run.hop, r, r.rc != CURLE_OK && !r.truncated, Clock::now() - hopStarted);
      if (auto done = run.settle(r)) return std::move(*done);
    }
  }
};

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transport::~Transport() = default;

std::shared_ptr<Transport> Transport::NewPlain(milliseconds timeout, milliseconds handshakeTimeout) {
  auto impl = std::make_unique<Impl>(timeout);
  impl->handshakeTimeout = handshakeTimeout;
  return std::shared_ptr<Transport>(new Transport(std::move(impl)));
}

base::Result<std::shared_ptr<Transport>> Transport::NewMutualTls(const std::string& certFile,
                                                                 const std::string& keyFile,
                                                                 const std::string& caFile,
                                                                 milliseconds timeout) {
  auto identity = loadIdentity(certFile, keyFile, caFile);
  if (!identity) return identity.error();
  return std::shared_ptr<Transport>(new Transport(std::make_unique<Impl>(timeout, std::move(*identity))));
}

base::Result<HttpResponse> Transport::Send(const HttpRequest& request, size_t maxBodyBytes) {
  return impl_->send(request, maxBodyBytes);
}

// --- many requests at once ---------------------------------------------------

namespace transfer {

// One request in flight: its own handle, and what its current hop writes to.
struct Transfer {
  CURL* handle = nullptr;
  HttpRequest request;
  RequestRun run;
  size_t tag = 0;
  HopResult result;
  BodySink sink{nullptr, nullptr, kUnlimitedBody};
  HeaderList headers;
  std::string url, proxy;
  char errbuf[CURL_ERROR_SIZE] = {};
  Clock::time_point hopStarted{};

  Transfer(CURL* h, const HttpRequest& r, milliseconds timeout, size_t t)
      : handle(h), request(r), run(request, timeout), tag(t) {}
};

}  // namespace transfer

struct ParallelRequests::State {
  std::shared_ptr<Transport> transport;
  CURLM* multi = nullptr;
  std::vector<CURL*> spareHandles;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> inFlight;
  size_t running = 0;
  std::vector<Finished> finished;

  Transport::Impl& impl() const { return *transport->impl_; }

  CURL* takeHandle() {
    if (spareHandles.empty()) return curl_easy_init();
    CURL* h = spareHandles.back();
    spareHandles.pop_back();
    return h;
  }

  void end(std::unique_ptr<Transfer> transfer, base::Result<HttpResponse> response) {
    finished.push_back(Finished{transfer->tag, std::move(response)});
    if (transfer->handle) {
      curl_easy_reset(transfer->handle);
      spareHandles.push_back(transfer->handle);
    }
  }

  // Starts the transfer's next hop, or ends it when the hop cannot be sent.
  void launch(std::unique_ptr<Transfer> transfer) {
    auto url = transfer->run.nextUrl();
    if (!url) return end(std::move(transfer), url.error());
    Transfer& t = *transfer;
    t.url = std::move(*url);
    t.result = HopResult{};
    t.headers.clear();
    t.sink = BodySink{t.handle, &t.result.body, kUnlimitedBody, nullptr, t.request.errorBodyBytes};
    t.sink.stop = t.request.stop;
    t.sink.started = t.run.started;
    t.sink.deadline = t.run.deadline;
    if (t.request.log != nullptr) {
      t.sink.loggedHeaders = &t.result.headerLines;
      t.sink.loggedBody = &t.result.bodyStart;
    }
    t.hopStarted = Clock::now();
    t.proxy = impl().prepare(t.handle, t.run.hop, t.url, t.sink, t.headers, t.errbuf);
    // Over TLS, where HTTP/2 may be agreed, new transfers wait for a
    // connection that may carry several at once rather than opening one
    // of their own.
    if (schemeOf(t.url) == "https") curl_easy_setopt(t.handle, CURLOPT_PIPEWAIT, 1L);
    curl_multi_add_handle(multi, t.handle);
    ++running;
    inFlight.emplace(t.handle, std::move(transfer));
  }

  void done(CURL* h, CURLcode rc) {
    auto found = inFlight.find(h);
    if (found == inFlight.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    inFlight.erase(found);
    curl_multi_remove_handle(multi, h);
    --running;
    Transport::Impl::collect(h, rc, transfer->sink, transfer->errbuf, transfer->proxy, transfer->result);
    if (const HttpRequest& request = transfer->request; request.log) {
      const HopResult& r = transfer->result;
      logHop(*request.log, transfer->run.hop, r, r.rc != CURLE_OK && !r.truncated, Clock::now() - transfer->hopStarted);
    }
    if (auto result = transfer->run.settle(transfer->result)) return end(std::move(transfer), std::move(*result));
    launch(std::move(transfer));
  }

  void readEnded() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) done(msg->easy_handle, msg->data.result);
    }
  }
};

ParallelRequests::ParallelRequests(std::shared_ptr<Transport> transport, size_t parallel)
    : state_(std::make_unique<State>()) {
  ensureCurlInit();
  state_->transport = std::move(transport);
  state_->multi = curl_multi_init();
  const long connections = static_cast<long>(std::max<size_t>(1, parallel));
  curl_multi_setopt(state_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
  curl_multi_setopt(state_->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
  curl_multi_setopt(state_->multi, CURLMOPT_MAXCONNECTS, connections);
  curl_multi_setopt(state_->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
}

ParallelRequests::~ParallelRequests() {
  // Transfers still running are abandoned.
  for (auto& [handle, transfer] : state_->inFlight) {
    curl_multi_remove_handle(state_->multi, handle);
    curl_easy_cleanup(handle);
  }
  state_->inFlight.clear();
  curl_multi_cleanup(state_->multi);
  for (CURL* h : state_->spareHandles) curl_easy_cleanup(h);
}

void ParallelRequests::start(const HttpRequest& request, size_t tag) {
  CURL* handle = state_->takeHandle();
  auto transfer = std::make_unique<Transfer>(handle, request, state_->impl().timeout, tag);
  transfer->request.watcher = nullptr;
  if (!handle) {
    base::Error error = transfer->run.fail(request.url, "cannot create an HTTP handle");
    return state_->end(std::move(transfer), std::move(error));
  }
  if (auto refused = transfer->run.refusal()) return state_->end(std::move(transfer), std::move(*refused));
  state_->launch(std::move(transfer));
}

size_t ParallelRequests::running() const { return state_->running + state_->finished.size(); }

std::vector<ParallelRequests::Finished> ParallelRequests::poll(milliseconds wait) {
  int active = 0;
  curl_multi_perform(state_->multi, &active);
  state_->readEnded();
  if (state_->finished.empty() && state_->running > 0) {
    curl_multi_poll(state_->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(state_->multi, &active);
    state_->readEnded();
  }
  return std::exchange(state_->finished, {});
}

std::shared_ptr<Transport> DefaultTransport() {
  // Made once and never destroyed: its connections stay usable until the
  // process ends, and no curl clean-up runs after OpenSSL's own at exit.
  static const auto* transport = new std::shared_ptr<Transport>(Transport::NewPlain(kServiceTimeout));
  return *transport;
}

base::Status CheckRequest(std::string_view method, std::string_view url) {
  if (!validMethod(method)) return base::Error(fmt::format("invalid method {}", base::Quote(method)));
  if (!isHttpScheme(schemeOf(url))) return base::Ok();
  if (auto parsed = parseUrl(url); !parsed) {
    return base::Error(fmt::format("parse {}: {}", base::Quote(base::MaskUrlPassword(url)), parsed.error().text()));
  }
  return base::Ok();
}

base::Result<std::string> FetchPrefix(const std::string& url, milliseconds timeout, size_t maxBytes,
                                      const HttpSetup& setup) {
  HttpRequest request{"GET", url, {}, std::nullopt, nullptr};
  request.log = setup.log.get();
  if (!setup.userAgent.empty()) request.headers.emplace_back("User-Agent", setup.userAgent);
  auto response = Transport::NewPlain(timeout)->Send(request, maxBytes);
  if (!response) return response.error();
  if (response->bodyError) return *response->bodyError;
  return std::string(response->body.view());
}

bool IsSafeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace orvane::api
