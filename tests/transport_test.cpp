// The HTTP transport on its own: proxy choice, TLS offers and trust, error
// texts, connection reuse and the version check's prefix fetch.
#include "cli/internal/api/transport.h"
#include "cli/internal/api/identity.h"
#include "cli/internal/api/proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "support/environment.h"
#include "support/fake_service.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvane::api {
namespace {

using orvane::testing::ClientCertMode;
using orvane::testing::FakeService;
using orvane::testing::FakeServiceOptions;
using orvane::testing::ProxyEnvironment;
using orvane::testing::Reply;
using orvane::testing::TestCerts;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using std::chrono::milliseconds;

HttpRequest get(const std::string& url) { return HttpRequest{"GET", url, {}, std::nullopt}; }

std::string errorOf(const base::Result<HttpResponse>& r) { return r.ok() ? "<ok>" : r.error().text(); }

FakeServiceOptions shortKeepAlive() { return FakeServiceOptions{.keepAlive = std::chrono::seconds(1)}; }

// --- proxy choice ---------------------------------------------------------------

TEST(ProxyChoiceTest, LoopbackHosts) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.9.8.7", "::1", "[::1]", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"sub.localhost", "localhost.example", "128.0.0.1", "10.0.0.1", "::2", "example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(ProxyChoiceTest, NoProxyEntries) {
  struct Case {
    const char* noProxy;
    const char* host;
    bool match;
  } cases[] = {
      {"", "a.test", false},
      {"*", "anything.example", true},
      {"a.test", "a.test", true},
      {"a.test", "sub.a.test", true},
      {"a.test", "A.TEST", true},
      {"A.Test", "a.test", true},
      {"a.test", "xa.test", false},
      {"a.test", "a.test.evil", false},
      {".a.test", "sub.a.test", true},
      {".a.test", "a.test", false},
      {"*.a.test", "sub.a.test", true},
      {"*.a.test", "a.test", false},
      {"a.test:8080", "a.test", true},
      {" other.test , a.test ", "a.test", true},
      {"other.test,,", "a.test", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.0.0.0/8", "10.200.1.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "ten.example", false},
      {"192.168.4.0/22", "192.168.7.255", true},
      {"192.168.4.0/22", "192.168.8.0", false},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"[2001:db8::1]:443", "2001:db8::1", true},
      {"2001:db8::1", "[2001:db8::1]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.noProxy, c.host), c.match) << '"' << c.noProxy << "\" vs " << c.host;
  }
}

TEST(ProxyChoiceTest, ProxyFromEnvironmentPerScheme) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* url;
    const char* want;
  } cases[] = {
      {{{"HTTP_PROXY", "http://up:1"}}, "http://api.example/x", "http://up:1"},
      {{{"http_proxy", "http://low:1"}}, "http://api.example/x", "http://low:1"},
      {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http://api.example/x", "http://up:1"},
      {{{"HTTP_PROXY", "http://up:1"}}, "https://api.example/x", ""},
      {{{"HTTPS_PROXY", "http://secure:1"}}, "https://api.example/x", "http://secure:1"},
      {{{"https_proxy", "http://secure:1"}}, "https://api.example/x", "http://secure:1"},
      {{{"HTTPS_PROXY", "http://secure:1"}}, "http://api.example/x", ""},
      {{{"ALL_PROXY", "http://all:1"}}, "http://api.example/x", ""},
      {{{"HTTP_PROXY", "http://up:1"}}, "http://127.0.0.1:8080/x", ""},
      {{{"HTTP_PROXY", "http://up:1"}}, "http://localhost/x", ""},
      {{{"HTTPS_PROXY", "http://up:1"}}, "https://[::1]:8443/x", ""},
      {{{"HTTP_PROXY", "http://up:1"}, {"NO_PROXY", "example"}}, "http://api.example/x", ""},
      {{{"HTTP_PROXY", "http://up:1"}, {"no_proxy", "example"}}, "http://api.example/x", ""},
      {{{"HTTP_PROXY", "http://up:1"}, {"NO_PROXY", "other.example"}}, "http://api.example/x", "http://up:1"},
  };
  for (const auto& c : cases) {
    ProxyEnvironment env(c.env);
    EXPECT_EQ(ProxyFromEnvironment(c.url), c.want) << c.url;
  }
}

