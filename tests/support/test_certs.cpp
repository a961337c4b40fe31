/*
 * Builds a small certificate hierarchy in memory with OpenSSL, writes it as PEM files into a
 * temporary directory and issues further certificates on demand. The first call to any public
 * function generates everything once, and later calls share that state, including the CA key they
 * sign with. Each certificate goes through the same order: fields first, then extensions, then the
 * signature. The directory is removed at normal process exit.
 */
#include "support/test_certs.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "cli/internal/base/openssl.h"
#include "support/fatal.h"

namespace orvane::testing {
namespace {

using Pkey = base::PkeyPtr;
using Cert = base::X509Ptr;
using Bio = base::BioPtr;

Pkey newKey() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) Die("test PKI: EC key generation failed");
  return key;
}

// The pointer refers to memory owned by the BIO, so the text is copied out before the caller frees
// it.
std::string bioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string certPem(X509* x) {
  Bio b(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(b.get(), x)) Die("test PKI: writing certificate failed");
  return bioText(b.get());
}

// The null cipher leaves the key unencrypted, so that it loads without a passphrase.
std::string pkcs8Pem(EVP_PKEY* k) {
  Bio b(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr)) Die("test PKI: writing key failed");
  return bioText(b.get());
}

std::string sec1Pem(EVP_PKEY* k) {
  Bio b(BIO_new(BIO_s_mem()));
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(k, EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr);
  bool ok = ctx && OSSL_ENCODER_to_bio(ctx, b.get()) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) Die("test PKI: writing SEC 1 key failed");
  return bioText(b.get());
}

void setName(X509_NAME* name, const std::string& cn) {
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Orvane Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
}

// The context tells OpenSSL which certificates to derive values from: "hash" is computed from the
// public key of `cert`, and "keyid" is copied from the subject key identifier of `issuer`. So the
// key of `cert` must be set before the call, and the issuer must already carry its identifier.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) Die("test PKI: adding extension failed");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A certificate for `subjectKey`, issued by `issuer` (null: self-signed).
Cert makeCert(EVP_PKEY* subjectKey, const X509_NAME* subject, X509* issuer, int days) {
  Cert cert(X509_new());
  X509* x = cert.get();
  X509_set_version(x, X509_VERSION_3);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit, so the number fits 16 bytes as a positive DER integer: a first byte of
  // 0xff becomes 0x7f, and no leading zero byte is needed.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  // Starting an hour in the past keeps the certificate valid for a peer whose clock runs a little
  // behind. The end counts from now: 825 days are 71280000 seconds.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(days) * 24 * 3600);
  X509_set_subject_name(x, subject);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(x, subjectKey);
  return cert;
}

// Has to be the last step on a certificate, because the signature covers its fields and
// extensions.
void sign(X509* x, EVP_PKEY* key) {
  if (!X509_sign(x, key, EVP_sha256())) Die("test PKI: signing certificate failed");
}

struct Issued {
  Pkey key;
  Cert cert;
};

// The certificate is passed as its own issuer and signed with its own key. Its subject key
// identifier is what issueLeaf later refers to through "keyid".
Issued makeCa(const std::string& cn) {
  Issued ca{newKey(), nullptr};
  X509_NAME* name = X509_NAME_new();
  setName(name, cn);
  ca.cert = makeCert(ca.key.get(), name, nullptr, 3650);
  X509_NAME_free(name);
  addExtension(ca.cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.cert.get(), ca.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.cert.get(), ca.cert.get(), NID_subject_key_identifier, "hash");
  sign(ca.cert.get(), ca.key.get());
  return ca;
}

// Shared by generated leaves and signed requests. `usage` is the extended key usage, such as
// "serverAuth", and null `altNames` leaves that extension out.
Cert issueLeaf(EVP_PKEY* key, const X509_NAME* subject, const Issued& ca, int days, const char* usage,
               const char* altNames) {
  Cert cert = makeCert(key, subject, ca.cert.get(), days);
  addExtension(cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), ca.cert.get(), NID_ext_key_usage, usage);
  addExtension(cert.get(), ca.cert.get(), NID_authority_key_identifier, "keyid");
  if (altNames) addExtension(cert.get(), ca.cert.get(), NID_subject_alt_name, altNames);
  sign(cert.get(), ca.key.get());
  return cert;
}

Issued makeLeaf(const std::string& cn, const Issued& ca, const char* usage, const char* altNames) {
  Issued leaf{newKey(), nullptr};
  X509_NAME* name = X509_NAME_new();
  setName(name, cn);
  leaf.cert = issueLeaf(leaf.key.get(), name, ca, 825, usage, altNames);
  X509_NAME_free(name);
  return leaf;
}

