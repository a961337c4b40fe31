#include "cli/internal/api/transport.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/internal/base/files.h"
#include "cli/internal/base/quote.h"

namespace orvane::api {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutMs = 30000;
constexpr long kIdleConnectionSeconds = 90;

// --- small text helpers -------------------------------------------------

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string envFirst(const char* upper, const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

std::string failureText(std::string_view method, std::string_view url, std::string_view reason) {
  return fmt::format("{} {}: {}", method, base::Quote(url), reason);
}

// --- URLs ------------------------------------------------------------------

void ensureCurlInit() {
  // Lazily, on the first transport; the program has one thread.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// The scheme in lower case: the text before the first ":" when it has the
// form of a scheme, else "".
std::string schemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string_view s = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return "";
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  return lower(s);
}

bool isHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
};

struct ParsedUrl {
  std::string text;  // as sent: blanks and non-ASCII bytes percent-encoded
  std::string host;  // lower case, IPv6 without brackets
};

std::string urlPart(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return "";
  std::string out(value);
  curl_free(value);
  return out;
}

// Parses an absolute URL; the error is curl's reason.
base::Result<ParsedUrl> parseUrl(std::string_view url) {
  ensureCurlInit();
  CurlUrl u;
  if (!u.h) return base::Error("out of memory");
  std::string text(url);
  // Paths go out as the caller built them: "." and ".." segments are not
  // resolved away.
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_PATH_AS_IS;
  if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), flags); rc != CURLUE_OK) {
    return base::Error(curl_url_strerror(rc));
  }
  ParsedUrl parsed{urlPart(u.h, CURLUPART_URL), lower(urlPart(u.h, CURLUPART_HOST))};
  std::string& host = parsed.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return parsed;
}

// --- proxy selection ---------------------------------------------------

struct IpAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<IpAddress> parseIp(std::string_view text) {
  std::string s(text);
  if (size_t zone = s.find('%'); zone != std::string::npos) s.resize(zone);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

// An IPv4-mapped IPv6 address as its IPv4 form; others unchanged.
IpAddress unmapped(IpAddress ip) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.family == AF_INET6 && std::memcmp(ip.bytes.data(), kMapped, 12) == 0) {
    IpAddress v4;
    v4.family = AF_INET;
    std::copy_n(ip.bytes.begin() + 12, 4, v4.bytes.begin());
    return v4;
  }
  return ip;
}

bool prefixMatches(const IpAddress& net, int bits, const IpAddress& ip) {
  if (net.family != ip.family || bits < 0 || static_cast<size_t>(bits) > net.size() * 8) return false;
  size_t whole = static_cast<size_t>(bits) / 8;
  if (std::memcmp(net.bytes.data(), ip.bytes.data(), whole) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (net.bytes[whole] & mask) == (ip.bytes[whole] & mask);
}

bool cidrMatches(std::string_view entry, std::string_view host) {
  size_t slash = entry.find('/');
  auto net = parseIp(entry.substr(0, slash));
  auto ip = parseIp(host);
  if (!net || !ip) return false;
  std::string bitsText(entry.substr(slash + 1));
  char* end = nullptr;
  long bits = std::strtol(bitsText.c_str(), &end, 10);
  if (bitsText.empty() || *end != '\0') return false;
  return prefixMatches(unmapped(*net), static_cast<int>(bits), unmapped(*ip));
}

// "host:port" -> "host", "[v6]:port" and "[v6]" -> "v6"; a bare IPv6
// literal (several colons) stays whole.
std::string_view withoutPort(std::string_view entry) {
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    return close == std::string_view::npos ? entry : entry.substr(1, close - 1);
  }
  size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    return entry.substr(0, colon);
  }
  return entry;
}

