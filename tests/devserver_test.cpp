// Runs the built orvane-devserver as its own process on ephemeral loopback
// ports and talks to it over HTTP and HTTPS.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "support/devserver.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

extern char** environ;

namespace orvane::devserver {
namespace {

using Json = nlohmann::json;
using orvane::testing::OrgPath;
using orvane::testing::ReadFile;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;
using namespace std::chrono_literals;

constexpr const char* kPassword = "orvane-dev";

// ---- the server process ----

// The server with both listeners on ephemeral ports; every one must stop
// cleanly (which sanitizer builds also check for leaks).
class DevServer : public orvane::testing::DevServer {
 public:
  explicit DevServer(const std::vector<std::string>& extraArgs = {})
      : orvane::testing::DevServer(withListeners(extraArgs)) {
    EXPECT_TRUE(ready()) << "no \"ready\" line; got:\n" << startupText;
    EXPECT_FALSE(http.empty() || https.empty() || caFile.empty() || apiKey.empty()) << startupText;
  }
  // stop() runs here even after a test has called it itself, and must then give 0 again.
  ~DevServer() { EXPECT_EQ(stop(), 0) << "the server did not stop cleanly on SIGTERM"; }

 private:
  static std::vector<std::string> withListeners(const std::vector<std::string>& extraArgs) {
    // The HTTPS client writes to connections that the server may refuse.
    ::signal(SIGPIPE, SIG_IGN);
    // Port 0 lets the system choose a free port, so tests can run side by side; the real addresses
    // are known only once the server is up.
    std::vector<std::string> args{"--http", "127.0.0.1:0", "--https", "127.0.0.1:0", "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return args;
  }
};

// ---- requests ----

struct Reply {
  int status = 0;  // 0: no response at all
  Json body;
};

// No response gives status 0 and a null body; a body that is not JSON gives a discarded value
// instead of an exception. Reading a field with value() then throws, as it needs an object.
Reply toReply(const httplib::Result& r) {
  if (!r) return {};
  return {r->status, Json::parse(r->body, nullptr, false)};
}

httplib::Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// Sanitizer builds on a busy machine can be slow to answer.
constexpr time_t kReadTimeoutSeconds = 30;

// An empty token means no Authorization header at all. Each call makes its own client, so no
// connection or header carries over from one request to the next.
Reply get(const std::string& base, const std::string& path, const std::string& token = "") {
  httplib::Client client(base);
  client.set_read_timeout(kReadTimeoutSeconds);
  return toReply(client.Get(path, token.empty() ? httplib::Headers{} : bearer(token)));
}

Reply postJson(const std::string& base, const std::string& path, const Json& body,
               const std::string& token = "") {
  httplib::Client client(base);
  client.set_read_timeout(kReadTimeoutSeconds);
  return toReply(client.Post(path, token.empty() ? httplib::Headers{} : bearer(token), body.dump(),
                             "application/json"));
}

Reply postForm(const std::string& base, const std::string& path, const httplib::Params& form) {
  httplib::Client client(base);
  client.set_read_timeout(kReadTimeoutSeconds);
  return toReply(client.Post(path, form));
}

std::string login(const DevServer& s, const std::string& user) {
  Reply r = postForm(s.http, "/api/v1/auth/token", {{"username", user}, {"password", kPassword}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.body.value("access_token", "");
}

// Keeps the server's order, so comparing with a list checks the order as well.
std::vector<std::string> slugs(const Json& orgs) {
  std::vector<std::string> out;
  for (const Json& o : orgs) out.push_back(o.value("slug", ""));
  return out;
}

// Gives the first match. Without one the failure is recorded and an empty object returned, so that
// value("id", "") on the result still works and yields "".
Json findBy(const Json& list, const char* key, const std::string& value) {
  for (const Json& item : list) {
    if (item.value(key, "") == value) return item;
  }
  ADD_FAILURE() << "no item with " << key << " = " << value;
  return Json::object();
}

struct Acme {
  std::string id;
  Json routers;
};

// The id is looked up by slug, as tests cannot know it beforehand. The API key is used, so the
// result does not depend on what a user may see.
Acme acme(const DevServer& s) {
  Acme a;
  a.id = findBy(get(s.http, "/api/v1/orgs/", s.apiKey).body, "slug", "acme").value("id", "");
  a.routers = get(s.http, OrgPath(a.id, "/routers/?org_id=" + a.id), s.apiKey).body;
  return a;
}

// Maps the URL alphabet to the standard one and pads to a multiple of four, as EVP_DecodeBlock
// requires. That function counts padding as zero bytes, which are cut off again: YWI becomes YWI=,
// decodes to 3 bytes and leaves the 2 of ab. Bad input gives -1, which is below any padding count
// and so yields an empty text.
std::string base64UrlDecode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  int padding = 0;
  for (; text.size() % 4; ++padding) text += '=';
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  out.resize(n < padding ? 0 : static_cast<size_t>(n - padding));
  return out;
}

// ---- certificates ----

struct Pem {
  std::string csr, key;
};

// Takes over the BIO: callers must neither use nor free it afterwards. The text is copied first
// because BIO_get_mem_data points into memory that BIO_free releases.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

// A CSR for `cn`; with `breakSignature` the request is signed with a key
// other than the one it carries.
Pem makeCsr(const std::string& cn, bool breakSignature = false) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  EVP_PKEY* signer = breakSignature ? EVP_EC_gen("P-256") : key;
  X509_REQ* req = X509_REQ_new();
  // Points into the request, which owns it, so the entries land there directly and nothing is
  // freed for it.
  X509_NAME* name = X509_REQ_get_subject_name(req);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Orvane"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_REQ_set_pubkey(req, key);
  // Signing comes last because the signature covers the subject and public key set above.
  X509_REQ_sign(req, signer, EVP_sha256());
  Pem pem;
  BIO* csr = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_REQ(csr, req);
  pem.csr = bioText(csr);
  BIO* keyPem = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(keyPem, key, nullptr, nullptr, 0, nullptr, nullptr);
  pem.key = bioText(keyPem);
  X509_REQ_free(req);
  // In the usual case both names hold the same key, and freeing both would release it twice.
  if (signer != key) EVP_PKEY_free(signer);
  EVP_PKEY_free(key);
  return pem;
}

// The certificate's common name if it verifies against the CA file for
// client authentication, else "".
std::string verifiedClientCn(const std::string& certPem, const std::string& caFile) {
  BIO* b = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (!cert) return "";
  X509_STORE* store = X509_STORE_new();
  // The store starts empty, so this CA file is the only place a chain can end.
  X509_STORE_load_file(store, caFile.c_str());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  // Makes verification fail for a certificate whose extensions rule out use by a TLS client.
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_CLIENT);
  std::string cn;
  if (X509_verify_cert(ctx) == 1) {
    char buffer[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buffer, sizeof buffer);
    cn = buffer;
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(cert);
  return cn;
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    // Two digits and the closing zero. The 02 in the format keeps leading zeros, so byte 10 gives
    // 0a and the digest's 32 bytes give 64 digits.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// ---- tests ----

TEST(DevServerTest, LoginAnswersByAccount) {
  DevServer s;
  struct Case {
    std::string user, password;
    int status;
    std::string detail;
  } cases[] = {
      {"alice", kPassword, 200, ""},
      {"alice@acme.example", kPassword, 200, ""},
      {"alice", "wrong", 401, "Invalid credentials"},
      {"nobody", kPassword, 401, "Invalid credentials"},
      {"carol", kPassword, 403, "mfa_required"},
      {"carol", "wrong", 401, "Invalid credentials"},
  };
  for (const Case& c : cases) {
    Reply r = postForm(s.http, "/api/v1/auth/token", {{"username", c.user}, {"password", c.password}});
    EXPECT_EQ(r.status, c.status) << c.user << " / " << c.password;
    if (c.status == 200) {
      EXPECT_EQ(r.body.value("token_type", ""), "bearer");
      const std::string token = r.body.value("access_token", "");
      EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2) << token;
    } else {
      EXPECT_EQ(r.body.value("detail", ""), c.detail) << c.user;
    }
  }
}

TEST(DevServerTest, DataFileSetsUsersAndTokenSubject) {
  TempDir dir;
  WriteFile(dir / "data.json", R"({
    "orgs": [{"id": "org-1", "slug": "one", "name": "One"}, {"id": "org-2", "slug": "two"}],
    "users": [{"id": "usr_7f3a9c2e41", "username": "erin", "password": "s3cret", "orgs": ["two"]}],
    "api_key_orgs": ["one", "two"]
  })");
  DevServer s({"--data", dir / "data.json"});
  Reply r = postForm(s.http, "/api/v1/auth/token", {{"username", "erin"}, {"password", "s3cret"}});
  ASSERT_EQ(r.status, 200);
  const std::string token = r.body.value("access_token", "");
  // Cuts out the claims between the first and the last dot. For h.p.s the dots are at 1 and 3, so
  // the part starts at 2 and has 3 - 1 - 1 = 1 character.
  Json claims = Json::parse(base64UrlDecode(token.substr(token.find('.') + 1,
                                                         token.rfind('.') - token.find('.') - 1)),
                            nullptr, false);
  EXPECT_EQ(claims.value("sub", ""), "usr_7f3a9c2e41");
  EXPECT_TRUE(claims.contains("exp"));
  // What a user sees comes from that user's orgs, what the API key sees from api_key_orgs, so erin
  // gets one and the key both.
  EXPECT_EQ(slugs(get(s.http, "/api/v1/orgs/", token).body), std::vector<std::string>{"two"});
  EXPECT_EQ(slugs(get(s.http, "/api/v1/orgs/", s.apiKey).body),
            (std::vector<std::string>{"one", "two"}));
}

TEST(DevServerTest, ApiNeedsAKnownCredential) {
  DevServer s;
  const std::string token = login(s, "alice");
  std::string tampered = token;
  // Alters the last character but one, since the last may carry spare bits that a base64 decoder
  // drops, which could leave the signature unchanged. Choosing between A and B makes sure that the
  // character differs.
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  struct Case {
    std::optional<std::string> authorization;
    int status;
  } cases[] = {
      {std::nullopt, 401},         {"Bearer ", 401},           {"Bearer orvk_wrong", 401},
      {"Bearer " + tampered, 401}, {"Basic YWxpY2U6eA==", 401}, {"Bearer " + s.apiKey, 200},
      {"Bearer " + token, 200},    {"bearer " + token, 200},
  };
  // Each refused row gets the same answer, whatever was wrong with the header. The last row shows
  // that the scheme word is matched without regard to case.
  for (const Case& c : cases) {
    httplib::Client client(s.http);
    httplib::Headers headers;
    if (c.authorization) headers.emplace("Authorization", *c.authorization);
    Reply r = toReply(client.Get("/api/v1/orgs/", headers));
    EXPECT_EQ(r.status, c.status) << c.authorization.value_or("(none)");
    if (c.status == 401) {
      EXPECT_EQ(r.body.value("detail", ""), "Not authenticated");
    }
  }
  EXPECT_EQ(slugs(get(s.http, "/api/v1/orgs/", token).body),
            (std::vector<std::string>{"acme", "pampa"}));
  // dave belongs to no organisation: the login holds, and the list is empty rather than refused.
  EXPECT_EQ(slugs(get(s.http, "/api/v1/orgs/", login(s, "dave")).body), std::vector<std::string>{});
}

TEST(DevServerTest, OrganisationAccessIsChecked) {
  DevServer s;
  const std::string alice = login(s, "alice");
  const std::string bob = login(s, "bob");
  const std::string acmeId = acme(s).id;
  struct Case {
    std::string token, path;
    int status;
    std::string detail;
  } cases[] = {
      {alice, OrgPath(acmeId, "/routers/?org_id=" + acmeId), 200, ""},
      {alice, OrgPath("acme", "/sites/?org_id=acme"), 200, ""},
      {bob, OrgPath(acmeId, "/routers/?org_id=" + acmeId), 403, "Forbidden"},
      {bob, OrgPath(acmeId, "/networks"), 403, "Forbidden"},
      {alice, OrgPath("no-such-org", "/networks"), 404, "Not found"},
      {alice, OrgPath(acmeId, "/policies/no-such-policy"), 404, "Not found"},
      {alice, OrgPath(acmeId, "/networks/"), 404, "Not found"},
      {alice, "/api/v1/jobs/no-such-job", 404, "Not found"},
      {alice, "/api/v1/nothing/here", 404, "Not found"},
  };
  // A user outside an organisation gets 403, a missing one gives 404. The slug works in place of
  // the id, both in the path and in org_id. A closing slash counts: bob reaches the check of
  // /networks, while /networks/ is not found.
  for (const Case& c : cases) {
    Reply r = get(s.http, c.path, c.token);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.body.value("detail", ""), c.detail) << c.path;
    }
  }
  // org_id is required in the query even though the path names the organisation already.
  Reply missingOrg = get(s.http, OrgPath(acmeId, "/sites/"), alice);
  EXPECT_EQ(missingOrg.status, 422);
}