// A loopback server standing in for a forward proxy: it answers every
// absolute-form request ("GET http://host/path") itself.
class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() {
    proxy.onPrefix("*", "http://", Reply{.status = 200, .body = "via proxy", .contentType = "text/plain"});
    target.onPrefix("*", "/", Reply{.status = 200, .body = "direct", .contentType = "text/plain"});
  }
  std::string subdomainUrl(const FakeService& s) const {
    return std::string(s.url().starts_with("https") ? "https" : "http") + "://sub.localhost:" +
           std::to_string(s.port()) + "/x";
  }

  FakeService proxy{shortKeepAlive()};
  FakeService target{shortKeepAlive()};
  std::shared_ptr<Transport> http = Transport::NewPlain(milliseconds(10000));
};

TEST_F(ProxyTest, HttpProxyCarriesRequestsToOtherHosts) {
  ProxyEnvironment env({{"HTTP_PROXY", proxy.url()}});
  auto r = http->Send(get("http://example.invalid/v1?q=1"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "via proxy");
  EXPECT_EQ(proxy.requestLines(), std::vector<std::string>{"GET http://example.invalid/v1?q=1"});
}

TEST_F(ProxyTest, LoopbackAndNoProxyHostsGoDirect) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    const char* wantBody;
  } cases[] = {
      {{{"HTTP_PROXY", proxy.url()}}, target.url() + "/x", "direct"},
      {{{"http_proxy", proxy.url()}}, "http://localhost:" + std::to_string(target.port()) + "/x", "direct"},
      {{{"HTTP_PROXY", proxy.url()}}, subdomainUrl(target), "via proxy"},
      {{{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "localhost"}}, subdomainUrl(target), "direct"},
      {{{"HTTP_PROXY", proxy.url()}, {"no_proxy", ".localhost"}}, subdomainUrl(target), "direct"},
      {{{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "*"}}, subdomainUrl(target), "direct"},
  };
  for (const auto& c : cases) {
    ProxyEnvironment env(c.env);
    auto r = http->Send(get(c.url));
    ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().text();
    EXPECT_EQ(r->body, c.wantBody) << c.url;
  }
}

