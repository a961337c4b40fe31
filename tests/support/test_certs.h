// A throw-away PKI for tests: a CA, a server certificate for loopback names,
// a client certificate from the CA, and an unrelated CA with its own client.
#pragma once

#include <string>

namespace orvane::testing {

struct TestPki {
  std::string dir;  // temporary directory holding every file below
  std::string caCertFile, caKeyFile;
  std::string serverCertFile, serverKeyFile;            // signed by the CA
  std::string clientCertFile, clientKeyFile;            // CN "test-device", signed by the CA
  std::string otherCaCertFile;                          // an unrelated CA
  std::string otherClientCertFile, otherClientKeyFile;  // signed by the unrelated CA
  std::string caCertPem;
};

// Generated once per process (EC P-256 keys). The server certificate names
// 127.0.0.1, ::1, localhost, *.localhost and sub.localhost. The client key
// file is in SEC 1 form ("EC PRIVATE KEY"), the others in PKCS #8.
// Aborts the process when OpenSSL fails, since no test can run without it.
const TestPki& TestCerts();

// Signs a PEM certificate request with the test CA for `days` days (client
// authentication usage, subject and key from the request). Returns the PEM
// certificate, or "" when the request does not parse or its signature is bad.
std::string SignCsr(const std::string& csrPem, int days);

}  // namespace orvane::testing
