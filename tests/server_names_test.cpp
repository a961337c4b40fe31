// Which server certificates the program accepts for the host it connects
// to: the test CA's certificates with right, wrong and missing subject
// alternative names, against the plain and the mutual-TLS client.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/binaries.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One certificate and the host it is tried against; accepted settles both the expected exit status
// and the number of requests the service should log.
struct NameCase {
  const char* name;
  std::string cn, altNames;
  const char* host;  // in the server URL
  bool accepted;
};

const NameCase kNameCases[] = {
    {"names in the alternative names", "localhost", "DNS:localhost,IP:127.0.0.1", "localhost", true},
    {"an address in the alternative names", "x", "DNS:localhost,IP:127.0.0.1", "127.0.0.1", true},
    {"issued for another name", "localhost.other", "DNS:other.test", "localhost", false},
    {"issued for another address", "127.0.0.1", "IP:127.0.0.2", "127.0.0.1", false},
    {"the host only as common name", "localhost", "", "localhost", false},
    {"the address only as common name", "127.0.0.1", "", "127.0.0.1", false},
    {"alternative names without hosts", "localhost", "email:ops@localhost", "localhost", false},
};

std::string serverUrl(const FakeService& service, const char* host) {
  return std::string("https://") + host + ":" + std::to_string(service.port());
}

std::string writeConfigDir(const TempDir& home) {
  const std::string dir = home / ".config/orvane";
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs `router list` against a service with the certificate of `c` in a
// home whose files `prepare` sets up; `wrap` puts a program before orvane.
RunResult listRoutersFrom(const NameCase& c, bool mutualTls, const std::vector<std::string>& wrap,
                          const std::function<void(const std::string&)>& prepare) {
  const ServerCertFiles cert = IssueServerCert(c.cn, c.altNames);
  // With Require the handshake fails unless the client shows a certificate, so an accepted
  // mutual-TLS case also proves that the client presented its own.
  FakeService service(FakeServiceOptions{.https = true,
                                         .clientCert = mutualTls ? ClientCertMode::Require : ClientCertMode::None,
                                         .certFile = cert.certFile,
                                         .keyFile = cert.keyFile});
  service.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, "[]"});
  TempDir home;
  prepare(writeConfigDir(home));
  RunOptions opts;
  opts.home = home.path();
  // The command line is put together as wrap, orvane and its arguments, and the first word then
  // becomes the binary: orvane itself for an empty wrap, unshare for inSystemRootsOf.
  opts.args = wrap;
  opts.args.push_back(kOrvaneBinary);
  for (const std::string& arg : {std::string("router"), std::string("list"), std::string("--server"),
                                 serverUrl(service, c.host), std::string("--token"), std::string("t"),
                                 std::string("--org"), std::string(kOrgID)}) {
    opts.args.push_back(arg);
  }
  opts.binary = opts.args.front();
  opts.args.erase(opts.args.begin());
  RunResult r = Run(opts);
  // A refused certificate must end the exchange before any request is sent, so that the token in
  // it does not reach the service. The exit status alone would not show that.
  EXPECT_EQ(service.requestCount(), c.accepted ? 1u : 0u) << c.name;
  return r;
}

void checkOutcome(const NameCase& c, const RunResult& r) {
  SCOPED_TRACE(c.name);
  if (c.accepted) {
    EXPECT_EQ(r.status, 0) << r;
    return;
  }
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: request failed: GET ")) << r;
  // The message must name the host mismatch: a refusal for another reason, such as an unknown CA,
  // would otherwise pass as a correct one.
  EXPECT_THAT(r.err, ::testing::AnyOf(HasSubstr("hostname mismatch"), HasSubstr("no alternative certificate subject name")))
      << r;
}

TEST(ServerNamesTest, MutualTlsClientMatchesHostsByAlternativeNamesOnly) {
  const TestPki& pki = TestCerts();
  for (const NameCase& c : kNameCases) {
    const RunResult r = listRoutersFrom(c, true, {}, [&](const std::string& dir) {
      std::filesystem::copy_file(pki.clientCertFile, dir + "/cli.crt");
      std::filesystem::copy_file(pki.clientKeyFile, dir + "/cli.key");
      std::filesystem::copy_file(pki.caCertFile, dir + "/ca.crt");
    });
    checkOutcome(c, r);
  }
}

// The plain client trusts only the system's roots: it runs in a mount
// namespace whose system certificate directory holds the test CA instead.
std::string hashedCaDir(const TempDir& dir) {
  FILE* in = std::fopen(TestCerts().caCertFile.c_str(), "r");
  X509* ca = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
  if (in) std::fclose(in);
  if (!ca) return "";
  char name[32];
  // OpenSSL finds a CA in a directory by file name: the subject's hash as eight hex digits, a dot
  // and a counter that starts at 0. Under another name the CA would not be found.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  std::filesystem::copy_file(TestCerts().caCertFile, dir / name);
  return dir.path();
}

std::vector<std::string> inSystemRootsOf(const std::string& caDir) {
  // sh takes the first word after the script as $0, here caDir, and the rest as $@, which is the
  // orvane command that listRoutersFrom appends. -r maps the user to root in a new user namespace,
  // which the mount needs, and exec makes orvane's exit status that of the whole chain.
  return {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"", caDir};
}

TEST(ServerNamesTest, PlainClientMatchesHostsByAlternativeNamesOnly) {
  TempDir caDir;
  const std::string roots = hashedCaDir(caDir);
  ASSERT_FALSE(roots.empty());
  // Tries the same mount without a command, so that a machine that forbids it skips the test
  // rather than failing each case.
  RunOptions probe;
  probe.binary = "/usr/bin/unshare";
  probe.args = {"-rm", "/bin/sh", "-c", "mount --bind \"$0\" /etc/ssl/certs", roots};
  if (!orvane::testing::Run(probe).ok()) GTEST_SKIP() << "no mount namespace to put the test CA among the system's roots";

  for (const NameCase& c : kNameCases) {
    const RunResult r = listRoutersFrom(c, false, inSystemRootsOf(roots), [](const std::string&) {});
    checkOutcome(c, r);
  }
}

}  // namespace
}  // namespace orvane::testing
