// `orvane enroll`: key, certificate request, stored files, and what stays
// behind when a step fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/internal/cmd/auth.h"
#include "cli/internal/config/config.h"
#include "support/binaries.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kUserId = "b37523a5-3b4a-4ee2-8463-513755ac0ecd";

// What a certificate request says about itself, as OpenSSL reads it.
struct CsrFacts {
  std::string subject;  // "O=...,CN=..." in the order of the request
  std::string keyGroup;
  int signatureNid = 0;
  bool selfSignatureValid = false;
  int attributes = -1;
  long version = -1;
};

CsrFacts Inspect(const std::string& pem) {
  CsrFacts facts;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(
      PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr), &X509_REQ_free);
  if (!req) return facts;
  const X509_NAME* name = X509_REQ_get_subject_name(req.get());
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (!facts.subject.empty()) facts.subject += ",";
    facts.subject += OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
    facts.subject += "=";
    facts.subject.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                         static_cast<size_t>(ASN1_STRING_length(value)));
  }
  EVP_PKEY* key = X509_REQ_get0_pubkey(req.get());
  char group[64] = {};
  size_t groupLength = 0;
  if (key && EVP_PKEY_get_group_name(key, group, sizeof group, &groupLength) == 1) facts.keyGroup = group;
  facts.signatureNid = X509_REQ_get_signature_nid(req.get());
  facts.selfSignatureValid = key && X509_REQ_verify(req.get(), key) == 1;
  facts.attributes = X509_REQ_get_attr_count(req.get());
  facts.version = X509_REQ_get_version(req.get());
  return facts;
}

// Whether `keyPem` is an EC P-256 private key that belongs to `certPem`.
bool KeyMatchesCertificate(const std::string& keyPem, const std::string& certPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
      BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
      BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  return key && cert && X509_check_private_key(cert.get(), key.get()) == 1;
}

enum class Answer { SignedWithBundle, SignedWithoutBundle, EmptyCertificate, Refused, SignedAfterTenSeconds };

// The enrollment endpoint: keeps every request's CSR and answers as told.
class EnrollService {
 public:
  explicit EnrollService(Answer answer = Answer::SignedWithBundle) {
    service.on("POST", "/api/v1/auth/cli/enroll", [this, answer](const LoggedRequest& request) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      const std::string csr = body.value("csr_pem", "");
      std::lock_guard lock(mutex_);
      csrs_.push_back(csr);
      if (whileAnswering_) whileAnswering_();
      switch (answer) {
        case Answer::Refused: return ErrorReply(500, "boom");
        case Answer::EmptyCertificate: return Reply{.body = R"({"cert_pem":"","ca_bundle":"ca"})"};
        default: break;
      }
      certs_.push_back(SignCsr(csr, 1));
      const std::string bundle = answer == Answer::SignedWithoutBundle ? "" : TestCerts().caCertPem;
      Reply reply{.body = nlohmann::json{{"cert_pem", certs_.back()}, {"ca_bundle", bundle}}.dump()};
      if (answer == Answer::SignedAfterTenSeconds) reply.delay = std::chrono::seconds(10);
      return reply;
    });
    service.on("POST", "/api/v1/auth/token", [](const LoggedRequest& request) {
      if (request.body.find("password=right") == std::string::npos) {
        return ErrorReply(401, "Invalid credentials");
      }
      return Reply{.body = nlohmann::json{{"access_token", Jwt("abc")}}.dump()};
    });
  }

  std::vector<std::string> csrs() const {
    std::lock_guard lock(mutex_);
    return csrs_;
  }
  std::string lastCert() const {
    std::lock_guard lock(mutex_);
    return certs_.empty() ? "" : certs_.back();
  }
  // Runs in the service while it answers an enrollment request.
  void whileAnswering(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    whileAnswering_ = std::move(action);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> csrs_, certs_;
  std::function<void()> whileAnswering_;

 public:
  FakeService service;  // last: stops before the state its handlers use goes away
};

