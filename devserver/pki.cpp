/*
 * Runs a small certificate authority on OpenSSL: it loads or makes the CA, issues the HTTPS server
 * certificate, signs client requests and sets up the TLS context. Each certificate goes through
 * the same steps, newCert, then addExtension, then sign. The CA has to exist before a server
 * certificate or a client request can be signed, and the server certificate has to exist before
 * configureServerContext succeeds. During a handshake the context only records whether the client
 * certificate verified; verifiedClientCommonName reads that result later.
 */
#include "devserver/pki.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "cli/internal/base/files.h"
#include "cli/internal/base/openssl.h"
#include "devserver/util.h"

namespace orvane::devserver {

namespace {

using base::BioPtr;
using ReqPtr = std::unique_ptr<X509_REQ, base::OpensslFree<X509_REQ_free>>;
using NamePtr = std::unique_ptr<X509_NAME, base::OpensslFree<X509_NAME_free>>;
using BnPtr = std::unique_ptr<BIGNUM, base::OpensslFree<BN_free>>;

constexpr long kSecondsPerDay = 24L * 60 * 60;
constexpr long kBackdateSeconds = 5L * 60;  // tolerate clocks a little behind
constexpr unsigned char kSessionContext[] = "orvane-devserver";

// Reports the oldest queued error, usually the root cause, then empties the rest of OpenSSL's
// per-thread queue so that a later failure does not report a stale reason.
[[noreturn]] void opensslFailure(const char* what) {
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(std::string(what) + ": " + reason);
}

// The BIO reads straight from the string's memory without copying it, so the text must outlive the
// BIO.
BioPtr memoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// BIO_get_mem_data lends a pointer into the BIO's own buffer; the bytes are copied here because
// they vanish with the BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

PkeyPtr newEcKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) opensslFailure("generating EC key");
  return key;
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
    opensslFailure("encoding key");
  }
  return bioText(bio.get());
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(bio.get(), cert)) opensslFailure("encoding certificate");
  return bioText(bio.get());
}

NamePtr makeName(const char* organisation, const char* commonName) {
  NamePtr name(X509_NAME_new());
  auto add = [&](const char* field, const char* value) {
    // A length of -1 makes OpenSSL measure the C string itself; the last two arguments append each
    // field as a separate entry, so O comes before CN.
    if (!X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value), -1, -1, 0)) {
      opensslFailure("building name");
    }
  };
  add("O", organisation);
  add("CN", commonName);
  return name;
}

void setRandomSerial(X509* cert) {
  BnPtr serial(BN_new());
  // 127 random bits fit in 16 bytes with the sign bit clear, so the serial is never negative and
  // stays below the 20-byte limit for certificates.
  if (!serial || !BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) {
    opensslFailure("making serial number");
  }
}

// A version-3 certificate without extensions, not yet signed.
X509Ptr newCert(const X509_NAME* subject, const X509_NAME* issuer, EVP_PKEY* publicKey, int days) {
  X509Ptr cert(X509_new());
  // X.509 versions count from zero, so 2 means version 3, which extensions need. Both times are
  // relative to now: 90 days gives a notAfter 7,776,000 seconds ahead, while notBefore lies 300
  // seconds back.
  if (!cert || !X509_set_version(cert.get(), 2) ||
      !X509_set_subject_name(cert.get(), subject) || !X509_set_issuer_name(cert.get(), issuer) ||
      !X509_set_pubkey(cert.get(), publicKey) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kSecondsPerDay)) {
    opensslFailure("building certificate");
  }
  setRandomSerial(cert.get());
  return cert;
}

// Parses the value in OpenSSL's configuration syntax. The context supplies the certificates from
// which "hash" and "keyid" are computed; for a self-signed CA, issuer and cert are the same
// object.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) opensslFailure("building certificate extension");
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked,
  // and only then is the result checked.
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) opensslFailure("adding certificate extension");
}

// Has to come last: the signature covers the extensions, and a later change to the certificate
// would invalidate it.
void sign(X509* cert, EVP_PKEY* key) {
  if (!X509_sign(cert, key, EVP_sha256())) opensslFailure("signing certificate");
}

// Usable for another day at least, and made for this key.
bool caStillUsable(X509* cert, EVP_PKEY* key) {
  std::time_t tomorrow = std::time(nullptr) + kSecondsPerDay;
  // X509_cmp_time returns 0 for a time it cannot read, so a malformed expiry also counts as
  // unusable.
  return X509_check_private_key(cert, key) == 1 &&
         X509_cmp_time(X509_get0_notAfter(cert), &tomorrow) > 0;
}

// Returning 1 lets the handshake go on after a verification error. The error stays in the
// connection's verify result, where verifiedClientCommonName finds it.
int acceptAnyClientCert(int, X509_STORE_CTX*) { return 1; }

}  // namespace

