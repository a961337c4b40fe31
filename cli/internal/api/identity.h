// The client side of mutual TLS: the certificate chain and private key that
// the transport presents, read and checked once, and the extra CA
// certificates it trusts besides the system's roots.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/internal/base/openssl.h"
#include "cli/internal/base/result.h"

namespace orvane::api {

struct ClientIdentity {
  std::vector<base::X509Ptr> chain;  // every certificate of the chain file, leaf first
  base::PkeyPtr key;
  std::string caFile;  // read when the first TLS connection is set up
  std::optional<std::vector<base::X509Ptr>> extraCas;
};

// Reads the PEM certificates of `certFile` (other blocks and text between
// them are skipped) and the first PEM private key of `keyFile`, and checks
// that the key belongs to the first certificate. An encrypted key is not
// usable. Errors: "open <file>: ...", "no certificate found in <file>",
// "parsing certificate: <reason>", "no private key found in <file>",
// "parsing private key: <reason>", "private key does not match
// certificate: <reason>".
base::Result<ClientIdentity> loadIdentity(const std::string& certFile, const std::string& keyFile,
                                          const std::string& caFile);

// A CURLOPT_SSL_CTX_FUNCTION with a ClientIdentity as its data: sets the
// identity's certificate chain and key on the connection's context, as they
// were read (curl is given no files or PEM text to read them again), and
// adds the certificates of the identity's CA file to the store that curl
// verifies with (curl puts the system's roots into the same store). The CA
// file is read on the first TLS connection, and only once: a run against
// an http:// server never reads it. Blocks that don't parse are skipped; a
// missing or unreadable file, or anything but a regular file, adds nothing.
CURLcode useIdentity(CURL* curl, void* sslCtx, void* identity);

}  // namespace orvane::api
