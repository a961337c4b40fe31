// Records exchanged with the service, their JSON decoding and writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/base/result.h"
#include "cli/internal/json/writer.h"

namespace orvane::api {

// A list result: absent (JSON null or no body) or present, maybe empty.
template <typename T>
using List = std::optional<std::vector<T>>;

// A free-form JSON value; absent when the member was missing or null.
using AnyJson = std::optional<json::Value>;

struct Org {
  std::string ID, Name, Slug, PlanTier, CreatedAt;
  void writeJson(json::JsonWriter& w) const;
};

struct Site {
  std::string ID, OrgID, Name, City, Country, CreatedAt;
  void writeJson(json::JsonWriter& w) const;
};

struct Router {
  std::string ID, OrgID, SiteID, Name, Platform, ManagementIP;
  bool IsActive = false;
  std::string DriftMode, CreatedAt;
  void writeJson(json::JsonWriter& w) const;
};

struct Policy {
  std::string ID, OrgID, Name, Direction;
  bool IsActive = false;
  AnyJson IR;
  std::string CreatedAt;
  void writeJson(json::JsonWriter& w) const;
};

struct Artifact {
  std::string ID, OrgID, RouterID, PolicyVersion, OperationType, ContentHash, CreatedAt;
  void writeJson(json::JsonWriter& w) const;
};

struct ArtifactWithConfig {
  Artifact artifact;  // its seven members come first, at the same level
  std::string ConfigText;
  void writeJson(json::JsonWriter& w) const;
};

struct DriftRecord {
  std::string ID, RouterID, RouterName, DriftType, Severity, Status, CreatedAt, UpdatedAt;
  void writeJson(json::JsonWriter& w) const;
};

struct Job {
  std::string ID, OrgID, RouterID, ArtifactID, Status, OperationType, CreatedAt, UpdatedAt;
  void writeJson(json::JsonWriter& w) const;
};

struct Network {
  std::string ID;
  int64_t ASN = 0;
  std::string Name, IRRAsSet;
  int64_t MaxPrefixesIPv4 = 0, MaxPrefixesIPv6 = 0, PeeringDBID = 0;
  std::string CreatedAt;
  void writeJson(json::JsonWriter& w) const;
};

struct PeeringRequest {
  std::string ID, OrgID;
  int64_t PeerASN = 0;
  std::string PeerName, SessionType, Status, Notes, CreatedAt;
  void writeJson(json::JsonWriter& w) const;
};

struct Session {
  std::string ID, OrgID, RelationshipID, RouterID, PeerIP, LocalIP, AddressFamily, Description;
  bool IsEnabled = false;
  std::string CreatedAt;
  void writeJson(json::JsonWriter& w) const;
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

// A text to decode. One made from a std::string brings the string's spare
// capacity along: with 64 bytes or more to spare, the text is parsed where
// it lies; any other text is first copied into a padded buffer.
class JsonText {
 public:
  JsonText(const std::string& s) : text_(s), capacity_(s.capacity()) {}  // NOLINT(google-explicit-constructor): implicit
  JsonText(std::string_view s) : text_(s), capacity_(s.size()) {}       // NOLINT(google-explicit-constructor): implicit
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
// Overloads exist for every record above and for List<T> of the list records.
base::Status Decode(const JsonText& body, Org& out);
base::Status Decode(const JsonText& body, Site& out);
base::Status Decode(const JsonText& body, Router& out);
base::Status Decode(const JsonText& body, Policy& out);
base::Status Decode(const JsonText& body, Artifact& out);
base::Status Decode(const JsonText& body, ArtifactWithConfig& out);
base::Status Decode(const JsonText& body, DriftRecord& out);
base::Status Decode(const JsonText& body, Job& out);
base::Status Decode(const JsonText& body, Network& out);
base::Status Decode(const JsonText& body, PeeringRequest& out);
base::Status Decode(const JsonText& body, Session& out);
base::Status Decode(const JsonText& body, TokenResponse& out);
base::Status Decode(const JsonText& body, ErrorResponse& out);
base::Status Decode(const JsonText& body, EnrollResponse& out);
base::Status Decode(const JsonText& body, DeviceCodeResponse& out);
base::Status Decode(const JsonText& body, DevicePollResponse& out);
base::Status Decode(const JsonText& body, List<Org>& out);
base::Status Decode(const JsonText& body, List<Site>& out);
base::Status Decode(const JsonText& body, List<Router>& out);
base::Status Decode(const JsonText& body, List<Policy>& out);
base::Status Decode(const JsonText& body, List<DriftRecord>& out);
base::Status Decode(const JsonText& body, List<Job>& out);
base::Status Decode(const JsonText& body, List<Network>& out);
base::Status Decode(const JsonText& body, List<PeeringRequest>& out);
base::Status Decode(const JsonText& body, List<Session>& out);

}  // namespace orvane::api