bool entryMatches(std::string_view entry, std::string_view host) {
  if (entry.find('/') != std::string_view::npos) return cidrMatches(entry, host);
  entry = withoutPort(entry);
  if (entry.empty()) return false;
  if (auto entryIp = parseIp(entry)) {
    auto hostIp = parseIp(host);
    return hostIp && unmapped(*hostIp).family == unmapped(*entryIp).family &&
           prefixMatches(unmapped(*entryIp), static_cast<int>(unmapped(*entryIp).size() * 8),
                         unmapped(*hostIp));
  }
  if (entry.front() == '*') entry.remove_prefix(1);
  if (entry.empty()) return false;
  bool subdomainsOnly = entry.front() == '.';
  std::string suffix = subdomainsOnly ? std::string(entry) : "." + std::string(entry);
  if (!subdomainsOnly && host == entry) return true;
  return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix;
}

// --- PEM files ---------------------------------------------------------------

struct PemBlock {
  std::string label;
  std::string text;  // from "-----BEGIN" to the end line, plus a line break
};

std::vector<PemBlock> splitPem(std::string_view s) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  std::vector<PemBlock> blocks;
  size_t pos = 0;
  while ((pos = s.find(kBegin, pos)) != std::string_view::npos) {
    size_t labelStart = pos + kBegin.size();
    size_t labelEnd = s.find(kDashes, labelStart);
    if (labelEnd == std::string_view::npos) break;
    std::string_view label = s.substr(labelStart, labelEnd - labelStart);
    if (label.find('\n') != std::string_view::npos) {
      pos = labelStart;
      continue;
    }
    std::string endLine = fmt::format("-----END {}-----", label);
    size_t end = s.find(endLine, labelEnd + kDashes.size());
    if (end == std::string_view::npos) {
      pos = labelEnd;
      continue;
    }
    size_t stop = end + endLine.size();
    blocks.push_back({std::string(label), std::string(s.substr(pos, stop - pos)) + "\n"});
    pos = stop;
  }
  return blocks;
}

std::string opensslReason(const char* fallback) {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason ? reason : fallback;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Never asks for a pass phrase: an encrypted key simply fails to load.
int refusePassphrase(char*, int, int, void*) { return -1; }

X509Ptr parseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio, nullptr, refusePassphrase, nullptr) : nullptr);
  BIO_free(bio);
  return cert;
}

PkeyPtr parseKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio, nullptr, refusePassphrase, nullptr) : nullptr);
  BIO_free(bio);
  return key;
}

