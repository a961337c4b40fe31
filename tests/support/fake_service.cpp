/*
 * An HTTP or HTTPS server inside the test process that answers from scripted routes and keeps a
 * log of what it was sent. httplib hands requests to handle(), which describes and logs them,
 * picks a reply, waits out its delay and sends it. That happens on the server's threads, so
 * routes, log, ALPN offers and the stopping flag are guarded by one mutex, and changed_ wakes
 * whoever waits for a request or for the stop. The functions at the end make the config files,
 * tokens and fake commands that tests set up.
 */
#include "support/fake_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "support/fatal.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvane::testing {
namespace {

void freeAlpnOffer(void*, void* offer, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(offer);
}

// Slot on each TLS connection holding the ALPN protocols its client offered.
int alpnSlot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeAlpnOffer);
  return slot;
}

std::string alpnOfferOf(const SSL* ssl) {
  auto* offer = static_cast<std::string*>(SSL_get_ex_data(ssl, alpnSlot()));
  return offer ? *offer : std::string();
}

// The ALPN wire format (length-prefixed names) as "h2,http/1.1".
std::string joinProtocols(const unsigned char* in, unsigned int length) {
  std::string joined;
  // For 02 h2 08 http/1.1, twelve bytes, the loop reads size 2 at 0, moves to 3, reads size 8
  // there and ends at 12. A size that runs past the end stops it with the names found so far.
  for (unsigned int at = 0; at < length;) {
    unsigned int size = in[at++];
    if (at + size > length) break;
    if (!joined.empty()) joined += ',';
    joined.append(reinterpret_cast<const char*>(in + at), size);
    at += size;
  }
  return joined;
}

std::string peerCommonName(const SSL* ssl) {
  X509* cert = SSL_get0_peer_certificate(ssl);
  if (!cert) return {};
  char name[256];
  int length =
      X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  // The length is -1 for a subject without a common name, which gives an empty string like a
  // missing certificate.
  return length > 0 ? std::string(name, static_cast<size_t>(length)) : std::string();
}

LoggedRequest describe(const httplib::Request& req) {
  LoggedRequest logged;
  logged.method = req.method;
  logged.target = req.target;
  size_t question = req.target.find('?');
  // Without a question mark substr takes the whole target. The path stays as sent, escapes
  // included, and routes are matched against that.
  logged.path = req.target.substr(0, question);
  if (question != std::string::npos) logged.query = req.target.substr(question + 1);
  logged.headers.assign(req.headers.begin(), req.headers.end());
  logged.body = req.body;
  logged.remotePort = req.remote_port;
  if (req.ssl) {
    logged.tls = true;
    logged.clientCn = peerCommonName(req.ssl);
    logged.alpnOffered = alpnOfferOf(req.ssl);
  }
  return logged;
}

void apply(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.contentType.empty()) res.set_header("Content-Type", reply.contentType);
  res.body = reply.body;
}

bool routeMatches(const std::string& method, const std::string& path, bool prefix,
                  const LoggedRequest& request) {
  if (method != "*" && method != request.method) return false;
  return prefix ? request.path.starts_with(path) : request.path == path;
}

Handler fixed(Reply reply) {
  return [reply = std::move(reply)](const LoggedRequest&) { return reply; };
}

std::string yamlQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

Reply ErrorReply(int status, const std::string& detail) {
  return Reply{.status = status, .body = nlohmann::json{{"detail", detail}}.dump()};
}

std::string OrgPath(const std::string& orgId, const std::string& suffix) {
  return "/api/v1/orgs/" + orgId + suffix;
}

std::string LoggedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

bool LoggedRequest::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& entry) {
    return strcasecmp(entry.first.c_str(), name.c_str()) == 0;
  });
}

FakeService::FakeService(FakeServiceOptions options) : options_(std::move(options)) { start(); }

FakeService::~FakeService() { stop(); }

