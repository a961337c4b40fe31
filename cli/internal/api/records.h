// Records exchanged with the service and their JSON decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/base/buffer.h"
#include "cli/internal/base/result.h"
#include "cli/internal/json/value.h"

namespace orvane::api {

using base::Buffer;

// A list result: absent (JSON null or no body) or present, maybe empty.
template <typename T>
using List = std::optional<std::vector<T>>;

// A free-form JSON value; absent when the member was missing or null.
using AnyJson = std::optional<json::Value>;

struct Org {
  std::string ID, Name, Slug, PlanTier, CreatedAt;
};

struct Site {
  std::string ID, OrgID, Name, City, Country, CreatedAt;
};

struct Router {
  std::string ID, OrgID, SiteID, Name, Platform, ManagementIP;
  bool IsActive = false;
  std::string DriftMode, CreatedAt;
};

struct Policy {
  std::string ID, OrgID, Name, Direction;
  bool IsActive = false;
  AnyJson IR;
  std::string CreatedAt;
};

struct Artifact {
  std::string ID, OrgID, RouterID, PolicyVersion, OperationType, ContentHash, CreatedAt;
};

// An artifact's seven members come first, at the same level.
struct ArtifactWithConfig : Artifact {
  std::string ConfigText;
};

struct DriftRecord {
  std::string ID, RouterID, RouterName, DriftType, Severity, Status, CreatedAt, UpdatedAt;
};

struct Job {
  std::string ID, OrgID, RouterID, ArtifactID, Status, OperationType, CreatedAt, UpdatedAt;
  // What the job does; jobs that carry no operation type are deployments.
  static constexpr std::string_view kDeployment = "deploy_policy";
  std::string operation() const { return OperationType.empty() ? std::string(kDeployment) : OperationType; }
};

struct Network {
  std::string ID;
  int64_t ASN = 0;
  std::string Name, IRRAsSet;
  int64_t MaxPrefixesIPv4 = 0, MaxPrefixesIPv6 = 0, PeeringDBID = 0;
  std::string CreatedAt;
};

struct PeeringRequest {
  std::string ID, OrgID;
  int64_t PeerASN = 0;
  std::string PeerName, SessionType, Status, Notes, CreatedAt;
};

struct Session {
  std::string ID, OrgID, RelationshipID, RouterID, PeerIP, LocalIP, AddressFamily, Description;
  bool IsEnabled = false;
  std::string CreatedAt;
};

struct TokenResponse {
  std::string AccessToken, TokenType;
};

struct ErrorResponse {
  AnyJson Detail;
};

struct EnrollResponse {
  std::string CertPEM, CABundle;
};

struct DeviceCodeResponse {
  std::string DeviceCode, UserCode, VerificationURL;
  int64_t ExpiresIn = 0;
};

struct DevicePollResponse {
  std::string Status, AccessToken;
};

// A text to decode. One made from a Buffer is parsed where it lies (the
// buffer's padding is there to be read); any other text is first copied
// into a padded buffer.
class JsonText {
 public:
  JsonText(const Buffer& b) : text_(b.view()), capacity_(b.empty() ? 0 : b.size() + Buffer::kPadding) {}  // NOLINT(google-explicit-constructor): implicit
  JsonText(std::string_view s) : text_(s), capacity_(s.size()) {}       // NOLINT(google-explicit-constructor): implicit
  JsonText(const std::string& s) : JsonText(std::string_view(s)) {}      // NOLINT(google-explicit-constructor): implicit
  JsonText(const char* s) : JsonText(std::string_view(s)) {}             // NOLINT(google-explicit-constructor): implicit

  std::string_view text() const { return text_; }
  // Bytes readable from the start of the text, the text included.
  size_t capacity() const { return capacity_; }

 private:
  std::string_view text_;
  size_t capacity_;
};

// Decodes a response body (one JSON value, surrounding white space allowed)
// into `out`. Unknown members are skipped, keys match exactly or else
// without regard to case, the later of two duplicates wins, null or missing
// leaves a field empty, types are strict, invalid UTF-8 becomes U+FFFD.
// Defined for every record above and for List<T> of the list records
// (Org, Site, Router, Policy, DriftRecord, Job, Network, PeeringRequest,
// Session). On failure `out` is left as it was.
template <typename T>
base::Status Decode(const JsonText& body, T& out);

}  // namespace orvane::api
