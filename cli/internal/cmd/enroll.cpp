#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/internal/api/client.h"
#include "cli/internal/api/token_subject.h"
#include "cli/internal/base/files.h"
#include "cli/internal/base/openssl.h"
#include "cli/internal/cmd/auth.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/config/config.h"
#include "cli/internal/config/credentials.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

namespace {

struct EnrollOptions {
  std::string server;
  bool force = false;
};

// What the two ways into enrollment print and say when they fail.
struct EnrollTexts {
  const char* start;             // first progress text
  const char* keyWritten;        // after the key was written
  const char* keyWriteError;     // prefix when the key can't be written
  const char* submitting;        // before the request goes out
  const char* submitError;       // prefix for a failed submission; null: unchanged
  const char* emptyCertificate;  // message for a reply without certificate
  const char* certArrived;       // once the certificate is there
  const char* certWriteError;    // prefix when the certificate can't be written
};

constexpr EnrollTexts kEnrollCommandTexts{
    "Generating key pair... ", "done.\n", "writing private key", "Submitting CSR... ",
    "enrollment failed",
    "server returned an empty certificate (is STEP_CA_URL configured on the server?)", "done.\n",
    "writing certificate"};

constexpr EnrollTexts kAutoEnrollTexts{
    "Enrolling device for mTLS... ", "", "writing key", "", nullptr,
    "server returned empty certificate", "", "writing cert"};

constexpr const char* kCertOrganization = "Orvane";

using KeyPtr = base::PkeyPtr;

base::Status runEnroll(std::ostream& out, const EnrollOptions& opts, const RunContext& global);
base::Result<std::string> enrollToken(std::ostream& out, const std::string& server, const RunContext& global,
                                      const config::Config& cfg);

base::Result<KeyPtr> generateKey();
base::Result<std::string> encodePrivateKey(EVP_PKEY* key);
base::Result<std::string> createCSR(EVP_PKEY* key, const std::string& commonName);

// A staged file is removed again unless it was moved into place, also when
// a signal (Ctrl-C during the request) ends the process.
using base::StagedFile;

struct Placement {
  StagedFile* file;
  const char* errorPrefix;  // for a failure to move it into place
};

base::Result<bool> enrollDevice(std::ostream& out, const std::string& server, const std::string& token,
                                const config::CertPathSet& paths, const EnrollTexts& texts,
                                const api::HttpSetup& http);
base::Result<StagedFile> stageKey(EVP_PKEY* key, const config::CertPathSet& paths, const EnrollTexts& texts);
base::Status checkPlaceable(const config::CertPathSet& paths, const EnrollTexts& texts);
base::Result<std::pair<std::string, std::string>> requestCertificate(std::ostream& out,
                                                                     const std::string& server,
                                                                     const std::string& token, EVP_PKEY* key,
                                                                     const EnrollTexts& texts,
                                                                     const api::HttpSetup& http);
base::Result<bool> storeCertificate(StagedFile& stagedKey, const std::pair<std::string, std::string>& reply,
                                    const config::CertPathSet& paths, const EnrollTexts& texts);
base::Result<StagedFile> stageFile(const std::string& target, std::string_view data, mode_t mode);
mode_t publicFileMode(const std::string& target);
base::Status placeAll(const std::vector<Placement>& placements);

}  // namespace

std::unique_ptr<command::Command> enrollCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "enroll";
  cmd->Short = "Enroll this device with a client certificate for mTLS";
  cmd->Examples = {
      {"Enrol this machine with the stored server and token:",
       "orvane enroll"},
      {"Replace the client certificate of an enrolled machine:",
       "orvane enroll --force"},
      {"Enrol against another server with a token from the environment:",
       "ORVANE_TOKEN=\"$ORVANE_CI_TOKEN\" orvane enroll --server https://eu-west.api.orvane.net"},
  };
  cmd->Long =
      "Generate an ECDSA P-256 key pair, submit a CSR to Orvane, and store\n"
      "the signed client certificate locally.\n"
      "\n"
      "After enrollment, the CLI presents the certificate during every API call's\n"
      "TLS handshake alongside your Bearer token for stronger authentication.\n"
      "\n"
      "Certificates are stored in ~/.config/orvane/:\n"
      "  cli.key  \u2014 private key (mode 0600, never leaves this machine)\n"
      "  cli.crt  \u2014 signed client certificate\n"
      "  ca.crt   \u2014 Orvane CA bundle";
  auto opts = std::make_shared<EnrollOptions>();
  cmd->Flags().String(&opts->server, "server", 0, "", "Orvane server URL (overrides config)");
  cmd->Flags().Bool(&opts->force, "force", 0, false, "Re-enroll even if a certificate already exists");
  cmd->Run = [&global, opts](command::Command& self, const command::Args&) {
    return runEnroll(self.Out(), *opts, global);
  };
  return cmd;
}

base::Status autoEnroll(std::ostream& out, const std::string& server, const std::string& token,
                        const api::HttpSetup& http) {
  auto paths = config::CertPaths();
  if (!paths.ok()) return paths.error();
  auto enrolled = enrollDevice(out, server, token, *paths, kAutoEnrollTexts, http);
  if (!enrolled.ok()) return enrolled.error();
  say(out, "done.\n");
  return base::Ok();
}

