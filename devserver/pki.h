// The server's own certificate authority: an EC P-256 CA made at the first
// start (or kept in the state directory), the TLS certificate of the HTTPS
// listener, and the signing of client certificate requests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace orvane::devserver {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline constexpr int kCaValidityDays = 365;
inline constexpr int kServerCertValidityDays = 90;
inline constexpr int kClientCertValidityDays = 90;

class Pki {
 public:
  // Loads ca.key and ca.crt from `dir` when both are there, valid and
  // matching; otherwise makes a new CA and writes them (key 0600).
  // Throws std::runtime_error on failure.
  static Pki loadOrCreate(const std::string& dir);

  // A fresh server key and certificate for these DNS names and IP addresses.
  void issueServerCert(const std::vector<std::string>& dnsNames,
                       const std::vector<std::string>& ipAddresses);

  // Signs a PEM certificate request whose self-signature holds: subject and
  // key copied, client-authentication usage, kClientCertValidityDays.
  // Empty when the request does not parse or does not verify.
  std::optional<std::string> signCsr(const std::string& csrPem) const;

  // Sets up a server TLS context: certificate, key, TLS 1.2 or newer, and the
  // CA as the client certificate authority. With `requireClientCert` the
  // handshake fails without a client certificate signed by the CA; without it
  // a client certificate is asked for but not demanded.
  bool configureServerContext(SSL_CTX& ctx, bool requireClientCert) const;

  const std::string& caPem() const { return caPem_; }
  const std::string& caCertPath() const { return caCertPath_; }

 private:
  PkeyPtr caKey_;
  X509Ptr caCert_;
  std::string caPem_;
  std::string caCertPath_;
  PkeyPtr serverKey_;
  X509Ptr serverCert_;
};

// Common name of the verified client certificate of a TLS connection, or ""
// when there is none (or it did not verify).
std::string verifiedClientCommonName(const SSL* ssl);

}  // namespace orvane::devserver