TEST(DevServerTest, DeviceLoginCompletesWithAutoApprove) {
  DevServer s({"--auto-approve"});
  Reply start = postJson(s.http, "/api/v1/auth/cli/device", Json::object());
  ASSERT_EQ(start.status, 200);
  const std::string userCode = start.body.value("user_code", "");
  EXPECT_TRUE(std::regex_match(userCode, std::regex("[A-Z]{4}-[A-Z]{4}"))) << userCode;
  EXPECT_EQ(start.body.value("verification_url", ""), s.http + "/device?code=" + userCode);
  EXPECT_EQ(start.body.value("expires_in", 0), 600);

  const httplib::Params poll{{"device_code", start.body.value("device_code", "")}};
  Reply done = postForm(s.http, "/api/v1/auth/cli/poll", poll);
  ASSERT_EQ(done.body.value("status", ""), "complete");
  EXPECT_EQ(slugs(get(s.http, "/api/v1/orgs/", done.body.value("access_token", "")).body),
            (std::vector<std::string>{"acme", "pampa"}));

  // The completed poll used up the code, so the same request now meets an unknown one.
  Reply again = postForm(s.http, "/api/v1/auth/cli/poll", poll);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body.value("detail", ""), "invalid device code");
}

TEST(DevServerTest, DeviceLoginWaitsForApprovalAndExpires) {
  DevServer s;
  Reply start = postJson(s.http, "/api/v1/auth/cli/device", Json::object());
  const httplib::Params poll{{"device_code", start.body.value("device_code", "")}};
  EXPECT_EQ(postForm(s.http, "/api/v1/auth/cli/poll", poll).body.value("status", ""), "pending");

  std::string typed = start.body.value("user_code", "");
  // Typed in lower case to check that approval ignores case: ABCD-EFGH is sent as abcd-efgh. The
  // step through unsigned char is needed because a negative char is outside the range that tolower
  // takes.
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  httplib::Client browser(s.http);
  auto page = browser.Get("/device?code=" + start.body.value("user_code", ""));
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("Approve"), std::string::npos);
  auto approved = browser.Post("/device/approve", httplib::Params{{"code", typed}, {"user", "bob"}});
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200);

  Reply done = postForm(s.http, "/api/v1/auth/cli/poll", poll);
  ASSERT_EQ(done.body.value("status", ""), "complete");
  // The token belongs to the user named at approval: kestrel is in bob's list, where alice's has
  // acme and pampa.
  EXPECT_EQ(slugs(get(s.http, "/api/v1/orgs/", done.body.value("access_token", "")).body),
            std::vector<std::string>{"kestrel"});

  // A lifetime of zero has run out by the first poll, and expiry wins over automatic approval.
  DevServer expiring({"--device-expires", "0", "--auto-approve"});
  Reply start2 = postJson(expiring.http, "/api/v1/auth/cli/device", Json::object());
  Reply expired = postForm(expiring.http, "/api/v1/auth/cli/poll",
                           {{"device_code", start2.body.value("device_code", "")}});
  EXPECT_EQ(expired.body.value("status", ""), "expired");
}