Pki Pki::loadOrCreate(const std::string& dir) {
  Pki pki;
  const std::string keyPath = dir + "/ca.key";
  pki.caCertPath_ = dir + "/ca.crt";
  auto keyText = base::ReadFile(keyPath);
  auto certText = base::ReadFile(pki.caCertPath_);
  if (keyText && certText) {
    pki.caKey_.reset(PEM_read_bio_PrivateKey(memoryBio(*keyText).get(), nullptr, nullptr, nullptr));
    pki.caCert_.reset(PEM_read_bio_X509(memoryBio(*certText).get(), nullptr, nullptr, nullptr));
    // A file that does not parse leaves its pointer null and errors in the queue; without this, a
    // later opensslFailure could report them.
    ERR_clear_error();
    if (pki.caKey_ && pki.caCert_ && caStillUsable(pki.caCert_.get(), pki.caKey_.get())) {
      pki.caPem_ = certPem(pki.caCert_.get());
      return pki;
    }
    std::fprintf(stderr, "note: the CA in %s is unusable or expiring; making a new one\n",
                 dir.c_str());
  }

  pki.caKey_ = newEcKey();
  NamePtr name = makeName("Orvane Dev", "Orvane Development CA");
  // Subject and issuer are the same name and the CA's own key signs, which makes the certificate
  // self-signed.
  pki.caCert_ = newCert(name.get(), name.get(), pki.caKey_.get(), kCaValidityDays);
  X509* ca = pki.caCert_.get();
  // With pathlen:0 the CA can issue end certificates but no further CAs below it.
  addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issued certificates copy this identifier through "keyid:always", which fails when the issuer
  // has none.
  addExtension(ca, ca, NID_subject_key_identifier, "hash");
  sign(ca, pki.caKey_.get());
  pki.caPem_ = certPem(ca);

  // If the key is written but the certificate is not, an old ca.crt left beside it no longer
  // matches, and caStillUsable rejects the pair at the next start.
  if (!writeFile(keyPath, keyPem(pki.caKey_.get()), 0600) ||
      !writeFile(pki.caCertPath_, pki.caPem_, 0644)) {
    throw std::runtime_error("cannot write the CA files in " + dir);
  }
  return pki;
}

void Pki::issueServerCert(const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& ipAddresses) {
  serverKey_ = newEcKey();
  NamePtr subject = makeName("Orvane Dev", dnsNames.empty() ? "localhost" : dnsNames[0].c_str());
  serverCert_ = newCert(subject.get(), X509_get_subject_name(caCert_.get()), serverKey_.get(),
                        kServerCertValidityDays);
  std::string altNames;
  for (const std::string& dns : dnsNames) altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : ipAddresses) altNames += (altNames.empty() ? "IP:" : ",IP:") + ip;
  X509* cert = serverCert_.get();
  addExtension(cert, caCert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, caCert_.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert, caCert_.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert, caCert_.get(), NID_subject_alt_name, altNames);
  addExtension(cert, caCert_.get(), NID_authority_key_identifier, "keyid:always");
  sign(cert, caKey_.get());
}

std::optional<std::string> Pki::signCsr(const std::string& csrPem) const {
  ReqPtr req(PEM_read_bio_X509_REQ(memoryBio(csrPem).get(), nullptr, nullptr, nullptr));
  // The key is borrowed from the request and must not be freed. Verifying the request with it
  // proves that the sender holds the private key.
  EVP_PKEY* publicKey = req ? X509_REQ_get0_pubkey(req.get()) : nullptr;
  if (!publicKey || X509_REQ_verify(req.get(), publicKey) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  try {
    // Only the subject and public key come from the request; extensions it asks for are ignored,
    // so a client cannot request CA rights or server usage.
    X509Ptr cert = newCert(X509_REQ_get_subject_name(req.get()),
                           X509_get_subject_name(caCert_.get()), publicKey,
                           kClientCertValidityDays);
    X509* c = cert.get();
    addExtension(c, caCert_.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c, caCert_.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(c, caCert_.get(), NID_ext_key_usage, "clientAuth");
    addExtension(c, caCert_.get(), NID_subject_key_identifier, "hash");
    addExtension(c, caCert_.get(), NID_authority_key_identifier, "keyid:always");
    sign(c, caKey_.get());
    return certPem(c);
  } catch (const std::runtime_error&) {
    // opensslFailure has already cleared the error queue, so nothing is left behind for the next
    // TLS call.
    return std::nullopt;
  }
}

bool Pki::configureServerContext(SSL_CTX& ctx, bool requireClientCert) const {
  if (!serverCert_ || !serverKey_) return false;
  // The context takes its own references, so this object keeps its certificates and key. The CA
  // goes in twice: into the store to verify client certificates, and into the list of names sent
  // to clients. Session resumption with client certificates needs the session context; its length
  // leaves out the terminating zero.
  if (SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(&ctx, serverCert_.get()) != 1 ||
      SSL_CTX_use_PrivateKey(&ctx, serverKey_.get()) != 1 ||
      SSL_CTX_check_private_key(&ctx) != 1 ||
      X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), caCert_.get()) != 1 ||
      SSL_CTX_add_client_CA(&ctx, caCert_.get()) != 1 ||
      SSL_CTX_set_session_id_context(&ctx, kSessionContext, sizeof kSessionContext - 1) != 1) {
    ERR_clear_error();
    return false;
  }
  SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION);
  if (requireClientCert) {
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  } else {
    // SSL_VERIFY_PEER alone accepts a missing certificate but would still abort on a bad one; the
    // callback lets that connection through as well.
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, acceptAnyClientCert);
  }
  return true;
}

std::string verifiedClientCommonName(const SSL* ssl) {
  if (!ssl) return "";
  X509* peer = SSL_get0_peer_certificate(ssl);
  // The verify result is also X509_V_OK when the client sent no certificate, so the null check is
  // needed too.
  if (!peer || SSL_get_verify_result(ssl) != X509_V_OK) return "";
  X509_NAME* subject = X509_get_subject_name(peer);
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return "";
  unsigned char* utf8 = nullptr;
  // Converts whatever string type the certificate uses to UTF-8 in a buffer that the caller must
  // free. The length is passed on because the value may contain zero bytes.
  int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (length < 0) return "";
  std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return cn;
}

}  // namespace orvane::devserver
