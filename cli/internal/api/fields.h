// The JSON members of each record: one table per record, made of the JSON
// key and the member it fills, in the order in which the members are
// written. Decoding, packing and writing all read these tables, so a key is
// spelt exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cli/internal/api/records.h"

namespace orvane::api {

// A pointer to one member of T, of one of the four types a field may have. The order of the
// alternatives matters: FieldKind is read off the variant's index, so the two must be changed
// together.
template <typename T>
using Member = std::variant<std::string T::*, bool T::*, int64_t T::*, AnyJson T::*>;

template <typename T>
struct Field {
  // Views a string literal in the tables below, so it stays valid for the whole run.
  std::string_view key;
  Member<T> member;
};

// Per record: `name` (used in error messages) and `list`, its fields.
template <typename T>
struct Fields;

// Naming T at the call lets each inner brace pair become a Field<T>, while N is deduced from the
// rows, so adding a row resizes the list and the arrays derived from it. Org's five rows give N =
// 5. The rows go into a std::array because a plain array can't be returned by value.
template <typename T, size_t N>
constexpr std::array<Field<T>, N> fieldList(const Field<T> (&fields)[N]) {
  return std::to_array(fields);
}

// What a field holds: the alternatives of Member<T>, in their order.
enum class FieldKind { Text, Flag, Integer, Any };

// Being constexpr, the result can serve as a template argument, as valueToJv<KindOf<T>(I)> needs.
// `field` must be below the list's size; in a constant expression a larger one fails to compile.
template <typename T>
constexpr FieldKind KindOf(size_t field) {
  // A pointer to a bool member is the second alternative, index 1, and so becomes Flag. Reordering
  // only one of the two lists would still compile but give fields the wrong kind.
  return static_cast<FieldKind>(Fields<T>::list[field].member.index());
}

// The JSON keys of a record's fields, in field order.
template <typename T>
inline constexpr auto kFieldKeys = [] {
  std::array<std::string_view, Fields<T>::list.size()> keys{};
  // Runs at compile time and keeps the numbering: key i belongs to row i of the list.
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = Fields<T>::list[i].key;
  return keys;
}();

// What each of a record's fields holds, in field order.
template <typename T>
inline constexpr auto kFieldKinds = [] {
  std::array<FieldKind, Fields<T>::list.size()> kinds{};
  for (size_t i = 0; i < kinds.size(); ++i) kinds[i] = KindOf<T>(i);
  return kinds;
}();

// A row's place is the field's number: "slug" is field 2 here, and a set of wanted fields marks it
// with the bit 1 << 2 = 4. Inserting a row renumbers those after it, so reach fields by key or
// through the list, not by a fixed number. The primary template is only declared, so using a
// record without a specialisation fails to compile.
template <>
struct Fields<Org> {
  static constexpr std::string_view name = "Org";
  static constexpr auto list = fieldList<Org>({
      {"id", &Org::ID},
      {"name", &Org::Name},
      {"slug", &Org::Slug},
      {"plan_tier", &Org::PlanTier},
      {"created_at", &Org::CreatedAt},
  });
};

template <>
struct Fields<Site> {
  static constexpr std::string_view name = "Site";
  static constexpr auto list = fieldList<Site>({
      {"id", &Site::ID},
      {"org_id", &Site::OrgID},
      {"name", &Site::Name},
      {"city", &Site::City},
      {"country", &Site::Country},
      {"created_at", &Site::CreatedAt},
  });
};

// No row states a kind: it follows from the declared type of the member, so changing that type in
// the record changes how the field is converted. A member whose type fits none of the four
// alternatives does not compile here.
template <>
struct Fields<Router> {
  static constexpr std::string_view name = "Router";
  static constexpr auto list = fieldList<Router>({
      {"id", &Router::ID},
      {"org_id", &Router::OrgID},
      {"site_id", &Router::SiteID},
      {"name", &Router::Name},
      {"platform", &Router::Platform},
      {"management_ip", &Router::ManagementIP},
      {"is_active", &Router::IsActive},
      {"drift_mode", &Router::DriftMode},
      {"created_at", &Router::CreatedAt},
  });
};

// The key "ir_json" fills the member IR. Only the key reaches the JSON, so renaming a member
// leaves the output as it was.
template <>
struct Fields<Policy> {
  static constexpr std::string_view name = "Policy";
  static constexpr auto list = fieldList<Policy>({
      {"id", &Policy::ID},
      {"org_id", &Policy::OrgID},
      {"name", &Policy::Name},
      {"direction", &Policy::Direction},
      {"is_active", &Policy::IsActive},
      {"ir_json", &Policy::IR},
      {"created_at", &Policy::CreatedAt},
  });
};

template <>
struct Fields<Artifact> {
  static constexpr std::string_view name = "Artifact";
  static constexpr auto list = fieldList<Artifact>({
      {"id", &Artifact::ID},
      {"org_id", &Artifact::OrgID},
      {"router_id", &Artifact::RouterID},
      {"policy_version", &Artifact::PolicyVersion},
      {"operation_type", &Artifact::OperationType},
      {"content_hash", &Artifact::ContentHash},
      {"created_at", &Artifact::CreatedAt},
  });
};

// The casts state the pointers in terms of A: the type of &A::ID names the class that declares ID,
// which for an inherited member is the base. The first seven rows repeat Artifact's table in its
// order, which makes "config_text" field 7, the last. A row added to Artifact's table does not
// appear here by itself.
template <>
struct Fields<ArtifactWithConfig> {
  using A = ArtifactWithConfig;
  static constexpr std::string_view name = "ArtifactWithConfig";
  static constexpr auto list = fieldList<A>({
      {"id", static_cast<std::string A::*>(&A::ID)},
      {"org_id", static_cast<std::string A::*>(&A::OrgID)},
      {"router_id", static_cast<std::string A::*>(&A::RouterID)},
      {"policy_version", static_cast<std::string A::*>(&A::PolicyVersion)},
      {"operation_type", static_cast<std::string A::*>(&A::OperationType)},
      {"content_hash", static_cast<std::string A::*>(&A::ContentHash)},
      {"created_at", static_cast<std::string A::*>(&A::CreatedAt)},
      {"config_text", &A::ConfigText},
  });
};

template <>
struct Fields<DriftRecord> {
  static constexpr std::string_view name = "DriftRecord";
  static constexpr auto list = fieldList<DriftRecord>({
      {"id", &DriftRecord::ID},
      {"router_id", &DriftRecord::RouterID},
      {"router_name", &DriftRecord::RouterName},
      {"drift_type", &DriftRecord::DriftType},
      {"severity", &DriftRecord::Severity},
      {"status", &DriftRecord::Status},
      {"created_at", &DriftRecord::CreatedAt},
      {"updated_at", &DriftRecord::UpdatedAt},
  });
};

// Field numbers hold for one record only: "status" is field 4 here but field 5 in DriftRecord.
template <>
struct Fields<Job> {
  static constexpr std::string_view name = "Job";
  static constexpr auto list = fieldList<Job>({
      {"id", &Job::ID},
      {"org_id", &Job::OrgID},
      {"router_id", &Job::RouterID},
      {"artifact_id", &Job::ArtifactID},
      {"status", &Job::Status},
      {"operation_type", &Job::OperationType},
      {"created_at", &Job::CreatedAt},
      {"updated_at", &Job::UpdatedAt},
  });
};

template <>
struct Fields<Network> {
  static constexpr std::string_view name = "Network";
  static constexpr auto list = fieldList<Network>({
      {"id", &Network::ID},
      {"asn", &Network::ASN},
      {"name", &Network::Name},
      {"irr_as_set", &Network::IRRAsSet},
      {"max_prefixes_ipv4", &Network::MaxPrefixesIPv4},
      {"max_prefixes_ipv6", &Network::MaxPrefixesIPv6},
      {"peeringdb_id", &Network::PeeringDBID},
      {"created_at", &Network::CreatedAt},
  });
};

// Two keys differ from their members: "requester_asn" fills PeerASN and "requester_name" fills
// PeerName.
template <>
struct Fields<PeeringRequest> {
  static constexpr std::string_view name = "PeeringRequest";
  static constexpr auto list = fieldList<PeeringRequest>({
      {"id", &PeeringRequest::ID},
      {"org_id", &PeeringRequest::OrgID},
      {"requester_asn", &PeeringRequest::PeerASN},
      {"requester_name", &PeeringRequest::PeerName},
      {"session_type", &PeeringRequest::SessionType},
      {"status", &PeeringRequest::Status},
      {"notes", &PeeringRequest::Notes},
      {"created_at", &PeeringRequest::CreatedAt},
  });
};

// The longest table, with fields 0 to 9. Its last field needs the bit 1 << 9 = 512 in a FieldSet,
// so that type must have at least as many bits as the longest table has rows.
template <>
struct Fields<Session> {
  static constexpr std::string_view name = "Session";
  static constexpr auto list = fieldList<Session>({
      {"id", &Session::ID},
      {"org_id", &Session::OrgID},
      {"relationship_id", &Session::RelationshipID},
      {"router_id", &Session::RouterID},
      {"peer_ip", &Session::PeerIP},
      {"local_ip", &Session::LocalIP},
      {"address_family", &Session::AddressFamily},
      {"description", &Session::Description},
      {"is_enabled", &Session::IsEnabled},
      {"created_at", &Session::CreatedAt},
  });
};

template <>
struct Fields<TokenResponse> {
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto list = fieldList<TokenResponse>({
      {"access_token", &TokenResponse::AccessToken},
      {"token_type", &TokenResponse::TokenType},
  });
};

// The outer braces are the array and the inner pair is its single Field, so N is 1 here.
template <>
struct Fields<ErrorResponse> {
  static constexpr std::string_view name = "ErrorResponse";
  static constexpr auto list = fieldList<ErrorResponse>({
      {"detail", &ErrorResponse::Detail},
  });
};

template <>
struct Fields<EnrollResponse> {
  static constexpr std::string_view name = "EnrollResponse";
  static constexpr auto list = fieldList<EnrollResponse>({
      {"cert_pem", &EnrollResponse::CertPEM},
      {"ca_bundle", &EnrollResponse::CABundle},
  });
};

template <>
struct Fields<DeviceCodeResponse> {
  static constexpr std::string_view name = "DeviceCodeResponse";
  static constexpr auto list = fieldList<DeviceCodeResponse>({
      {"device_code", &DeviceCodeResponse::DeviceCode},
      {"user_code", &DeviceCodeResponse::UserCode},
      {"verification_url", &DeviceCodeResponse::VerificationURL},
      {"expires_in", &DeviceCodeResponse::ExpiresIn},
  });
};

// "access_token" is also a key of TokenResponse. Keys need to differ only within one table, since
// a lookup searches the fields of one record and takes the first match.
template <>
struct Fields<DevicePollResponse> {
  static constexpr std::string_view name = "DevicePollResponse";
  static constexpr auto list = fieldList<DevicePollResponse>({
      {"status", &DevicePollResponse::Status},
      {"access_token", &DevicePollResponse::AccessToken},
  });
};

// The records that come in lists, for code that is compiled once for each
// of them: X(T) for each such record T.
#define ORVANE_LIST_RECORDS(X) \
  X(Org) X(Site) X(Router) X(Policy) X(DriftRecord) X(Job) X(Network) X(PeeringRequest) X(Session)
// The records that come one at a time only.
#define ORVANE_SINGLE_RECORDS(X)                                                               \
  X(Artifact) X(ArtifactWithConfig) X(TokenResponse) X(ErrorResponse) X(EnrollResponse) \
  X(DeviceCodeResponse) X(DevicePollResponse)

}  // namespace orvane::api