TEST(DevServerTest, EnrollmentSignsOnlyValidRequests) {
  DevServer s;
  const std::string token = login(s, "alice");
  Reply r = postJson(s.http, "/api/v1/auth/cli/enroll",
                     {{"csr_pem", makeCsr("orvane-agent-cli-b37523a5").csr}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(verifiedClientCn(r.body.value("cert_pem", ""), s.caFile), "orvane-agent-cli-b37523a5");
  // The two fallbacks differ so that a missing field and an unreadable file cannot pass as equal.
  EXPECT_EQ(r.body.value("ca_bundle", ""), ReadFile(s.caFile).value_or("?"));

  // The second request is well formed but signed with another key, so the server has to verify
  // that the sender holds the key to be certified.
  for (const std::string& bad : {std::string("not a CSR"), makeCsr("x", true).csr}) {
    Reply refused = postJson(s.http, "/api/v1/auth/cli/enroll", {{"csr_pem", bad}}, s.apiKey);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body.value("detail", ""), "invalid CSR");
  }
  // The request itself is valid here, so only the missing credential can cause the 401.
  EXPECT_EQ(postJson(s.http, "/api/v1/auth/cli/enroll", {{"csr_pem", makeCsr("x").csr}}).status, 401);
}

TEST(DevServerTest, HttpsDemandsAClientCertificateWhenAsked) {
  DevServer s({"--require-client-cert"});
  TempDir dir;
  Pem pem = makeCsr("orvane-cli");
  // Enrolment uses the plain HTTP listener, because the HTTPS one would ask for the very
  // certificate that is being fetched.
  Reply enrolled = postJson(s.http, "/api/v1/auth/cli/enroll", {{"csr_pem", pem.csr}}, s.apiKey);
  ASSERT_EQ(enrolled.status, 200);
  WriteFile(dir / "cli.crt", enrolled.body.value("cert_pem", ""));
  WriteFile(dir / "cli.key", pem.key, 0600);

  // SSLClient takes host and port apart, so the scheme is cut off and the rest split at its last
  // colon: localhost:8443 gives localhost and 8443.
  const std::string hostPort = s.https.substr(std::strlen("https://"));
  const std::string host = hostPort.substr(0, hostPort.rfind(':'));
  const int port = std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
  const auto& other = orvane::testing::TestCerts();
  struct Case {
    std::string cert, key;
    bool served;
  } cases[] = {
      {dir / "cli.crt", dir / "cli.key", true},
      {"", "", false},
      {other.otherClientCertFile, other.otherClientKeyFile, false},
  };
  // Each client checks the server's certificate and sends a good API key, so the client
  // certificate alone decides.
  for (const Case& c : cases) {
    auto client = c.cert.empty() ? std::make_unique<httplib::SSLClient>(host, port)
                                 : std::make_unique<httplib::SSLClient>(host, port, c.cert, c.key);
    client->set_ca_cert_path(s.caFile.c_str());
    client->enable_server_certificate_verification(true);
    auto res = client->Get("/api/v1/orgs/", bearer(s.apiKey));
    // A refused handshake leaves `res` empty, so refusal below HTTP and refusal by status both
    // count as not served.
    EXPECT_EQ(res && res->status == 200, c.served) << (c.cert.empty() ? "(no cert)" : c.cert);
  }
}

TEST(DevServerTest, DeployJobMovesOnByTheClock) {
  // With 250 ms a step and a look every 20 ms, a state is seen up to about twelve times, enough
  // not to miss one.
  DevServer s({"--job-step-ms", "250"});
  const Acme a = acme(s);
  struct Case {
    std::string router, finalStatus;
  } cases[] = {{"fra-edge-01", "success"}, {"ham-border-01", "failed"}};
  for (const Case& c : cases) {
    const std::string routerId = findBy(a.routers, "name", c.router).value("id", "");
    Reply artifact = postJson(s.http, "/api/v1/artifacts/generate?org_id=" + a.id,
                              {{"operation_type", "deploy_policy"}, {"router_id", routerId}}, s.apiKey);
    ASSERT_EQ(artifact.status, 200);
    // Generating a deploy artifact also queues a job, found here through its router. The query has
    // to arrive before the first step passes, while the job is still pending.
    Json jobs = get(s.http, "/api/v1/jobs/list?org_id=" + a.id + "&router_id=" + routerId +
                                "&status=pending", s.apiKey).body;
    ASSERT_EQ(jobs.size(), 1u) << jobs;
    const std::string jobId = jobs[0].value("id", "");
    EXPECT_EQ(jobs[0].value("artifact_id", ""), artifact.body.value("id", ""));

    std::vector<std::string> seen;
    // Ends at the final status or after 10 seconds. Only changes are recorded, so pending,
    // pending, running is kept as pending, running, and a job that stalls fails the comparison
    // below.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline && (seen.empty() || seen.back() != c.finalStatus);) {
      std::string status = get(s.http, "/api/v1/jobs/" + jobId, s.apiKey).body.value("status", "");
      if (seen.empty() || seen.back() != status) seen.push_back(status);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"pending", "running", c.finalStatus})) << c.router;
  }
}