void FakeService::start() {
  if (server_) return;
  if (options_.https) {
    server_ =
        std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) { return configureTls(ctx); });
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) Die("fake service: TLS set-up failed");
  // With no time at all, a connection whose first request is still on its
  // way would be closed unanswered.
  server_->set_keep_alive_timeout(std::max<time_t>(options_.keepAlive.count(), 1));
  server_->set_keep_alive_max_count(1000);  // connections end only when idle
  server_->set_tcp_nodelay(true);           // headers and body go out in separate writes
  // One catch-all route per method (HEAD is served by GET): routing by
  // httplib itself would only see decoded paths, and the body is read only
  // before regular handlers.
  auto serve = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Patch(".*", serve);
  server_->Delete(".*", serve);
  server_->Options(".*", serve);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) Die("fake service: cannot bind to 127.0.0.1");
  httplib::Server* server = server_.get();
  // The lambda holds a plain pointer, which stays valid because stop() joins this thread before it
  // resets server_.
  thread_ = std::thread([server] { server->listen_after_bind(); });
  while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeService::stop() {
  if (!server_) return;
  {
    std::lock_guard lock(mutex_);
    // Set before the server stops: the join waits for running handlers, and one sleeping through a
    // long reply delay would hold it up for that long. The flag is set under the mutex so that a
    // handler just about to wait cannot miss it.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  thread_.join();
  server_.reset();
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

std::string FakeService::url() const {
  return std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeService::handle(const httplib::Request& req, httplib::Response& res) {
  LoggedRequest logged = describe(req);
  // Logged before the reply is chosen and delayed, so waitForRequests can return while the client
  // is still waiting for its answer.
  log(logged);
  Reply reply = answer(logged);
  sleepUnlessStopping(reply.delay);
  apply(reply, res);
}

bool FakeService::configureTls(SSL_CTX& ctx) {
  const TestPki& pki = TestCerts();
  // Certificate and key fall back to the test PKI separately, so a test with its own certificate
  // must give the key too, or the pair does not match and the set-up fails.
  const std::string& cert = options_.certFile.empty() ? pki.serverCertFile : options_.certFile;
  const std::string& key = options_.keyFile.empty() ? pki.serverKeyFile : options_.keyFile;
  if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return false;
  }
  if (options_.clientCert != ClientCertMode::None) {
    const std::string& ca = options_.clientCaFile.empty() ? pki.caCertFile : options_.clientCaFile;
    if (SSL_CTX_load_verify_locations(&ctx, ca.c_str(), nullptr) != 1) return false;
    SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(ca.c_str()));
    int mode = SSL_VERIFY_PEER;
    // SSL_VERIFY_PEER alone asks for a certificate and still accepts a client that sends none.
    if (options_.clientCert == ClientCertMode::Require) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    SSL_CTX_set_verify(&ctx, mode, nullptr);
  }
  SSL_CTX_set_alpn_select_cb(&ctx, &FakeService::selectAlpn, this);
  // Runs last, so that a test can override the settings above.
  if (options_.tlsSetup) options_.tlsSetup(&ctx);
  return true;
}

// Records what the client offered and settles on HTTP/1.1, the only
// protocol the server speaks; without that offer, no ALPN answer.
int FakeService::selectAlpn(SSL* ssl, const unsigned char** out, unsigned char* outLen,
                            const unsigned char* in, unsigned int inLen, void* self) {
  std::string offer = joinProtocols(in, inLen);
  // Setting the slot does not free its old value, so a second call on the same connection would
  // leak the first offer.
  delete static_cast<std::string*>(SSL_get_ex_data(ssl, alpnSlot()));
  SSL_set_ex_data(ssl, alpnSlot(), new std::string(offer));
  static_cast<FakeService*>(self)->recordAlpnOffer(offer);

  // The first byte is the length of the name, and sizeof less one leaves out the closing zero,
  // which makes nine bytes. Static because OpenSSL reads the chosen name after this function has
  // returned.
  static const unsigned char http11[] = "\x08http/1.1";
  unsigned char* chosen = nullptr;
  int outcome = SSL_select_next_proto(&chosen, outLen, http11, sizeof http11 - 1, in, inLen);
  // Without a common protocol OpenSSL may still fill chosen with a fallback, which must not be
  // sent.
  if (outcome != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

void FakeService::recordAlpnOffer(const std::string& offer) {
  std::lock_guard lock(mutex_);
  alpnOffers_.push_back(offer);
}

void FakeService::log(const LoggedRequest& request) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
  }
  changed_.notify_all();
}

Reply FakeService::answer(const LoggedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Searched from the newest route, so a test can replace an earlier reply by calling on() again
    // with the same path; an exact route also gives way to a later prefix that covers it.
    auto route = std::find_if(routes_.rbegin(), routes_.rend(), [&](const Route& r) {
      return routeMatches(r.method, r.path, r.prefix, request);
    });
    // The handler is copied and called after the lock is gone, so it may use the service itself,
    // and a slow one does not hold up other requests.
    if (route != routes_.rend()) handler = route->handler;
  }
  return handler ? handler(request) : ErrorReply(404, "Not found");
}