struct Home {
  TempDir dir;
  std::string config = ConfigPath(dir.path());
  std::string creds = ConfigDir(dir.path());
  std::string key = creds + "/cli.key";
  std::string cert = creds + "/cli.crt";
  std::string ca = creds + "/ca.crt";

  RunOptions options() const {
    RunOptions opts;
    opts.home = dir.path();
    return opts;
  }
  void writePreviousPair() const {
    WriteFile(key, "old key", 0600);
    WriteFile(cert, "old cert", 0640);
    WriteFile(ca, "old ca", 0644);
  }
  void expectPreviousPair() const {
    EXPECT_EQ(ReadFile(key), "old key");
    EXPECT_EQ(FileMode(key), 0600);
    EXPECT_EQ(ReadFile(cert), "old cert");
    EXPECT_EQ(FileMode(cert), 0640);
    EXPECT_EQ(ReadFile(ca), "old ca");
  }
};

std::string Report(const Home& home, bool withBundle) {
  return "Enrolled successfully.\n  Certificate: " + home.cert + "\n  Private key: " + home.key + "\n" +
         (withBundle ? "  CA bundle:   " + home.ca + "\n" : "") +
         "mTLS will be used automatically for all subsequent API calls.\n";
}

TEST(EnrollTest, StoresKeyCertificateAndBundle) {
  EnrollService enroll;
  Home home;
  const std::string token = Jwt(kUserId);
  WriteConfig(home.dir.path(), enroll.service.url() + "/", token, "acme");
  const auto configBefore = ReadFile(home.config);

  auto r = Orvane({"enroll"}, home.options());

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Generating key pair... done.\nSubmitting CSR... done.\n" + Report(home, true));
  EXPECT_EQ(DirEntries(home.creds), (std::vector<std::string>{"ca.crt", "cli.crt", "cli.key", "config.yaml"}));
  EXPECT_EQ(FileMode(home.creds), 0700);
  EXPECT_EQ(FileMode(home.key), 0600);
  EXPECT_EQ(FileMode(home.cert), 0644);
  EXPECT_EQ(FileMode(home.ca), 0644);
  const std::string key = ReadFile(home.key).value_or("");
  EXPECT_THAT(key, StartsWith("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_THAT(key, Not(HasSubstr("Proc-Type")));
  EXPECT_EQ(ReadFile(home.cert), enroll.lastCert());
  EXPECT_TRUE(KeyMatchesCertificate(key, enroll.lastCert()));
  EXPECT_EQ(ReadFile(home.ca), TestCerts().caCertPem);
  EXPECT_EQ(ReadFile(home.config), configBefore);

  auto requests = enroll.service.requestsTo("POST", "/api/v1/auth/cli/enroll");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const std::string csr = enroll.csrs().at(0);
  EXPECT_THAT(csr, StartsWith("-----BEGIN CERTIFICATE REQUEST-----\n"));
  const CsrFacts facts = Inspect(csr);
  EXPECT_EQ(facts.subject, "O=Orvane,CN=orvane-agent-cli-b37523a5");
  EXPECT_EQ(facts.keyGroup, "prime256v1");
  EXPECT_EQ(facts.signatureNid, NID_ecdsa_with_SHA256);
  EXPECT_TRUE(facts.selfSignatureValid);
  EXPECT_EQ(facts.attributes, 0);
  EXPECT_EQ(facts.version, 0);
}

TEST(EnrollTest, ForceReplacesThePairAndKeepsAnUnreturnedBundle) {
  EnrollService enroll(Answer::SignedWithoutBundle);
  Home home;
  WriteConfig(home.dir.path(), enroll.service.url(), Jwt(kUserId), "");
  home.writePreviousPair();
  ::chmod(home.key.c_str(), 0644);  // an older key file with looser bits

  auto r = Orvane({"enroll", "--force"}, home.options());

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Generating key pair... done.\nSubmitting CSR... done.\n" + Report(home, false));
  EXPECT_EQ(FileMode(home.key), 0600);
  EXPECT_THAT(ReadFile(home.key).value_or(""), StartsWith("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_EQ(ReadFile(home.cert), enroll.lastCert());
  EXPECT_EQ(FileMode(home.cert), 0640);  // a replaced file keeps its bits
  EXPECT_EQ(ReadFile(home.ca), "old ca");
  EXPECT_EQ(DirEntries(home.creds), (std::vector<std::string>{"ca.crt", "cli.crt", "cli.key", "config.yaml"}));
}

// Every file written has the bits it is created with, less the umask: the
// key and the configuration 0600, certificate and bundle 0644, the
// directory 0700.
TEST(EnrollTest, NewFilesTakeTheirModesLessTheUmask) {
  struct Case {
    const char* name;
    bool login;  // an automatic enrollment after login, which also writes config.yaml
  };
  for (const Case& c : {Case{"enroll", false}, Case{"login", true}}) {
    for (const mode_t umask : {mode_t{077}, mode_t{022}}) {
      SCOPED_TRACE(std::string(c.name) + ", umask " + std::to_string(umask));
      EnrollService enroll;
      enroll.service.on("GET", "/api/v1/orgs/", Reply{.body = "[]"});
      Home home;
      if (!c.login) WriteConfig(home.dir.path(), enroll.service.url(), Jwt(kUserId), "");
      std::filesystem::remove_all(home.creds);  // made by the program, not by the test
      if (!c.login) {
        std::filesystem::create_directories(home.dir / ".config");
      }
      RunOptions opts = home.options();
      opts.binary = "/bin/sh";
      const std::vector<std::string> command =
          c.login ? std::vector<std::string>{"login", "--server", enroll.service.url(), "--token", Jwt(kUserId)}
                  : std::vector<std::string>{"enroll", "--server", enroll.service.url(), "--token", Jwt(kUserId)};
      std::vector<std::string> args{"-c", "umask " + fmt::format("{:03o}", umask) + "; exec \"$0\" \"$@\"",
                                    kOrvaneBinary};
      args.insert(args.end(), command.begin(), command.end());

      auto r = Orvane(args, opts);

      ASSERT_EQ(r.status, 0) << r;
      EXPECT_EQ(FileMode(home.creds), 0700);
      EXPECT_EQ(FileMode(home.key), 0600);
      EXPECT_EQ(FileMode(home.cert), 0644 & ~umask);
      EXPECT_EQ(FileMode(home.ca), 0644 & ~umask);
      if (c.login) {
        EXPECT_EQ(FileMode(home.config), 0600);
        EXPECT_EQ(DirEntries(home.creds), (std::vector<std::string>{"ca.crt", "cli.crt", "cli.key", "config.yaml"}));
      } else {
        EXPECT_EQ(DirEntries(home.creds), (std::vector<std::string>{"ca.crt", "cli.crt", "cli.key"}));
      }
    }
  }
}

TEST(EnrollTest, AlreadyEnrolled) {
  EnrollService enroll;
  struct Case {
    const char* name;
    std::string token;  // stored token; none: the user logs in first
    std::string out;
  };
  const Case cases[] = {
      {"stored token", Jwt(kUserId), ""},
      {"no token: asked to log in first", "", "Authentication required for enrollment.\nEmail: Password: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enroll.service.clearLog();
    Home home;
    WriteConfig(home.dir.path(), enroll.service.url(), c.token, "");
    home.writePreviousPair();
    const auto configBefore = ReadFile(home.config);
    RunOptions opts = home.options();
    if (c.token.empty()) {
      opts.pty = true;
      opts.dialogue = {{"Email: ", "alice\n"}, {"Password: ", "right\n"}};
    }

    auto r = Orvane({"enroll"}, opts);

    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, StartsWith("Error: already enrolled (certificate exists at " + home.cert +
                                  ")\nUse --force to re-enroll\n"));
    EXPECT_EQ(enroll.service.requestsTo("POST", "/api/v1/auth/token").size(), c.token.empty() ? 1u : 0u);
    EXPECT_TRUE(enroll.csrs().empty());
    home.expectPreviousPair();
    EXPECT_EQ(ReadFile(home.config), configBefore);
  }
}

TEST(EnrollTest, LogsInWhenNoTokenIsStoredWithoutSavingIt) {
  EnrollService enroll;
  struct Case {
    const char* name;
    bool terminal;
    std::string password;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"accepted", true, "right", ""},
      {"refused", true, "wrong", "login failed: API error 401: Invalid credentials"},
      {"no terminal", false, "right", "reading password: inappropriate ioctl for device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    WriteConfig(home.dir.path(), enroll.service.url(), "", "acme");
    const auto configBefore = ReadFile(home.config);
    RunOptions opts = home.options();
    opts.pty = c.terminal;
    opts.dialogue = {{"Email: ", "alice\n"}, {"Password: ", c.password + "\n"}};
    opts.stdinText = "alice\n" + c.password + "\n";

    auto r = Orvane({"enroll"}, opts);

    EXPECT_THAT(r.out, StartsWith("Authentication required for enrollment.\nEmail: Password: \n"));
    EXPECT_EQ(ReadFile(home.config), configBefore);
    if (!c.error.empty()) {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\n"));
      EXPECT_EQ(DirEntries(home.creds), std::vector<std::string>{"config.yaml"});
      continue;
    }
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(Inspect(enroll.csrs().back()).subject, "O=Orvane,CN=orvane-agent-cli-abc");
  }
}

// Every failure leaves an earlier key and certificate exactly as they were,
// and leaves nothing behind where there were none.
TEST(EnrollTest, FailuresKeepThePreviousFiles) {
  struct Case {
    const char* name;
    Answer answer;
    std::string token;
    std::string out;
    std::string error;
    bool noRoomForFiles = false;  // every write of a file fails
  };
  const Case cases[] = {
      {"submission refused", Answer::Refused, Jwt(kUserId),
       "Generating key pair... done.\nSubmitting CSR... ", "enrollment failed: API error 500: boom"},
      {"empty certificate", Answer::EmptyCertificate, Jwt(kUserId),
       "Generating key pair... done.\nSubmitting CSR... ",
       "server returned an empty certificate (is STEP_CA_URL configured on the server?)"},
      // The first eight bytes of the subject end inside a character.
      {"request cannot be built", Answer::SignedWithBundle, Jwt("\u20ac\u20ac\u20ac"),
       "Generating key pair... done.\n", "creating CSR: "},
      {"key cannot be written", Answer::SignedWithBundle, Jwt(kUserId), "Generating key pair... ",
       "writing private key: write ", true},
  };
  for (const Case& c : cases) {
    for (const bool previous : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (previous ? ", earlier pair" : ", first enrollment"));
      EnrollService enroll(c.answer);
      Home home;
      WriteConfig(home.dir.path(), enroll.service.url(), c.token, "");
      if (previous) home.writePreviousPair();
      const auto entriesBefore = DirEntries(home.creds);
      RunOptions opts = home.options();
      std::vector<std::string> args{"enroll", "--force"};
      if (c.noRoomForFiles) {
        opts.binary = "/bin/sh";
        args.insert(args.begin(), {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", kOrvaneBinary});
      }

      auto r = Orvane(args, opts);

      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, c.out);
      EXPECT_THAT(r.err, StartsWith("Error: " + c.error));
      EXPECT_EQ(DirEntries(home.creds), entriesBefore);
      if (previous) home.expectPreviousPair();
    }
  }
}

TEST(EnrollTest, FileThatCannotBePlacedUndoesTheOthers) {
  struct Case {
    const char* name;
    std::string blocked;  // made a directory while the request is answered, so nothing can replace it
    std::string error;
  };
  const Case cases[] = {
      {"certificate", "cli.crt", "writing certificate: rename "},
      {"CA bundle", "ca.crt", "writing CA bundle: rename "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnrollService enroll;
    Home home;
    WriteConfig(home.dir.path(), enroll.service.url(), Jwt(kUserId), "");
    home.writePreviousPair();
    const std::string blocked = home.creds + "/" + c.blocked;
    enroll.whileAnswering([blocked] {
      std::filesystem::remove(blocked);
      std::filesystem::create_directories(blocked + "/inside");
    });

    auto r = Orvane({"enroll", "--force"}, home.options());

    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "Generating key pair... done.\nSubmitting CSR... done.\n");
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error + home.creds + "/" + c.blocked + ": is a directory\n"));
    EXPECT_EQ(ReadFile(home.key), "old key");
    EXPECT_EQ(FileMode(home.key), 0600);
    if (c.blocked != "cli.crt") {
      EXPECT_EQ(ReadFile(home.cert), "old cert");
    }
    EXPECT_EQ(DirEntries(home.creds), (std::vector<std::string>{"ca.crt", "cli.crt", "cli.key", "config.yaml"}));
  }
}

// What can be known before the request stops the enrollment before it: no
// certificate is issued only to be thrown away.
TEST(EnrollTest, DirectoryInTheWayStopsEnrollmentBeforeTheRequest) {
  struct Case {
    const char* name;
    std::string blocked;
    std::string enrollError;
    std::string autoEnrollError;  // "": login takes the directory for an enrolled certificate
  };
  const Case cases[] = {
      {"key", "cli.key", "writing private key", "writing key"},
      {"certificate", "cli.crt", "writing certificate", ""},
      {"CA bundle", "ca.crt", "writing CA bundle", "writing CA bundle"},
  };
  for (const Case& c : cases) {
    for (const bool login : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (login ? ", after login" : ", enroll"));
      EnrollService enroll;
      enroll.service.on("GET", "/api/v1/orgs/", Reply{.body = "[]"});
      Home home;
      WriteConfig(home.dir.path(), enroll.service.url(), Jwt(kUserId), "");
      const std::string blocked = home.creds + "/" + c.blocked;
      std::filesystem::create_directories(blocked + "/inside");
      const auto entriesBefore = DirEntries(home.creds);

      auto r = login ? Orvane({"login", "--server", enroll.service.url(), "--token", Jwt(kUserId)}, home.options())
                     : Orvane({"enroll", "--force"}, home.options());

      if (login && c.autoEnrollError.empty()) {
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_THAT(r.out, Not(HasSubstr("Enrolling")));
      } else if (login) {
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_THAT(r.out, HasSubstr("\nEnrolling device for mTLS... Note: mTLS enrollment skipped (" +
                                     c.autoEnrollError + ": " + blocked + " is a directory)\n"));
      } else {
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "Generating key pair... ");
        EXPECT_THAT(r.err, StartsWith("Error: " + c.enrollError + ": " + blocked + " is a directory\n"));
      }
      EXPECT_TRUE(enroll.service.requestsTo("POST", "/api/v1/auth/cli/enroll").empty());
      EXPECT_EQ(DirEntries(home.creds), entriesBefore);
    }
  }
}