TEST(DevServerTest, ActionsChangePeeringAndDriftStatus) {
  DevServer s;
  const std::string org = acme(s).id;
  const std::string requests = OrgPath(org, "/peering/requests/");
  Json list = get(s.http, requests + "?org_id=" + org, s.apiKey).body;
  const std::string pending = findBy(list, "status", "pending").value("id", "");
  struct Case {
    std::string path;
    int status;
    std::string detail;
  } actions[] = {
      {requests + pending + "/approve", 200, ""},
      {requests + pending + "/reject", 409, "Peering request is already approved"},
      {requests + "no-such-request/reject", 404, "Peering request not found"},
  };
  // The rows build on each other: the reject fails because the approve before it went through.
  for (const Case& c : actions) {
    Reply r = postJson(s.http, c.path, Json::object(), s.apiKey);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.body.value("detail", ""), c.detail);
    }
  }
  list = get(s.http, requests + "?org_id=" + org, s.apiKey).body;
  EXPECT_EQ(findBy(list, "id", pending).value("status", ""), "approved");

  const std::string drift = OrgPath(org, "/drift/");
  const std::string open = get(s.http, drift + "?status=open", s.apiKey).body.at(0).value("id", "");
  // An acknowledged record can still be resolved, but a resolved one cannot go back.
  Case driftActions[] = {
      {drift + open + "/acknowledge", 200, ""},
      {drift + open + "/resolve", 200, ""},
      {drift + open + "/acknowledge", 409, "Drift record is already resolved"},
  };
  for (const Case& c : driftActions) {
    EXPECT_EQ(postJson(s.http, c.path, Json::object(), s.apiKey).status, c.status) << c.path;
  }
  Json resolved = get(s.http, drift + "?status=resolved", s.apiKey).body;
  EXPECT_EQ(findBy(resolved, "id", open).value("status", ""), "resolved");
}