bool isPrivateKeyLabel(const std::string& label) {
  static constexpr std::string_view kSuffix = " PRIVATE KEY";
  return label == "PRIVATE KEY" ||
         (label.size() > kSuffix.size() && label.compare(label.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}

struct ClientIdentity {
  std::string chainPem;  // the certificate blocks, leaf first
  std::string keyPem;    // the first private-key block
  std::string caFile;    // read when the first TLS connection is set up
  std::optional<std::vector<X509Ptr>> extraCas;
};

base::Result<std::string> loadChain(const std::string& certFile, X509Ptr& leaf) {
  auto text = base::ReadFile(certFile);
  if (!text) return text.error();
  std::string chain;
  for (const PemBlock& block : splitPem(*text)) {
    if (block.label == "CERTIFICATE") chain += block.text;
  }
  if (chain.empty()) return base::Error(fmt::format("no certificate found in {}", certFile));
  leaf = parseCert(chain);
  if (!leaf) return base::Error("parsing certificate: " + opensslReason("malformed certificate"));
  return chain;
}

base::Result<std::string> loadKey(const std::string& keyFile, PkeyPtr& key) {
  auto text = base::ReadFile(keyFile);
  if (!text) return text.error();
  for (const PemBlock& block : splitPem(*text)) {
    if (!isPrivateKeyLabel(block.label)) continue;
    key = parseKey(block.text);
    if (!key) return base::Error("parsing private key: " + opensslReason("malformed key"));
    return block.text;
  }
  return base::Error(fmt::format("no private key found in {}", keyFile));
}

// Every certificate of the CA file that parses; an unreadable file gives
// none, and so does anything but a regular file (a FIFO would never end).
std::vector<X509Ptr> loadExtraCas(const std::string& caFile) {
  std::vector<X509Ptr> cas;
  struct stat info {};
  if (caFile.empty() || ::stat(caFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return cas;
  auto text = base::ReadFile(caFile);
  if (!text) return cas;
  for (const PemBlock& block : splitPem(*text)) {
    if (block.label != "CERTIFICATE") continue;
    if (X509Ptr cert = parseCert(block.text)) cas.push_back(std::move(cert));
  }
  ERR_clear_error();
  return cas;
}

base::Result<ClientIdentity> loadIdentity(const std::string& certFile, const std::string& keyFile,
                                          const std::string& caFile) {
  ClientIdentity id;
  X509Ptr leaf;
  PkeyPtr key;
  auto chain = loadChain(certFile, leaf);
  if (!chain) return chain.error();
  auto keyPem = loadKey(keyFile, key);
  if (!keyPem) return keyPem.error();
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    return base::Error("private key does not match certificate: " + opensslReason("key values mismatch"));
  }
  id.chainPem = std::move(*chain);
  id.keyPem = std::move(*keyPem);
  id.caFile = caFile;
  return id;
}

// Adds the CA file's certificates to the store curl verifies with; curl
// loads the system's roots into the same store. The file is read here, on
// the first TLS connection, and only once: a run against an http:// server
// never reads it, however large it is.
CURLcode addExtraCas(CURL*, void* sslCtx, void* userData) {
  auto* id = static_cast<ClientIdentity*>(userData);
  if (!id->extraCas) id->extraCas = loadExtraCas(id->caFile);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  for (const X509Ptr& ca : *id->extraCas) X509_STORE_add_cert(store, ca.get());
  ERR_clear_error();  // a duplicate certificate is not a problem
  return CURLE_OK;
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
};

// The most that an announced length makes us set aside before the bytes
// arrive; longer bodies grow as they come.
constexpr curl_off_t kMaxPresizedBody = curl_off_t{256} << 20;

// Large bodies arrive in fewer, larger reads.
constexpr long kReceiveBufferBytes = 512 * 1024;

// The body of one hop as it arrives, and the watch over the hop's time: the
// callbacks below share it.
struct BodySink {
  CURL* curl;
  base::Buffer* body;
  size_t limit;
  Clock::time_point started{}, deadline{};
  milliseconds handshakeLimit{0};  // zero: the handshake has no limit of its own
  bool truncated = false;
  bool sized = false;
  bool headersComplete = false;  // the final response's header block has ended
  bool timedOut = false;         // stopped at the deadline
  bool handshakeTimedOut = false;
  std::optional<Clock::time_point> handshakeStarted{};  // TLS set-up of a new connection began

  // Sets one buffer aside for the whole announced body, so that a large one
  // is not copied as it grows.
  void presize() {
    sized = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
    const auto expected = static_cast<size_t>(std::min(length, kMaxPresizedBody));
    body->reserve(std::min(expected, limit));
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
  if (!sink->sized) sink->presize();
  size_t len = size * count;
  size_t room = sink->limit - sink->body->size();
  if (len > room) {
    if (!sink->body->append(data, room)) return 0;
    sink->truncated = true;
    return room;  // a short count ends the transfer
  }
  if (!sink->body->append(data, len)) return 0;  // out of memory ends the transfer
  return len;
}

// Notes where the response stands: a status line starts a header block, an
// empty line ends it; only the block of a final (not 1xx) status counts.
size_t noteHeaderLine(char* data, size_t size, size_t count, void* userData) {
  auto* sink = static_cast<BodySink*>(userData);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    sink->headersComplete = false;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->headersComplete = status < 100 || status >= 200;
  }
  return size * count;
}

// Called by curl at least once a second, also while it connects: ends the
// hop at the deadline, and a TLS handshake that takes longer than its limit.
int watchTransfer(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<BodySink*>(userData);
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

// curl makes a TLS context for each new connection just before the
// handshake; a reused connection makes none.
CURLcode noteHandshakeStart(CURL*, void*, void* userData) {
  static_cast<BodySink*>(userData)->handshakeStarted = Clock::now();
  return CURLE_OK;
}

// Why a hop failed, in words that tell what happened.
std::string failureReason(CURLcode rc, const BodySink& sink, const char* errbuf) {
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
                     [&](const Header& h) { return equalsIgnoreCase(h.first, name); });
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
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
    if (equalsIgnoreCase(name, s)) return true;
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
    if (!keepBody && equalsIgnoreCase(h.first, "Content-Type")) continue;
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

bool validMethod(std::string_view method) {
  static constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
  return std::all_of(method.begin(), method.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kTokenPunct.find(c) != std::string_view::npos;
  });
}

}  // namespace

// --- the transport -------------------------------------------------------------

struct Transport::Impl {
  CURL* curl = nullptr;
  milliseconds timeout;
  milliseconds handshakeTimeout{0};        // plain transport only
  std::optional<ClientIdentity> identity;  // mutual TLS when set
  char errbuf[CURL_ERROR_SIZE] = {};

  Impl(milliseconds t, std::optional<ClientIdentity> id) : timeout(t), identity(std::move(id)) {
    ensureCurlInit();
    curl = curl_easy_init();
  }
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  void setConnection(const Hop& hop, BodySink& sink) {
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // System roots from the hashed certificate directory, looked up lazily;
    // loading the whole bundle file would cost tens of milliseconds a run.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");  // NO_PROXY is applied below, not by curl
    if (identity) {
      curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      setClientCertificate();
      return;
    }
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    sink.handshakeLimit = handshakeTimeout;
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, noteHandshakeStart);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &sink);
    curl_easy_setopt(curl, CURLOPT_PROXY, ProxyFromEnvironment(hop.url).c_str());
  }

  void setClientCertificate() {
    curl_blob cert{identity->chainPem.data(), identity->chainPem.size(), CURL_BLOB_NOCOPY};
    curl_blob key{identity->keyPem.data(), identity->keyPem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
    if (!identity->caFile.empty()) {
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addExtraCas);
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &*identity);
    }
  }

  HopResult perform(const Hop& hop, const std::string& url, Clock::time_point started,
                    Clock::time_point deadline, size_t maxBodyBytes) {
    HopResult result;
    BodySink sink{curl, &result.body, maxBodyBytes};
    sink.started = started;
    sink.deadline = deadline;
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    HeaderList headers;
    buildHeaders(hop, headers);

    curl_easy_reset(curl);  // keeps the connection cache
    errbuf[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long>(1, remaining.count())));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, noteHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is no response
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watchTransfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    setConnection(hop, sink);
    setMethodAndBody(curl, hop);

    result.rc = curl_easy_perform(curl);
    result.truncated = sink.truncated;
    result.headersComplete = sink.headersComplete;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      result.location = location;
    }
    if (result.rc != CURLE_OK) result.reason = failureReason(result.rc, sink, errbuf);
    curl_easy_reset(curl);  // drop pointers into this call's locals
    return result;
  }

  base::Result<HttpResponse> send(const HttpRequest& request, size_t maxBodyBytes) {
    const std::string method = request.method.empty() ? "GET" : request.method;
    Hop hop{method, request.url, request.headers, request.body};
    auto first = parseUrl(request.url);
    auto fail = [&](const std::string& url, std::string_view reason) {
      return base::Error(failureText(method, url, reason));
    };
    if (!curl) return fail(hop.url, "cannot create an HTTP handle");
    // Named, never shown: the value may be a credential.
    if (const Header* bad = unsafeHeader(hop.headers)) {
      return fail(hop.url, fmt::format("header {} contains a CR, LF or NUL byte", base::Quote(bad->first)));
    }
    const auto started = Clock::now();
    const auto deadline = started + timeout;
    bool stripSensitive = false;
    for (int redirects = 0;; ++redirects) {
      std::string scheme = schemeOf(hop.url);
      if (!isHttpScheme(scheme)) return fail(hop.url, fmt::format("unsupported protocol scheme {}", base::Quote(scheme)));
      if (auto st = CheckRequest(method, hop.url); !st) return fail(hop.url, st.error().text());
      auto url = parseUrl(hop.url);
      if (!url) return fail(hop.url, url.error().text());
      auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (remaining.count() <= 0) return fail(hop.url, fmt::format("time limit of {} ms exceeded", timeout.count()));

      HopResult r = perform(hop, url->text, started, deadline, maxBodyBytes);
      bool failed = r.rc != CURLE_OK && !r.truncated;
      // Until the header block has ended there is no response, only a
      // failed request, whatever the status line said.
      if (!r.headersComplete || r.status == 0) {
        return fail(hop.url, failed ? r.reason : "connection closed before the end of the response headers");
      }
      if (failed || !isFollowedRedirect(r.status) || r.location.empty()) {
        HttpResponse response{r.status, std::move(r.body), std::nullopt};
        if (failed) response.bodyError = fail(hop.url, "reading body: " + r.reason);
        return response;
      }
      if (redirects == kMaxRedirects) return fail(r.location, fmt::format("stopped after {} redirects", kMaxRedirects));
      auto next = parseUrl(r.location);
      if (!first || !next || !isDomainOrSubdomain(next->host, first->host)) stripSensitive = true;
      // Credentials never leave an encrypted connection for a clear one.
      if (scheme == "https" && schemeOf(r.location) != "https") stripSensitive = true;
      hop = redirected(hop, r.status, std::move(r.location), stripSensitive);
    }
  }
};

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transport::~Transport() = default;

