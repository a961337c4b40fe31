#include "cli/internal/api/identity.h"

#include <sys/stat.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cli/internal/base/files.h"

namespace orvane::api {
namespace {

using base::BioPtr;
using base::PkeyPtr;
using base::X509Ptr;

// A read-only memory BIO over `text`; null when it can't be made.
BioPtr readingBio(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The reason of OpenSSL's latest error, or `fallback`; clears the queue.
std::string opensslReason(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason ? reason : fallback;
}

// Whether the PEM reader failed for want of a further block of the kind it
// looked for (rather than on a block that did not parse).
bool noFurtherBlock() {
  const unsigned long code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}

// Never asks for a pass phrase: an encrypted key simply fails to load.
int refusePassphrase(char*, int, int, void*) { return -1; }

struct PemCertificates {
  std::vector<X509Ptr> certs;             // in the order of the text
  std::optional<std::string> firstError;  // why the first broken block did not parse
};

// Every certificate block of `pem`; text and blocks of other kinds around
// them are skipped. A block that does not parse is noted and passed over.
PemCertificates readCertificates(std::string_view pem) {
  PemCertificates found;
  const BioPtr bio = readingBio(pem);
  if (!bio) {
    found.firstError = "cannot read the certificates";
    return found;
  }
  for (;;) {
    const size_t unread = BIO_ctrl_pending(bio.get());
    if (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, refusePassphrase, nullptr)}) {
      found.certs.push_back(std::move(cert));
      continue;
    }
    // The reader has passed the broken block; one that read nothing is the last.
    if (noFurtherBlock() || BIO_ctrl_pending(bio.get()) >= unread) break;
    std::string reason = opensslReason("malformed certificate");
    if (!found.firstError) found.firstError = std::move(reason);
  }
  ERR_clear_error();
  return found;
}

// The certificates of `certFile`, every one of which must parse, leaf
// first.
base::Result<std::vector<X509Ptr>> loadChain(const std::string& certFile) {
  auto text = base::ReadFile(certFile);
  if (!text) return text.error();
  PemCertificates chain = readCertificates(*text);
  if (chain.firstError) return base::Error("parsing certificate: " + *chain.firstError);
  if (chain.certs.empty()) return base::Error(fmt::format("no certificate found in {}", certFile));
  return std::move(chain.certs);
}

// Whether `pem` holds a block labelled as a private key ("PRIVATE KEY",
// "ENCRYPTED PRIVATE KEY", "EC PRIVATE KEY", ...): the error is "no
// private key found in <keyFile>", or "parsing private key: <reason>" when
// a block could not be read. (The key reader can't tell a missing key from
// a broken one; OpenSSL's block reader can.)
base::Status hasPrivateKeyBlock(std::string_view pem, const std::string& keyFile) {
  const BioPtr bio = readingBio(pem);
  unsigned char* data = nullptr;
  long length = 0;
  const bool found = bio && PEM_bytes_read_bio_secmem(&data, &length, nullptr, PEM_STRING_EVP_PKEY, bio.get(),
                                                      refusePassphrase, nullptr) == 1;
  OPENSSL_secure_clear_free(data, static_cast<size_t>(std::max(length, 0L)));
  if (found) return base::Ok();
  if (!bio || noFurtherBlock()) {
    ERR_clear_error();
    return base::Error(fmt::format("no private key found in {}", keyFile));
  }
  return base::Error("parsing private key: " + opensslReason("malformed key"));
}

// The first private key of `keyFile`; text and other blocks before it are
// skipped.
base::Result<PkeyPtr> loadKey(const std::string& keyFile) {
  auto text = base::ReadFile(keyFile);
  if (!text) return text.error();
  auto found = hasPrivateKeyBlock(*text, keyFile);
  PkeyPtr key;
  if (found) {
    const BioPtr bio = readingBio(*text);
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
  }
  OPENSSL_cleanse(text->data(), text->size());
  if (!found) return found.error();
  if (!key) return base::Error("parsing private key: " + opensslReason("malformed key"));
  ERR_clear_error();
  return key;
}

// Every certificate of the CA file that parses; an unreadable file gives
// none, and so does anything but a regular file (a FIFO would never end).
std::vector<X509Ptr> loadExtraCas(const std::string& caFile) {
  struct stat info {};
  if (caFile.empty() || ::stat(caFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  auto text = base::ReadFile(caFile);
  if (!text) return {};
  return std::move(readCertificates(*text).certs);
}

}  // namespace

base::Result<ClientIdentity> loadIdentity(const std::string& certFile, const std::string& keyFile,
                                          const std::string& caFile) {
  auto chain = loadChain(certFile);
  if (!chain) return chain.error();
  auto key = loadKey(keyFile);
  if (!key) return key.error();
  if (X509_check_private_key(chain->front().get(), key->get()) != 1) {
    return base::Error("private key does not match certificate: " + opensslReason("key values mismatch"));
  }
  ClientIdentity id;
  id.chain = std::move(*chain);
  id.key = std::move(*key);
  id.caFile = caFile;
  return id;
}

CURLcode useIdentity(CURL*, void* sslCtx, void* identity) {
  auto* id = static_cast<ClientIdentity*>(identity);
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  bool set = SSL_CTX_use_certificate(ctx, id->chain.front().get()) == 1;
  for (size_t i = 1; set && i < id->chain.size(); ++i) set = SSL_CTX_add1_chain_cert(ctx, id->chain[i].get()) == 1;
  set = set && SSL_CTX_use_PrivateKey(ctx, id->key.get()) == 1;
  if (!set) {
    ERR_clear_error();
    return CURLE_SSL_CERTPROBLEM;
  }
  if (!id->extraCas) id->extraCas = loadExtraCas(id->caFile);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const X509Ptr& ca : *id->extraCas) X509_STORE_add_cert(store, ca.get());
  ERR_clear_error();  // a duplicate certificate is not a problem
  return CURLE_OK;
}

}  // namespace orvane::api