TEST(DevServerTest, PreviewRendersThePlatformsConfiguration) {
  DevServer s;
  const Acme a = acme(s);
  struct Case {
    std::string router, marker;
  } cases[] = {
      {"fra-edge-01", "route-map ORVANE-IN"},
      {"fra-edge-02", "set protocols bgp group"},
      {"zrh-core-01", "maximum-routes"},
      {"ham-border-01", "route-policy ORVANE-IN"},
  };
  // Each marker is a phrase of one configuration syntax; together with the router's name it shows
  // that the text was rendered for this router.
  for (const Case& c : cases) {
    const std::string routerId = findBy(a.routers, "name", c.router).value("id", "");
    Reply artifact = postJson(s.http, "/api/v1/artifacts/generate?org_id=" + a.id,
                              {{"operation_type", "preview"}, {"router_id", routerId}}, s.apiKey);
    ASSERT_EQ(artifact.status, 200) << c.router;
    Json full = get(s.http, "/api/v1/artifacts/ui/" + artifact.body.value("id", ""), s.apiKey).body;
    const std::string config = full.value("config_text", "");
    EXPECT_NE(config.find(c.marker), std::string::npos) << config;
    EXPECT_NE(config.find(c.router), std::string::npos);
    EXPECT_EQ(config.back(), '\n');
    // The hash covers the text exactly as delivered, final newline included.
    EXPECT_EQ(full.value("content_hash", ""), sha256Hex(config));
    EXPECT_EQ(full.value("router_id", ""), routerId);
  }
  // A preview queues no job, unlike deploy_policy.
  EXPECT_EQ(get(s.http, "/api/v1/jobs/list?org_id=" + a.id + "&status=pending", s.apiKey).body,
            Json::array());
}