std::shared_ptr<Transport> Transport::NewPlain(milliseconds timeout, milliseconds handshakeTimeout) {
  auto impl = std::make_unique<Impl>(timeout, std::nullopt);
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
    return base::Error(fmt::format("parse {}: {}", base::Quote(url), parsed.error().text()));
  }
  return base::Ok();
}

base::Result<std::string> FetchPrefix(const std::string& url, milliseconds timeout, size_t maxBytes) {
  auto response = Transport::NewPlain(timeout)->Send(HttpRequest{"GET", url, {}, std::nullopt}, maxBytes);
  if (!response) return response.error();
  if (response->bodyError) return *response->bodyError;
  return std::string(response->body.view());
}

bool IsSafeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (equalsIgnoreCase(host, "localhost")) return true;
  auto ip = parseIp(host);
  if (!ip) return false;
  IpAddress addr = unmapped(*ip);
  if (addr.family == AF_INET) return addr.bytes[0] == 127;
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(addr.bytes.data(), kLoopback6, 16) == 0;
}

bool NoProxyMatches(std::string_view noProxy, std::string_view host) {
  std::string h = lower(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::string list = lower(noProxy);
  std::string_view rest = list;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = trimBlanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entryMatches(entry, h)) return true;
  }
  return false;
}

std::string ProxyFromEnvironment(std::string_view url) {
  std::string scheme = schemeOf(url);
  if (!isHttpScheme(scheme)) return "";
  auto parsed = parseUrl(url);
  if (!parsed || IsLoopbackHost(parsed->host)) return "";
  std::string proxy = scheme == "https" ? envFirst("HTTPS_PROXY", "https_proxy")
                                        : envFirst("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || NoProxyMatches(envFirst("NO_PROXY", "no_proxy"), parsed->host)) return "";
  return proxy;
}

}  // namespace orvane::api