TEST_F(ProxyTest, ProxyIsChosenAgainForEachRedirect) {
  // From loopback (direct) to sub.localhost (through the proxy).
  target.on("GET", "/start", Reply{.status = 302, .headers = {{"Location", subdomainUrl(target)}}});
  ProxyEnvironment env({{"HTTP_PROXY", proxy.url()}});
  auto r = http->Send(get(target.url() + "/start"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, "via proxy");
  EXPECT_EQ(proxy.requestLines(), std::vector<std::string>{"GET " + subdomainUrl(target)});
}

TEST_F(ProxyTest, MutualTlsNeverUsesAProxy) {
  const auto& pki = TestCerts();
  FakeService tls(FakeServiceOptions{.https = true, .clientCert = ClientCertMode::Require});
  tls.on("GET", "/x", Reply{.status = 204});
  ProxyEnvironment env({{"HTTPS_PROXY", proxy.url()}, {"HTTP_PROXY", proxy.url()}});

  // The plain transport asks the proxy for a tunnel, which this one can't make.
  auto viaProxy = http->Send(get(subdomainUrl(tls)));
  EXPECT_THAT(errorOf(viaProxy), HasSubstr("CONNECT"));
  EXPECT_TRUE(tls.alpnOffers().empty());

  auto mtls = Transport::NewMutualTls(pki.clientCertFile, pki.clientKeyFile, pki.caCertFile, milliseconds(10000));
  ASSERT_TRUE(mtls.ok()) << mtls.error().text();
  auto direct = (*mtls)->Send(get(subdomainUrl(tls)));
  ASSERT_TRUE(direct.ok()) << direct.error().text();
  EXPECT_EQ(direct->status, 204);
  auto plainHttp = (*mtls)->Send(get(subdomainUrl(target)));
  ASSERT_TRUE(plainHttp.ok()) << plainHttp.error().text();
  EXPECT_EQ(plainHttp->body, "direct");
}

// --- TLS --------------------------------------------------------------------------

TEST(TlsTest, PlainTransportOffersHttp2AndTrustsOnlySystemRoots) {
  ProxyEnvironment env;
  FakeService tls(FakeServiceOptions{.https = true});
  auto r = Transport::NewPlain(milliseconds(10000))->Send(get(tls.url() + "/x"));
  std::string err = errorOf(r);
  EXPECT_THAT(err, StartsWith("GET \"" + tls.url() + "/x\": "));
  EXPECT_THAT(err, HasSubstr("certificate"));
  EXPECT_EQ(tls.alpnOffers(), std::vector<std::string>{"h2,http/1.1"});
}

TEST(TlsTest, MutualTlsAcceptsPkcs8KeysAndRefusesOldProtocols) {
  ProxyEnvironment env;
  const auto& pki = TestCerts();
  FakeService tls(FakeServiceOptions{.https = true,
                                     .clientCert = ClientCertMode::Require,
                                     .clientCaFile = pki.otherCaCertFile});
  tls.on("GET", "/x", Reply{.status = 204});
  auto mtls = Transport::NewMutualTls(pki.otherClientCertFile, pki.otherClientKeyFile, pki.caCertFile,
                                      milliseconds(10000));
  ASSERT_TRUE(mtls.ok()) << mtls.error().text();
  auto r = (*mtls)->Send(get(tls.url() + "/x"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(tls.requests().size(), 1u);
  EXPECT_EQ(tls.requests()[0].clientCn, "other-device");

  FakeService old(FakeServiceOptions{.https = true, .tlsSetup = [](SSL_CTX* ctx) {
                                       SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
                                       SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
                                       SSL_CTX_set_security_level(ctx, 0);
                                     }});
  std::string err = errorOf((*mtls)->Send(get(old.url() + "/x")));
  EXPECT_THAT(err, StartsWith("GET \"" + old.url() + "/x\": "));
  EXPECT_THAT(err, HasSubstr("protocol version"));
  EXPECT_EQ(old.requestCount(), 0u);
}

// --- client identity --------------------------------------------------------------

// The test client's key as `write` puts it into PEM text.
std::string ClientKeyWrittenBy(int (*write)(BIO*, EVP_PKEY*)) {
  const std::string pem = orvane::testing::ReadFile(TestCerts().clientKeyFile).value();
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                         &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!key || write(out.get(), key.get()) != 1) return "";
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// The DER form of a certificate.
std::string DerOf(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(std::max(size, 0)));
  OPENSSL_free(der);
  return out;
}

// The DER form of the first certificate of `pem`.
std::string FirstCertificateDer(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  return cert ? DerOf(cert.get()) : "";
}

TEST(ClientIdentityTest, WhatTheFilesMayHoldAndWhyTheyAreRefused) {
  const auto& pki = TestCerts();
  const std::string cert = orvane::testing::ReadFile(pki.clientCertFile).value();
  const std::string key = orvane::testing::ReadFile(pki.clientKeyFile).value();
  const std::string otherKey = orvane::testing::ReadFile(pki.otherClientKeyFile).value();
  const std::string broken = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  const std::string ecParameters = ClientKeyWrittenBy([](BIO* out, EVP_PKEY* k) {
    return PEM_write_bio_Parameters(out, k);
  });
  const std::string publicKey = ClientKeyWrittenBy([](BIO* out, EVP_PKEY* k) { return PEM_write_bio_PUBKEY(out, k); });
  const std::string encryptedKey = ClientKeyWrittenBy([](BIO* out, EVP_PKEY* k) {
    return PEM_write_bio_PKCS8PrivateKey(out, k, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                         const_cast<char*>("secret"));
  });
  ASSERT_FALSE(ecParameters.empty() || publicKey.empty() || encryptedKey.empty());
  struct Case {
    const char* name;
    std::string certText, keyText;
    std::string error;  // "" for success; "<cert>" and "<key>" stand for the files' paths
    size_t chainLength = 1;
  };
  const Case cases[] = {
      {"text around the blocks", "issued today\n" + cert + "trailing words", "junk\n" + key + "more junk", ""},
      {"several certificates, a key block between", cert + key + pki.caCertPem, key, "", 2},
      {"EC parameters before the key", cert, ecParameters + key, ""},
      {"empty certificate file", "", key, "no certificate found in <cert>"},
      {"certificate file holding a key", key, key, "no certificate found in <cert>"},
      {"empty key file", cert, "", "no private key found in <key>"},
      {"key file holding a certificate", cert, cert, "no private key found in <key>"},
      {"key file holding a public key", cert, publicKey, "no private key found in <key>"},
      {"broken leaf", broken + cert, key, "parsing certificate: "},
      {"broken certificate after the leaf", cert + broken, key, "parsing certificate: "},
      {"broken key", cert, "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n",
       "parsing private key: "},
      {"encrypted key", cert, encryptedKey, "parsing private key: "},
      {"key of another certificate", cert, otherKey, "private key does not match certificate: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::testing::TempDir dir;
    const std::string certFile = dir / "cli.crt", keyFile = dir / "cli.key";
    orvane::testing::WriteFile(certFile, c.certText);
    orvane::testing::WriteFile(keyFile, c.keyText, 0600);

    auto identity = loadIdentity(certFile, keyFile, pki.caCertFile);

    if (c.error.empty()) {
      ASSERT_TRUE(identity.ok()) << identity.error().text();
      ASSERT_EQ(identity->chain.size(), c.chainLength);
      EXPECT_EQ(DerOf(identity->chain.front().get()), FirstCertificateDer(cert));
      EXPECT_EQ(X509_check_private_key(identity->chain.front().get(), identity->key.get()), 1);
      continue;
    }
    ASSERT_FALSE(identity.ok());
    std::string want = c.error;
    if (auto at = want.find("<cert>"); at != std::string::npos) want.replace(at, 6, certFile);
    if (auto at = want.find("<key>"); at != std::string::npos) want.replace(at, 5, keyFile);
    if (want.ends_with(": ")) {
      EXPECT_THAT(identity.error().text(), StartsWith(want));
      EXPECT_GT(identity.error().text().size(), want.size());  // a reason follows
    } else {
      EXPECT_EQ(identity.error().text(), want);
    }
  }
}

// --- requests and errors --------------------------------------------------------

TEST(RequestTest, RejectedBeforeSending) {
  struct Case {
    const char* method;
    const char* url;
    const char* want;  // "" when accepted
  } cases[] = {
      {"GET", "https://api.example/x?y=1", ""},
      {"POST", "HTTP://api.example", ""},
      {"GET", "ftp://x/y", ""},  // fails when sent
      {"GET", "http://[::1/x", "parse \"http://[::1/x\": "},
      {"GE T", "http://api.example/", "invalid method \"GE T\""},
  };
  for (const auto& c : cases) {
    base::Status st = CheckRequest(c.method, c.url);
    if (*c.want == '\0') {
      EXPECT_TRUE(st.ok()) << c.url << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st.ok()) << c.url;
      EXPECT_THAT(st.error().text(), StartsWith(c.want));
    }
  }
}

TEST(RequestTest, FailuresNameMethodUrlAndReason) {
  ProxyEnvironment env;
  FakeService service(shortKeepAlive());
  service.on("GET", "/ftp", Reply{.status = 302, .headers = {{"Location", "ftp://files.example/f"}}});
  auto http = Transport::NewPlain(milliseconds(10000));
  struct Case {
    HttpRequest request;
    std::string want;
  } cases[] = {
      {get("ftp://x/y"), R"(GET "ftp://x/y": unsupported protocol scheme "ftp")"},
      {HttpRequest{"POST", "api.example/x", {}, "{}"}, R"(POST "api.example/x": unsupported protocol scheme "")"},
      {get("http://127.0.0.1:1/x"), R"(GET "http://127.0.0.1:1/x": Failed to connect to 127.0.0.1 port 1 after )"},
      {get(service.url() + "/ftp"), R"(GET "ftp://files.example/f": unsupported protocol scheme "ftp")"},
  };
  for (const auto& c : cases) EXPECT_THAT(errorOf(http->Send(c.request)), StartsWith(c.want));
}

TEST(RequestTest, OneTransportKeepsOneConnection) {
  ProxyEnvironment env;
  FakeService service;
  service.onPrefix("*", "/", Reply{.status = 204});
  {
    auto http = Transport::NewPlain(milliseconds(10000));
    ASSERT_TRUE(http->Send(get(service.url() + "/a")).ok());
    ASSERT_TRUE(http->Send(HttpRequest{"POST", service.url() + "/b", {}, "x"}).ok());
    ASSERT_TRUE(http->Send(get(service.url() + "/c")).ok());
  }
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
  EXPECT_EQ(requests[1].remotePort, requests[2].remotePort);
}

TEST(RequestTest, BlanksInThePathAreEncoded) {
  ProxyEnvironment env;
  FakeService service(shortKeepAlive());
  service.onPrefix("*", "/", Reply{.status = 204});
  ASSERT_TRUE(Transport::NewPlain(milliseconds(10000))->Send(get(service.url() + "/jobs/a b/")).ok());
  EXPECT_EQ(service.requestLines(), std::vector<std::string>{"GET /jobs/a%20b/"});
}

// Answers one connection on loopback with `response` as written, then
// closes it: for replies that an HTTP library would not send.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    const int conn = ::accept(listener_, nullptr, nullptr);
    if (conn < 0) return;
    char request[4096];
    (void)::recv(conn, request, sizeof request, 0);  // the request fits in one read
    (void)::send(conn, response_.data(), response_.size(), MSG_NOSIGNAL);
    ::close(conn);
  }

  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(RequestTest, AnnouncedLengthBeyondAnyBodyIsAReadError) {
  ProxyEnvironment env;
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n[1,2,3]");
  auto response = Transport::NewPlain(milliseconds(10000))->Send(get(server.url() + "/huge"));
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "[1,2,3]");
  ASSERT_TRUE(response->bodyError.has_value());
  EXPECT_THAT(response->bodyError->text(), StartsWith("GET \"" + server.url() + "/huge\": reading body: "));
}

// --- time limits -------------------------------------------------------------------

TEST(TimeLimitTest, TlsHandshakeHasALimitOfItsOwn) {
  ProxyEnvironment env;
  orvane::testing::RawServer silent("", true);
  const std::string url = "https://" + silent.url().substr(7) + "/x";
  const auto started = std::chrono::steady_clock::now();
  auto r = Transport::NewPlain(milliseconds(20000), milliseconds(500))->Send(get(url));
  EXPECT_EQ(errorOf(r), "GET \"" + url + "\": TLS handshake timed out after 500 milliseconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST(TimeLimitTest, HeadersThatNeverEndAreAFailedRequest) {
  ProxyEnvironment env;
  orvane::testing::RawServer stalled("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", true);
  auto r = Transport::NewPlain(milliseconds(1000))->Send(get(stalled.url() + "/x"));
  EXPECT_THAT(errorOf(r), StartsWith("GET \"" + stalled.url() + "/x\": Operation timed out after "));
}

// A body that keeps coming, as fast as it can be taken in, ends at the
// limit as a read error with what arrived so far.
TEST(TimeLimitTest, EndlessBodyEndsAtTheLimit) {
  ProxyEnvironment env;
  httplib::Server server;
  std::atomic<bool> stop = false;
  const std::string chunk(64 * 1024, 'x');
  server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      if (stop) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // bounds the test's memory
      return sink.write(chunk.data(), chunk.size());
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/endless";

  const auto started = std::chrono::steady_clock::now();
  auto r = Transport::NewPlain(milliseconds(1000))->Send(get(url));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  stop = true;
  server.stop();
  thread.join();

  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->body.empty());
  ASSERT_TRUE(r->bodyError.has_value());
  EXPECT_THAT(r->bodyError->text(), StartsWith("GET \"" + url + "\": reading body: Operation timed out after "));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// --- the version check's fetch ---------------------------------------------------

TEST(FetchPrefixTest, ReturnsTheStartOfAnyResponseWithoutOwnHeaders) {
  ProxyEnvironment env;
  FakeService service(shortKeepAlive());
  service.on("GET", "/VERSION", Reply{.status = 200, .body = "0.14.0\n", .contentType = "text/plain"});
  service.on("GET", "/big", Reply{.status = 200, .body = std::string(100000, 'v'), .contentType = "text/plain"});
  service.on("GET", "/gone", Reply{.status = 404, .body = "missing", .contentType = "text/plain"});
  service.on("GET", "/moved", Reply{.status = 301, .headers = {{"Location", "/VERSION"}}});

  struct Case {
    std::string path;
    size_t maxBytes;
    std::string want;
  } cases[] = {
      {"/VERSION", 64, "0.14.0\n"},
      {"/VERSION", 3, "0.1"},
      {"/big", 10, "vvvvvvvvvv"},
      {"/gone", 64, "missing"},
      {"/moved", 64, "0.14.0\n"},
  };
  for (const auto& c : cases) {
    auto r = FetchPrefix(service.url() + c.path, milliseconds(5000), c.maxBytes);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.path;
  }
  for (const auto& request : service.requests()) {
    for (const char* name : {"Authorization", "Accept", "Content-Type", "User-Agent"}) {
      EXPECT_FALSE(request.hasHeader(name)) << name;
    }
  }
}

TEST(FetchPrefixTest, FailuresAndTimeLimit) {
  ProxyEnvironment env;
  FakeService service(shortKeepAlive());
  service.on("GET", "/slow", Reply{.status = 200, .body = "late", .delay = std::chrono::seconds(3)});
  auto refused = FetchPrefix("http://127.0.0.1:1/VERSION", milliseconds(5000), 64);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().text(), StartsWith(R"(GET "http://127.0.0.1:1/VERSION": )"));
  EXPECT_THAT(refused.error().text(), HasSubstr("Couldn't connect to server"));

  auto slow = FetchPrefix(service.url() + "/slow", milliseconds(1000), 64);
  ASSERT_FALSE(slow.ok());
  EXPECT_THAT(slow.error().text(), StartsWith("GET \"" + service.url() + "/slow\": "));
  EXPECT_THAT(slow.error().text(), HasSubstr("timed out"));
}

}  // namespace
}  // namespace orvane::api