TEST(EnrollTest, InterruptDuringTheRequestLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    bool login;
    bool previous;
  };
  for (const Case& c : {Case{"enroll --force over an earlier pair", false, true},
                        Case{"enrollment after login", true, false}}) {
    SCOPED_TRACE(c.name);
    // The interrupt is typed once the program waits, which may still be for
    // its connection to open; a run is tried again until the request had
    // arrived when the interrupt came. Every run must leave no file behind.
    size_t csrsSeen = 0;
    for (int attempt = 0; attempt < 5 && csrsSeen == 0; ++attempt) {
      EnrollService enroll(Answer::SignedAfterTenSeconds);
      enroll.service.on("GET", "/api/v1/orgs/", Reply{.body = "[]"});
      Home home;
      WriteConfig(home.dir.path(), enroll.service.url(), Jwt(kUserId), "");
      if (c.previous) home.writePreviousPair();
      RunOptions opts = home.options();
      opts.pty = true;
      opts.dialogue = {{c.login ? "Enrolling device for mTLS... " : "Submitting CSR... ", "\x03"}};

      auto r = c.login ? Orvane({"login", "--server", enroll.service.url(), "--token", Jwt(kUserId)}, opts)
                       : Orvane({"enroll", "--force"}, opts);

      EXPECT_EQ(r.termSignal, SIGINT) << r;
      csrsSeen = enroll.csrs().size();
      if (c.previous) {
        EXPECT_EQ(DirEntries(home.creds), (std::vector<std::string>{"ca.crt", "cli.crt", "cli.key", "config.yaml"}));
        home.expectPreviousPair();
      } else {
        EXPECT_EQ(DirEntries(home.creds), std::vector<std::string>{"config.yaml"});
      }
    }
    EXPECT_EQ(csrsSeen, 1u) << "interrupted while the request was answered";
  }
}

