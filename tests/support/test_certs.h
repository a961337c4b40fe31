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

struct ServerCertFiles {
  std::string certFile, keyFile;
};

// A server certificate from the test CA with the common name `cn` and the
// subject alternative names `altNames` in OpenSSL's notation
// ("DNS:a.test,IP:127.0.0.1"; empty: no such extension), written with its
// key into the PKI's directory under new names.
ServerCertFiles IssueServerCert(const std::string& cn, const std::string& altNames);

}  // namespace orvane::testing
