/*
 * Converts the server's records between their structs and JSON, and can fill a data set with
 * generated routers. parseDataSet() parses the text, reads each list of records through
 * readList(), which hands a FieldReader for each object to the reader of its record type, and last
 * turns organisation references into ids. dataSetToJson() goes the other way on top of the
 * toJson() functions, adding members that these leave out. A member of the wrong type throws a
 * std::runtime_error that names its place.
 */
#include "devserver/data.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace orvane::devserver {

// Leaves out asn and policyRevision, which dataSetToJson() adds for the file. Each inner pair
// begins with a string, which is what makes the library build an object here and not an array.
Json toJson(const Org& r) {
  return Json{{"id", r.id}, {"name", r.name}, {"slug", r.slug},
              {"plan_tier", r.planTier}, {"created_at", r.createdAt}};
}

Json toJson(const Site& r) {
  return Json{{"id", r.id},     {"org_id", r.orgId},     {"name", r.name},
              {"city", r.city}, {"country", r.country}, {"created_at", r.createdAt}};
}

Json toJson(const Router& r) {
  return Json{{"id", r.id},
              {"org_id", r.orgId},
              {"site_id", r.siteId},
              {"name", r.name},
              {"platform", r.platform},
              {"management_ip", r.managementIp},
              {"is_active", r.isActive},
              {"drift_mode", r.driftMode},
              {"created_at", r.createdAt}};
}

Json toJson(const Policy& r) {
  return Json{{"id", r.id},
              {"org_id", r.orgId},
              {"name", r.name},
              {"direction", r.direction},
              {"is_active", r.isActive},
              {"ir_json", r.ir},
              {"created_at", r.createdAt}};
}

Json toJson(const Network& r) {
  return Json{{"id", r.id},
              {"asn", r.asn},
              {"name", r.name},
              {"irr_as_set", r.irrAsSet},
              {"max_prefixes_ipv4", r.maxPrefixesIpv4},
              {"max_prefixes_ipv6", r.maxPrefixesIpv6},
              {"peeringdb_id", r.peeringDbId},
              {"created_at", r.createdAt}};
}

Json toJson(const Session& r) {
  return Json{{"id", r.id},
              {"org_id", r.orgId},
              {"relationship_id", r.relationshipId},
              {"router_id", r.routerId},
              {"peer_ip", r.peerIp},
              {"local_ip", r.localIp},
              {"address_family", r.addressFamily},
              {"description", r.description},
              {"is_enabled", r.isEnabled},
              {"created_at", r.createdAt}};
}

Json toJson(const PeeringRequest& r) {
  return Json{{"id", r.id},
              {"org_id", r.orgId},
              {"requester_asn", r.requesterAsn},
              {"requester_name", r.requesterName},
              {"session_type", r.sessionType},
              {"status", r.status},
              {"notes", r.notes},
              {"created_at", r.createdAt}};
}

Json toJson(const DriftRecord& r) {
  return Json{{"id", r.id},
              {"router_id", r.routerId},
              {"router_name", r.routerName},
              {"drift_type", r.driftType},
              {"severity", r.severity},
              {"status", r.status},
              {"created_at", r.createdAt},
              {"updated_at", r.updatedAt}};
}

Json toJson(const Job& r) {
  return Json{{"id", r.id},
              {"org_id", r.orgId},
              {"router_id", r.routerId},
              {"artifact_id", r.artifactId},
              {"status", r.status},
              {"operation_type", r.operationType},
              {"created_at", r.createdAt},
              {"updated_at", r.updatedAt}};
}

Json toJson(const Artifact& r) {
  return Json{{"id", r.id},
              {"org_id", r.orgId},
              {"router_id", r.routerId},
              {"policy_version", r.policyVersion},
              {"operation_type", r.operationType},
              {"content_hash", r.contentHash},
              {"created_at", r.createdAt}};
}

// The form dataSetToJson() writes, so that config_text is there when the set is read again.
Json toJsonWithConfig(const Artifact& r) {
  Json out = toJson(r);
  out["config_text"] = r.configText;
  return out;
}

namespace {

// Being [[noreturn]], it lets resolveOrgRef() end in a call to it without returning a value. The
// text reads like "routers[2].name: expected a string".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// Reads the members of one object of a data file, naming it in errors.
class FieldReader {
 public:
  // Holds a reference to `object`, which must outlive the reader; `where` is the prefix of its
  // error texts.
  FieldReader(const Json& object, std::string where)
      : object_(object), where_(std::move(where)) {}