TEST(DevServerTest, SurvivesMalformedRequests) {
  DevServer s;
  const std::string org = acme(s).id;
  httplib::Client client(s.http);
  const httplib::Headers auth = bearer(s.apiKey);
  // The answers are not looked at; what counts is that the server still serves and stops cleanly
  // afterwards. The inputs range from a path of 6001 characters over a zero byte and bad percent
  // escapes to cut-off JSON and a number where text belongs.
  client.Get("/" + std::string(6000, 'a'));
  client.Get("/api/v1/orgs/%00/routers/?org_id=%ZZ", auth);
  client.Post("/api/v1/auth/token", "username=%&password=%ff%fe", "application/x-www-form-urlencoded");
  client.Post("/api/v1/auth/cli/enroll", auth, std::string(200000, '{'), "application/json");
  client.Post("/api/v1/artifacts/generate?org_id=" + org, auth, "[1,2", "application/json");
  client.Post("/api/v1/artifacts/generate?org_id=" + org, auth, R"({"operation_type":7})",
              "application/json");
  client.Post("/api/v1/auth/cli/poll", "", "application/x-www-form-urlencoded");
  client.Get("/device?code=%3Cscript%3E");
  EXPECT_EQ(get(s.http, "/api/v1/orgs/", s.apiKey).status, 200);
  EXPECT_EQ(s.stop(), 0);
}