TEST(EnrollTest, CommonNameComesFromTheTokenSubject) {
  const std::string stdAlphabet = R"({"sub":"~~~"})";  // encodes with "+"
  const std::string payload = Base64Url(R"({"sub":"abcdef"})");
  std::string padded = Base64Url(R"({"sub":"abcd"})");
  padded.append((4 - padded.size() % 4) % 4, '=');
  // Whole groups that decode to a subject, and one character more.
  const std::string oneTooMany = Base64Url(R"({"sub":"abcde"})") + "A";
  struct Case {
    const char* name;
    std::string token;
    std::string commonName;
  };
  const Case cases[] = {
      {"long subject: first eight bytes", Jwt(kUserId), "orvane-agent-cli-b37523a5"},
      {"short subject: all of it", Jwt("abc"), "orvane-agent-cli-abc"},
      {"eight bytes", Jwt("12345678"), "orvane-agent-cli-12345678"},
      {"padding given", JwtWithPayload(padded), "orvane-agent-cli-abcd"},
      {"URL-safe payload", JwtWithPayload(Base64Url(stdAlphabet)), "orvane-agent-cli-~~~"},
      {"standard alphabet", JwtWithPayload("eyJzdWIiOiJ+fn4ifQ"), "orvane-cli"},
      {"API key", "orvk_0123456789abcdef", "orvane-cli"},
      {"two parts", std::string(kJwtHeader) + "." + payload, "orvane-cli"},
      {"four parts", JwtWithPayload(payload) + ".x", "orvane-cli"},
      {"no sub", JwtWithPayload(Base64Url(R"({"email":"a@b"})")), "orvane-cli"},
      {"sub not a text", JwtWithPayload(Base64Url(R"({"sub":42})")), "orvane-cli"},
      {"not JSON", JwtWithPayload(Base64Url("sub")), "orvane-cli"},
      {"payload length 4n+1", JwtWithPayload(oneTooMany), "orvane-cli"},
  };
  ASSERT_EQ(Base64Url(stdAlphabet), "eyJzdWIiOiJ-fn4ifQ");
  ASSERT_EQ(oneTooMany.size() % 4, 1u);
  ASSERT_EQ(padded.back(), '=');
  for (const Case& c : cases) EXPECT_EQ(cmd::commonNameFor(c.token), c.commonName) << c.name;
}

// The request of a run carries the name; the token given on the command
// line is the one it is sent with.
TEST(EnrollTest, RequestCarriesTheCommonNameOfTheGivenToken) {
  EnrollService enroll;
  const std::string token = Jwt(kUserId);
  Home home;
  RunOptions opts = home.options();
  opts.stdinText = enroll.service.url() + "/\n";  // no configuration: the server is asked for

  auto r = Orvane({"enroll", "--token", token}, opts);

  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out, StartsWith("Server URL: Generating key pair... done.\n"));
  EXPECT_EQ(Inspect(enroll.csrs().back()).subject, "O=Orvane,CN=orvane-agent-cli-b37523a5");
  EXPECT_EQ(enroll.service.requests().back().header("Authorization"), "Bearer " + token);
}

}  // namespace
}  // namespace orvane::testing