void FakeService::sleepUnlessStopping(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  // Ends early only for stop(); a notification from log() finds stopping_ still false and the wait
  // goes on.
  changed_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeService::addRoute(const std::string& method, const std::string& path, bool prefix,
                           Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{method, path, prefix, std::move(handler)});
}

void FakeService::on(const std::string& method, const std::string& path, Reply reply) {
  addRoute(method, path, false, fixed(std::move(reply)));
}

void FakeService::on(const std::string& method, const std::string& path, Handler handler) {
  addRoute(method, path, false, std::move(handler));
}

void FakeService::onPrefix(const std::string& method, const std::string& pathPrefix, Reply reply) {
  addRoute(method, pathPrefix, true, fixed(std::move(reply)));
}

void FakeService::onPrefix(const std::string& method, const std::string& pathPrefix,
                           Handler handler) {
  addRoute(method, pathPrefix, true, std::move(handler));
}

void FakeService::onSequence(const std::string& method, const std::string& path,
                             std::vector<Reply> replies) {
  if (replies.empty()) Die("fake service: onSequence needs at least one reply");
  // Shared because answer() copies the handler and all copies must advance one counter; atomic
  // because handlers run outside the lock. With replies A and B the turns 0, 1, 2 give A, B, B:
  // the last one repeats. An empty list is refused above, as size() - 1 would wrap.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  addRoute(method, path, false, [replies = std::move(replies), next](const LoggedRequest&) {
    size_t turn = next->fetch_add(1);
    return replies[std::min(turn, replies.size() - 1)];
  });
}

std::vector<LoggedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

size_t FakeService::requestCount() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

std::vector<std::string> FakeService::requestLines() const {
  std::vector<std::string> lines;
  for (const auto& request : requests()) lines.push_back(request.method + " " + request.target);
  return lines;
}

std::vector<LoggedRequest> FakeService::requestsTo(const std::string& method,
                                                   const std::string& path) const {
  std::vector<LoggedRequest> matching;
  for (auto& request : requests()) {
    if (request.method == method && request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

size_t FakeService::connectionCount() const {
  // One client port stands for one connection: ports 4001, 4001 and 4002 make two. Connections
  // that never sent a request do not show up.
  std::set<int> ports;
  for (const auto& request : requests()) ports.insert(request.remotePort);
  return ports.size();
}

// Returns false on timeout. The count starts at the last clearLog(), and requests already logged
// are included.
bool FakeService::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

// Routes stay, and so does the position in an onSequence.
void FakeService::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
  alpnOffers_.clear();
}

std::vector<std::string> FakeService::alpnOffers() const {
  std::lock_guard lock(mutex_);
  return alpnOffers_;
}

std::string ConfigDir(const std::string& home) { return home + "/.config/orvane"; }

std::string ConfigPath(const std::string& home) { return ConfigDir(home) + "/config.yaml"; }

std::optional<config::Config> SavedConfig(const std::string& home) {
  auto text = ReadFile(ConfigPath(home));
  if (!text) return std::nullopt;
  auto cfg = config::Decode(*text);
  if (!cfg.ok()) return std::nullopt;
  return *cfg;
}

std::string Base64Url(std::string_view data) {
  // Four characters for each three bytes or part of them, and one for the zero that
  // EVP_EncodeBlock appends: 4 bytes need 9.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  // The single byte 0xff is encoded as /w== and becomes _w through this line and the next.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// The payload part goes in unchanged, so a test can pass a malformed one. The last part is a fixed
// text, whatever the payload.
std::string JwtWithPayload(const std::string& payloadPart) {
  return std::string(kJwtHeader) + "." + payloadPart + ".c2ln";
}

std::string Jwt(const std::string& sub) {
  return JwtWithPayload(Base64Url(nlohmann::json{{"sub", sub}}.dump()));
}

std::string WriteConfig(const std::string& home, const std::string& server,
                        const std::string& token, const std::string& org) {
  std::string path = ConfigPath(home);
  WriteFile(path,
            "server: " + yamlQuoted(server) + "\ntoken: " + yamlQuoted(token) +
                "\norg: " + yamlQuoted(org) + "\n",
            0600);
  return path;
}

std::string InstallFakeCommand(const std::string& dir, const std::string& name,
                               const std::string& scriptBody) {
  std::string path = dir + "/" + name;
  // A body that brings its own #! line is kept as it is, which allows commands in another language
  // than sh.
  WriteFile(path, scriptBody.starts_with("#!") ? scriptBody : "#!/bin/sh\n" + scriptBody, 0755);
  return path;
}

}  // namespace orvane::testing