TEST(DevServerTest, GeneratedRoutersAreListed) {
  DevServer s({"--routers", "1500"});
  const Acme a = acme(s);
  ASSERT_TRUE(a.routers.is_array());
  // 1500 generated routers on top of 5 built-in ones. The generated ones come last, numbered with
  // six digits.
  EXPECT_EQ(a.routers.size(), 1505u);
  EXPECT_EQ(a.routers.back().value("name", ""), "gen-r001500");
}

// A router list from a file is served byte for byte, as the first
// organisation's; a file that cannot be read stops the start.
TEST(DevServerTest, RouterListFileIsServedAsItIs) {
  TempDir dir;
  const std::string body = "[{\"name\":\"z\\u00fcrich\", \"extra\":[1,{}],\"id\":\"r1\"},\n null]";
  WriteFile(dir / "routers.json", body);
  DevServer s({"--router-list", dir / "routers.json"});
  const std::string org = acme(s).id;
  // The client is used directly because get() keeps only the parsed body.
  httplib::Client client(s.http);
  const auto got = client.Get(OrgPath(org, "/routers/?org_id=" + org), bearer(s.apiKey));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, body);
  // Uses the base class, because the DevServer of this file would report the failed start and the
  // exit code as test failures.
  orvane::testing::DevServer missing({"--http", "127.0.0.1:0", "--https", "off", "--router-list", dir / "none.json"});
  EXPECT_FALSE(missing.ready());
  EXPECT_NE(missing.stop(), 0);
}

TEST(DevServerTest, StateDirectoryKeepsCaAndApiKey) {
  TempDir dir;
  std::string firstCa, firstKey;
  {
    DevServer first({"--state-dir", dir / "state"});
    firstCa = ReadFile(first.caFile).value_or("");
    firstKey = first.apiKey;
    EXPECT_EQ(first.caFile, dir / "state/ca.crt");
    EXPECT_EQ(first.stop(), 0);
  }
  DevServer second({"--state-dir", dir / "state"});
  EXPECT_EQ(ReadFile(second.caFile).value_or("?"), firstCa);
  EXPECT_EQ(second.apiKey, firstKey);
  // The CA's private key is readable by its owner only.
  EXPECT_EQ(orvane::testing::FileMode(dir / "state/ca.key"), 0600);
}

}  // namespace
}  // namespace orvane::devserver