std::string commonNameFor(const std::string& token) {
  const std::string subject = api::ExtractSubFromJWT(token);
  if (subject.empty()) return "orvane-cli";
  return "orvane-agent-cli-" + subject.substr(0, 8);
}

namespace {

// ---- the enroll command ----

base::Status runEnroll(std::ostream& out, const EnrollOptions& opts, const RunContext& global) {
  auto cfg = global.config->Load();
  if (!cfg.ok()) return cfg.error();
  // --server, else ORVANE_SERVER, else the configured server.
  std::string server = opts.server;
  if (server.empty()) server = global.env.server;
  if (server.empty()) server = cfg->Server;
  if (server.empty()) server = prompt(out, "Server URL: ");
  auto token = enrollToken(out, server, global, *cfg);
  if (!token.ok()) return token.error();

  auto paths = config::CertPaths();
  if (!paths.ok()) return paths.error();
  if (!opts.force && enrolledCertExists()) {
    return base::Error(fmt::format("already enrolled (certificate exists at {})\nUse --force to re-enroll",
                                   paths->Cert));
  }

  auto caWritten = enrollDevice(out, server, *token, *paths, kEnrollCommandTexts, global.http);
  if (!caWritten.ok()) return caWritten.error();
  std::string report = fmt::format("Enrolled successfully.\n  Certificate: {}\n  Private key: {}\n",
                                   paths->Cert, paths->Key);
  if (*caWritten) report += fmt::format("  CA bundle:   {}\n", paths->CA);
  report += "mTLS will be used automatically for all subsequent API calls.\n";
  say(out, report);
  return base::Ok();
}

// The global --token, else ORVANE_TOKEN, else the stored token, else a
// password login whose token serves this run only.
base::Result<std::string> enrollToken(std::ostream& out, const std::string& server, const RunContext& global,
                                      const config::Config& cfg) {
  if (!global.token.empty()) return global.token;
  if (!global.env.token.empty()) return global.env.token;
  if (!cfg.Token.empty()) return cfg.Token;
  say(out, "Authentication required for enrollment.\n");
  const std::string email = prompt(out, "Email: ");
  auto password = readPassword(out);
  if (!password.ok()) return password.error();
  auto token = api::Login(server, email, *password, global.http);
  if (!token.ok()) return base::Error::wrap("login failed", token.error());
  return token;
}

// ---- the shared procedure ----

// The files of the previous enrollment stay untouched until the new
// certificate has arrived and every new file is written: the new key waits
// in a temporary file, and all files are then moved into place together.
// Gives whether a CA bundle was stored.
base::Result<bool> enrollDevice(std::ostream& out, const std::string& server, const std::string& token,
                                const config::CertPathSet& paths, const EnrollTexts& texts,
                                const api::HttpSetup& http) {
  say(out, texts.start);
  auto key = generateKey();
  if (!key.ok()) return base::Error::wrap("generating key", key.error());
  auto stagedKey = stageKey(key->get(), paths, texts);
  if (!stagedKey.ok()) return stagedKey.error();
  say(out, texts.keyWritten);

  auto reply = requestCertificate(out, server, token, key->get(), texts, http);
  if (!reply.ok()) return reply.error();
  say(out, texts.certArrived);
  return storeCertificate(*stagedKey, *reply, paths, texts);
}

// The private key in a temporary file beside its place, mode 0600, once it
// is clear that every file can take its place.
base::Result<StagedFile> stageKey(EVP_PKEY* key, const config::CertPathSet& paths, const EnrollTexts& texts) {
  auto keyPEM = encodePrivateKey(key);
  if (!keyPEM.ok()) return base::Error::wrap("marshaling key", keyPEM.error());
  const std::string dir = std::filesystem::path(paths.Key).parent_path().string();
  if (auto made = config::MakeDirs(dir); !made.ok()) {
    return base::Error::wrap("creating config dir", made.error());
  }
  if (auto placeable = checkPlaceable(paths, texts); !placeable.ok()) return placeable.error();
  auto staged = stageFile(paths.Key, *keyPEM, 0600);
  OPENSSL_cleanse(keyPEM->data(), keyPEM->size());
  if (!staged.ok()) return base::Error::wrap(texts.keyWriteError, staged.error());
  return staged;
}

// What can be known before the request is checked before it, so that a
// certificate is not issued only to be thrown away: a directory in the
// place of a file would refuse the new file. (That the directory takes new
// files shows when the key is staged in it.)
base::Status checkPlaceable(const config::CertPathSet& paths, const EnrollTexts& texts) {
  const std::pair<const std::string*, const char*> files[] = {
      {&paths.Key, texts.keyWriteError}, {&paths.Cert, texts.certWriteError}, {&paths.CA, "writing CA bundle"}};
  for (const auto& [path, errorPrefix] : files) {
    struct stat st {};
    if (::lstat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return base::Error::wrap(errorPrefix, base::Error(*path + " is a directory"));
    }
  }
  return base::Ok();
}

// Sends the certificate request and gives the non-empty certificate and
// the CA bundle.
base::Result<std::pair<std::string, std::string>> requestCertificate(std::ostream& out,
                                                                     const std::string& server,
                                                                     const std::string& token, EVP_PKEY* key,
                                                                     const EnrollTexts& texts,
                                                                     const api::HttpSetup& http) {
  auto csr = createCSR(key, commonNameFor(token));
  if (!csr.ok()) return base::Error::wrap("creating CSR", csr.error());
  say(out, texts.submitting);
  auto reply = api::EnrollCLI(server, token, *csr, http);
  if (!reply.ok()) {
    if (texts.submitError == nullptr) return reply.error();
    return base::Error::wrap(texts.submitError, reply.error());
  }
  if (reply->first.empty()) return base::Error(texts.emptyCertificate);
  return reply;
}

// Writes the certificate and the bundle beside their places, then switches
// them and the key in together. Gives whether a bundle was stored.
base::Result<bool> storeCertificate(StagedFile& stagedKey, const std::pair<std::string, std::string>& reply,
                                    const config::CertPathSet& paths, const EnrollTexts& texts) {
  const auto& [certPEM, caBundle] = reply;
  auto stagedCert = stageFile(paths.Cert, certPEM, publicFileMode(paths.Cert));
  if (!stagedCert.ok()) return base::Error::wrap(texts.certWriteError, stagedCert.error());
  std::vector<Placement> placements{{&stagedKey, texts.keyWriteError}, {&*stagedCert, texts.certWriteError}};
  std::optional<base::Result<StagedFile>> stagedCA;
  if (!caBundle.empty()) {
    stagedCA.emplace(stageFile(paths.CA, caBundle, publicFileMode(paths.CA)));
    if (!stagedCA->ok()) return base::Error::wrap("writing CA bundle", stagedCA->error());
    placements.push_back({&**stagedCA, "writing CA bundle"});
  }
  if (auto placed = placeAll(placements); !placed.ok()) return placed.error();
  return stagedCA.has_value();
}

// ---- key and certificate request ----

// The reason of OpenSSL's latest error, clearing its error queue.
base::Error opensslError(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::Error(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return base::Error(text);
}

using base::BioPtr;

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

base::Result<KeyPtr> generateKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return opensslError("key generation failed");
  return key;
}

// The SEC 1 form of an EC private key in an "EC PRIVATE KEY" PEM block.
base::Result<std::string> encodePrivateKey(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PrivateKey(key, &der);
  if (length <= 0) return opensslError("cannot encode the private key");
  BioPtr bio(BIO_new(BIO_s_secmem()));
  const bool written = bio && PEM_write_bio(bio.get(), "EC PRIVATE KEY", "", der, length) > 0;
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  if (!written) return opensslError("cannot encode the private key");
  return bioText(bio.get());
}

// A PKCS #10 request for `key` with the subject O=Orvane, CN=commonName and
// nothing else, signed with ECDSA and SHA-256, in PEM form.
base::Result<std::string> createCSR(EVP_PKEY* key, const std::string& commonName) {
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(X509_REQ_new(), &X509_REQ_free);
  if (!request || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1) {
    return opensslError("cannot make the request");
  }
  X509_NAME* subject = X509_REQ_get_subject_name(request.get());
  const auto text = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  const std::string organization = kCertOrganization;
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, text(organization),
                                 static_cast<int>(organization.size()), -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, text(commonName),
                                 static_cast<int>(commonName.size()), -1, 0) != 1) {
    return opensslError("invalid subject");
  }
  if (X509_REQ_set_pubkey(request.get(), key) != 1 ||
      X509_REQ_sign(request.get(), key, EVP_sha256()) <= 0) {
    return opensslError("cannot sign the request");
  }
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509_REQ(bio.get(), request.get()) != 1) {
    return opensslError("cannot encode the request");
  }
  return bioText(bio.get());
}

// ---- files ----

// Failures name the file that the staged one stands for; the creation of
// the temporary file counts as opening it.
base::Result<StagedFile> stageFile(const std::string& target, std::string_view data, mode_t mode) {
  StagedFile staged(target);
  if (auto failed = staged.Write(data, mode)) {
    const char* op = std::string_view(failed->op) == "create" ? "open" : failed->op;
    return base::SystemError(op, target, failed->err);
  }
  return base::Result<StagedFile>(std::move(staged));
}

// A certificate keeps the bits of the file it replaces; a new one gets
// 0644 minus the file-creation mask.
mode_t publicFileMode(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

// Switches every staged file in at once; a failure names the file it
// happened for.
base::Status placeAll(const std::vector<Placement>& placements) {
  std::vector<config::NewCredential> files;
  for (const Placement& p : placements) {
    files.push_back({p.file, std::filesystem::path(p.file->target()).filename().string()});
  }
  const std::string dir = std::filesystem::path(placements.front().file->target()).parent_path().string();
  if (auto failed = config::SwitchCredentials(dir, files)) {
    return base::Error::wrap(placements[failed->file].errorPrefix, failed->error);
  }
  return base::Ok();
}

}  // namespace

}  // namespace orvane::cmd