std::string writeFile(const std::string& dir, const char* name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Die("test PKI: writing a PKI file failed");
  return path;
}

std::string makeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-pki-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) Die("test PKI: creating the temporary directory failed");
  return tmpl;
}

// Keeps the CA's key and certificate in memory beside the public paths, so that later calls can
// issue from the same CA.
struct State {
  TestPki pki;
  Issued ca;
};

// A plain pointer, because an atexit handler takes no arguments.
const std::string* g_dirToRemove = nullptr;

void removeDir() {
  std::error_code ec;
  std::filesystem::remove_all(*g_dirToRemove, ec);
}

State build() {
  State s;
  TestPki& p = s.pki;
  p.dir = makeTempDir();
  s.ca = makeCa("Orvane Test CA");
  Issued server = makeLeaf("localhost", s.ca, "serverAuth",
                           "IP:127.0.0.1,IP:::1,DNS:localhost,DNS:*.localhost,DNS:sub.localhost");
  Issued client = makeLeaf("test-device", s.ca, "clientAuth", nullptr);
  // A second CA with the same setup but another key, so its client certificate does not verify
  // against the first CA. Its key is not written out and goes away when this function returns.
  Issued otherCa = makeCa("Unrelated Test CA");
  Issued otherClient = makeLeaf("other-device", otherCa, "clientAuth", nullptr);

  p.caCertPem = certPem(s.ca.cert.get());
  p.caCertFile = writeFile(p.dir, "ca.crt", p.caCertPem);
  p.caKeyFile = writeFile(p.dir, "ca.key", pkcs8Pem(s.ca.key.get()));
  p.serverCertFile = writeFile(p.dir, "server.crt", certPem(server.cert.get()));
  p.serverKeyFile = writeFile(p.dir, "server.key", pkcs8Pem(server.key.get()));
  p.clientCertFile = writeFile(p.dir, "client.crt", certPem(client.cert.get()));
  p.clientKeyFile = writeFile(p.dir, "client.key", sec1Pem(client.key.get()));
  p.otherCaCertFile = writeFile(p.dir, "other-ca.crt", certPem(otherCa.cert.get()));
  p.otherClientCertFile = writeFile(p.dir, "other-client.crt", certPem(otherClient.cert.get()));
  p.otherClientKeyFile = writeFile(p.dir, "other-client.key", pkcs8Pem(otherClient.key.get()));
  return s;
}

const State& state() {
  static const State s = [] {
    State built = build();
    // The handler needs a string that outlives both `built` and the static state. This copy is
    // constructed before atexit is called, and exit runs in reverse order, so the directory is
    // removed before the string is destroyed.
    static const std::string dir = built.pki.dir;
    g_dirToRemove = &dir;
    std::atexit(removeDir);
    return built;
  }();
  return s;
}

}  // namespace

const TestPki& TestCerts() { return state().pki; }

ServerCertFiles IssueServerCert(const std::string& cn, const std::string& altNames) {
  static std::atomic<int> issued = 0;
  const State& s = state();
  Issued server = makeLeaf(cn, s.ca, "serverAuth", altNames.empty() ? nullptr : altNames.c_str());
  // The atomic counter gives each call its own file names, "issued-1", then "issued-2", even when
  // calls overlap.
  const std::string stem = "issued-" + std::to_string(++issued);
  return {writeFile(s.pki.dir, (stem + ".crt").c_str(), certPem(server.cert.get())),
          writeFile(s.pki.dir, (stem + ".key").c_str(), pkcs8Pem(server.key.get()))};
}

std::string SignCsr(const std::string& csrPem, int days) {
  const State& s = state();
  Bio in(BIO_new_mem_buf(csrPem.data(), static_cast<int>(csrPem.size())));
  X509_REQ* req = PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr);
  if (!req) return "";
  Pkey key(X509_REQ_get_pubkey(req));
  std::string pem;
  // The signature check shows that the requester holds the private key. On failure `pem` stays
  // empty, which is the error result. Only the subject and key are taken from the request;
  // extensions it asks for are not carried over.
  if (key && X509_REQ_verify(req, key.get()) == 1) {
    Cert cert = issueLeaf(key.get(), X509_REQ_get_subject_name(req), s.ca, days, "clientAuth", nullptr);
    pem = certPem(cert.get());
  }
  // Freed only now, since the subject name passed to issueLeaf belongs to the request.
  X509_REQ_free(req);
  return pem;
}

}  // namespace orvane::testing