  std::string text(const char* key) const {
    const Json* v = member(key);
    if (!v) return "";
    if (!v->is_string()) fail(path(key), "expected a string");
    return v->get<std::string>();
  }

  // Only true and false pass: 0, 1 or "true" are refused rather than converted.
  bool flag(const char* key) const {
    const Json* v = member(key);
    if (!v) return false;
    if (!v->is_boolean()) fail(path(key), "expected a boolean");
    return v->get<bool>();
  }

  int64_t integer(const char* key) const {
    const Json* v = member(key);
    if (!v) return 0;
    // The parser holds non-negative integers as unsigned, so 9223372036854775808 gets this far and
    // would turn negative in the conversion to int64_t below.
    if (v->is_number_unsigned() &&
        v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      fail(path(key), "integer out of range");
    }
    if (!v->is_number_integer()) fail(path(key), "expected an integer");
    return v->get<int64_t>();
  }

  Json any(const char* key) const {
    const Json* v = member(key);
    return v ? *v : Json();
  }

  std::vector<std::string> texts(const char* key) const {
    std::vector<std::string> out;
    const Json* v = member(key);
    if (!v) return out;
    if (!v->is_array()) fail(path(key), "expected a list of strings");
    // A null among the items is refused, unlike a null in place of the whole list, which reads as
    // missing.
    for (const Json& item : *v) {
      if (!item.is_string()) fail(path(key), "expected a list of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

 private:
  // A null member counts as missing, so it too gives the defaults of the methods above: "", false,
  // 0, a null value or an empty list. No member is required.
  const Json* member(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::string path(const char* key) const { return where_ + "." + key; }

  const Json& object_;
  std::string where_;
};

// An absent or null list is empty, not an error. `Record` has to be named at the call, as it
// cannot be deduced from a function passed for the std::function.
template <typename Record>
std::vector<Record> readList(const Json& root, const char* key,
                             const std::function<Record(const FieldReader&)>& read) {
  std::vector<Record> out;
  auto it = root.find(key);
  if (it == root.end() || it->is_null()) return out;
  if (!it->is_array()) fail(key, "expected a list of objects");
  out.reserve(it->size());
  for (size_t i = 0; i < it->size(); ++i) {
    const Json& item = (*it)[i];
    std::string where = std::string(key) + "[" + std::to_string(i) + "]";
    if (!item.is_object()) fail(where, "expected an object");
    out.push_back(read(FieldReader(item, where)));
  }
  return out;
}

// The values go in by position, here and in the readers below that build their record in braces,
// so their order must match the struct's; two strings swapped would still compile. Braces are
// evaluated left to right, so of several bad members the first in this order is reported.
Org readOrg(const FieldReader& f) {
  return Org{f.text("id"),         f.text("name"),    f.text("slug"), f.text("plan_tier"),
             f.text("created_at"), f.integer("asn"), f.integer("policy_revision")};
}

User readUser(const FieldReader& f) {
  return User{f.text("id"),       f.text("username"), f.text("email"),
              f.text("password"), f.flag("mfa"),      f.texts("orgs")};
}

Site readSite(const FieldReader& f) {
  return Site{f.text("id"),   f.text("org_id"),  f.text("name"),
              f.text("city"), f.text("country"), f.text("created_at")};
}

Router readRouter(const FieldReader& f) {
  return Router{f.text("id"),        f.text("org_id"),        f.text("site_id"),
                f.text("name"),      f.text("platform"),      f.text("management_ip"),
                f.flag("is_active"), f.text("drift_mode"),    f.text("created_at")};
}

Policy readPolicy(const FieldReader& f) {
  return Policy{f.text("id"),        f.text("org_id"), f.text("name"), f.text("direction"),
                f.flag("is_active"), f.any("ir_json"), f.text("created_at")};
}

Network readNetwork(const FieldReader& f) {
  return Network{f.text("id"),
                 f.text("org_id"),
                 f.integer("asn"),
                 f.text("name"),
                 f.text("irr_as_set"),
                 f.integer("max_prefixes_ipv4"),
                 f.integer("max_prefixes_ipv6"),
                 f.integer("peeringdb_id"),
                 f.text("created_at")};
}

Session readSession(const FieldReader& f) {
  return Session{f.text("id"),          f.text("org_id"),         f.text("relationship_id"),
                 f.text("router_id"),   f.text("network_id"),     f.text("peer_ip"),
                 f.text("local_ip"),    f.text("address_family"), f.text("description"),
                 f.flag("is_enabled"),  f.text("created_at")};
}

PeeringRequest readPeeringRequest(const FieldReader& f) {
  return PeeringRequest{f.text("id"),           f.text("org_id"),
                        f.integer("requester_asn"), f.text("requester_name"),
                        f.text("session_type"), f.text("status"),
                        f.text("notes"),        f.text("created_at")};
}

DriftRecord readDrift(const FieldReader& f) {
  return DriftRecord{f.text("id"),          f.text("router_id"), f.text("router_name"),
                     f.text("drift_type"),  f.text("severity"),  f.text("status"),
                     f.text("created_at"),  f.text("updated_at")};
}

Job readJob(const FieldReader& f) {
  Job job;
  job.id = f.text("id");
  job.orgId = f.text("org_id");
  job.routerId = f.text("router_id");
  job.artifactId = f.text("artifact_id");
  job.status = f.text("status");
  job.operationType = f.text("operation_type");
  job.createdAt = f.text("created_at");
  job.updatedAt = f.text("updated_at");
  return job;
}

Artifact readArtifact(const FieldReader& f) {
  return Artifact{f.text("id"),           f.text("org_id"),         f.text("router_id"),
                  f.text("policy_version"), f.text("operation_type"), f.text("content_hash"),
                  f.text("created_at"),   f.text("config_text")};
}

// Org references in a data file may be ids or slugs; the server keeps ids.
std::string resolveOrgRef(const std::vector<Org>& orgs, const std::string& ref,
                          const std::string& where) {
  // The first organisation whose id or slug matches wins: with id "o1" and slug "acme", both "o1"
  // and "acme" give "o1". Only users' orgs and api_key_orgs come through here; the org_id of other
  // records is kept as written.
  for (const Org& org : orgs) {
    if (org.id == ref || org.slug == ref) return org.id;
  }
  fail(where, "unknown organisation \"" + ref + "\"");
}

void resolveOrgRefs(const std::vector<Org>& orgs, std::vector<std::string>& refs,
                    const std::string& where) {
  for (std::string& ref : refs) ref = resolveOrgRef(orgs, ref, where);
}

// The password is not written, so the output is no full copy of the data that was read.
Json userToJson(const User& u) {
  Json out{{"id", u.id}, {"username", u.username}, {"email", u.email}, {"mfa", u.mfa},
           {"orgs", u.orgIds}};
  return out;
}

template <typename Record>
Json listToJson(const std::vector<Record>& records,
                const std::function<Json(const Record&)>& convert) {
  // Starts as an array so that an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const Record& r : records) out.push_back(convert(r));
  return out;
}

// Inserts `key` right after "id" so that files read like the API records.
Json withAfterId(Json record, const char* key, Json value) {
  // Builds a new object member by member: for id and asn with org_id as `key`, the order of
  // insertion is id, org_id, asn. A record without "id" comes back without the new member.
  Json out = Json::object();
  for (auto& [k, v] : record.items()) {
    out[k] = v;
    if (k == "id") out[key] = value;
  }
  return out;
}

}  // namespace

DataSet parseDataSet(const std::string& text) {
  // Exceptions are off, so malformed text gives a discarded value, reported here as a
  // std::runtime_error like the other failures.
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) throw std::runtime_error("not valid JSON");
  if (!root.is_object()) throw std::runtime_error("expected a JSON object");

  DataSet data;
  // The lists are read in this order, so the first bad one is reported; other names in the root
  // are ignored. The organisations must be there before the references below are resolved.
  data.orgs = readList<Org>(root, "orgs", readOrg);
  data.users = readList<User>(root, "users", readUser);
  data.sites = readList<Site>(root, "sites", readSite);
  data.routers = readList<Router>(root, "routers", readRouter);
  data.policies = readList<Policy>(root, "policies", readPolicy);
  data.networks = readList<Network>(root, "networks", readNetwork);
  data.sessions = readList<Session>(root, "sessions", readSession);
  data.peeringRequests = readList<PeeringRequest>(root, "peering_requests", readPeeringRequest);
  data.drift = readList<DriftRecord>(root, "drift", readDrift);
  data.jobs = readList<Job>(root, "jobs", readJob);
  data.artifacts = readList<Artifact>(root, "artifacts", readArtifact);

  // A wrong type here is reported as "data.api_key_orgs", an unknown organisation as
  // "api_key_orgs".
  data.apiKeyOrgIds = FieldReader(root, "data").texts("api_key_orgs");
  resolveOrgRefs(data.orgs, data.apiKeyOrgIds, "api_key_orgs");
  // Goes by index so that the error can name the user, as in "users[3].orgs".
  for (size_t i = 0; i < data.users.size(); ++i) {
    resolveOrgRefs(data.orgs, data.users[i].orgIds, "users[" + std::to_string(i) + "].orgs");
  }
  return data;
}

// The member names are those parseDataSet() reads. toJson() is overloaded, so it needs a lambda to
// fit a std::function, while userToJson can be passed by name.
Json dataSetToJson(const DataSet& data) {
  Json out = Json::object();
  out["orgs"] = listToJson<Org>(data.orgs, [](const Org& o) {
    Json j = toJson(o);
    j["asn"] = o.asn;
    j["policy_revision"] = o.policyRevision;
    return j;
  });
  out["users"] = listToJson<User>(data.users, userToJson);
  out["api_key_orgs"] = data.apiKeyOrgIds;
  out["sites"] = listToJson<Site>(data.sites, [](const Site& r) { return toJson(r); });
  out["routers"] = listToJson<Router>(data.routers, [](const Router& r) { return toJson(r); });
  out["policies"] = listToJson<Policy>(data.policies, [](const Policy& r) { return toJson(r); });
  out["networks"] = listToJson<Network>(
      data.networks, [](const Network& r) { return withAfterId(toJson(r), "org_id", r.orgId); });
  out["sessions"] = listToJson<Session>(data.sessions, [](const Session& r) {
    Json j = toJson(r);
    j["network_id"] = r.networkId;
    return j;
  });
  out["peering_requests"] = listToJson<PeeringRequest>(
      data.peeringRequests, [](const PeeringRequest& r) { return toJson(r); });
  out["drift"] = listToJson<DriftRecord>(data.drift, [](const DriftRecord& r) { return toJson(r); });
  out["jobs"] = listToJson<Job>(data.jobs, [](const Job& r) { return toJson(r); });
  out["artifacts"] =
      listToJson<Artifact>(data.artifacts, [](const Artifact& r) { return toJsonWithConfig(r); });
  return out;
}

// Adds routers to the first organisation only, and does nothing when there is none. Names and
// addresses count from 1 on each call, so a second call on the same data repeats them.
void addGeneratedRouters(DataSet& data, size_t count) {
  if (data.orgs.empty()) return;
  static constexpr std::string_view kPlatforms[] = {"frr", "junos", "eos", "iosxr"};
  const Org& org = data.orgs.front();
  std::vector<std::string> siteIds;
  for (const Site& s : data.sites) {
    if (s.orgId == org.id) siteIds.push_back(s.id);
  }
  data.routers.reserve(data.routers.size() + count);
  for (size_t i = 1; i <= count; ++i) {
    char name[32];
    // Six digits at least: gen-r999999 is followed by gen-r1000000, so names sort as numbers only
    // up to there. The longest 64-bit count still fits in the 32 bytes.
    std::snprintf(name, sizeof name, "gen-r%06zu", i);
    char ip[32];
    std::snprintf(ip, sizeof ip, "10.%zu.%zu.%zu", 128 + (i >> 16) % 128, (i >> 8) & 255, i & 255);
    Router r;
    r.id = newUuid();
    r.orgId = org.id;
    // The test for an empty list also keeps the remainder from dividing by zero. With three sites,
    // router 1 gets the second, router 2 the third and router 3 the first.
    r.siteId = siteIds.empty() ? "" : siteIds[i % siteIds.size()];
    r.name = name;
    // 4 is the number of entries in kPlatforms and must change with it; router 1 is junos, router
    // 4 frr.
    r.platform = std::string(kPlatforms[i % 4]);
    r.managementIp = ip;
    // Every tenth router is inactive; multiples of 10 are even, so the inactive ones are frr or
    // eos.
    r.isActive = i % 10 != 0;
    r.driftMode = "alert";
    r.createdAt = "2024-06-01T00:00:00Z";
    data.routers.push_back(std::move(r));
  }
}

}  // namespace orvane::devserver
