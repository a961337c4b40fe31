/*
 * Renders a router's configuration as text from its organisation, policies and BGP sessions.
 * renderConfig first flattens the input into a Model, supplying defaults for absent or mistyped
 * policy fields, and then hands it to one of three writers chosen by platform. The writers put
 * named lists ahead of the policies that use them, and policies ahead of the neighbours they are
 * attached to. Definitions and references build the same names separately, so a change to a name
 * must be made in both places. Some texts are cleaned while the model is built and others only
 * when written.
 */
#include "devserver/render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>

#include <fmt/format.h>

namespace orvane::devserver {

namespace {

// ---- the policy model, read leniently from the IR ----

struct Term {
  // The text as given, or a generated "term-N". It is not an identifier, so writers pass it
  // through identifier() or oneLine() before use.
  std::string name;
  std::string base;  // policy and term as one identifier, for derived list names
  bool accept = true;
  std::string prefixList;  // list name, empty when the term has none
  // Empty when the policy refers to a list by name alone.
  std::vector<std::string> prefixes;
  std::string communityList;
  std::vector<std::string> communities;
  std::string asPathList;
  std::string asPath;
  // 0 means no condition on the prefix length.
  int64_t minLength = 0;
  // Unset differs from zero: a local preference or MED of 0 is written out, an unset one is not.
  std::optional<int64_t> localPref, med, prepend;
  std::vector<std::string> addCommunities;
  std::string nextHop;

  bool matchesAll() const {
    return prefixList.empty() && communityList.empty() && asPathList.empty() && minLength == 0;
  }
};

struct PolicyModel {
  std::string name;  // identifier form, e.g. TRANSIT-IN
  bool import = true;
  // What happens to a route that no term decides.
  bool defaultAccept = true;
  std::vector<Term> terms;
};

// One BGP session. The two addresses are already reduced to one line, but the description is kept
// raw because each dialect quotes it differently. maxPrefixes 0 means that no limit is written.
struct Neighbor {
  std::string peerIp, localIp, description;
  bool ipv6 = false;
  bool enabled = true;
  int64_t remoteAs = 0;
  int64_t maxPrefixes = 0;
};

struct Model {
  std::string hostname, platform, routerId, orgSlug, policyVersion;
  int64_t localAs = 0;
  std::vector<PolicyModel> policies;
  std::vector<Neighbor> neighbors;

  // Guards both the definition of a direction's policy and the neighbour lines that refer to it,
  // so no neighbour points to a policy that was not written.
  bool hasDirection(bool import) const {
    for (const PolicyModel& p : policies) {
      if (p.import == import) return true;
    }
    return false;
  }
};

// Upper-case letters, digits, '-' and '_'; anything else becomes '_'.
std::string identifier(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // "Transit in/v4" becomes "TRANSIT_IN_V4". Different names can meet in one result, as "a b"
    // and "a_b" do. The loop uses unsigned char because isalnum and toupper are undefined for
    // negative values.
    out += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : (c == '-' ? '-' : '_');
  }
  return out.empty() ? "UNNAMED" : out;
}

// Text safe for one configuration line: control characters become blanks.
std::string oneLine(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Without the cast, bytes of UTF-8 text above 0x7f would be negative where char is signed, and
    // would be blanked too.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

// Control characters go first, then quotes and backslashes get a backslash, so the value cannot
// end the quoted string early.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : oneLine(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A missing key and a value of another type both give "", which callers treat as not set.
std::string textAt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Fractions are cut towards zero, so 100.9 gives 100; numbers written as strings count as absent.
std::optional<int64_t> integerAt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  if (!it->is_number_float()) return it->get<int64_t>();
  const double d = it->get<double>();
  // Rejects infinities, NaN and values beyond 9e15. That keeps the cast defined and stays below
  // 2^53, up to which a double holds every integer exactly.
  if (!std::isfinite(d) || std::fabs(d) > 9e15) return std::nullopt;
  return static_cast<int64_t>(d);
}

// Entries that are not strings are dropped without notice: ["a", 1, "b"] gives a and b.
std::vector<std::string> textsAt(const Json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const Json& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Returns a reference into obj, so obj must outlive the result. The static empty object gives the
// fallback a lifetime as well, and callers need no null check.
const Json& objectAt(const Json& obj, const char* key) {
  static const Json kEmpty = Json::object();
  auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? *it : kEmpty;
}

// Accepts prefix_list either as an object with its prefixes or as a bare name. An object without a
// name gets one from the term: base TRANSIT-IN-BLOCK gives TRANSIT-IN-BLOCK-PL.
void readMatch(const Json& match, const std::string& base, Term& term) {
  auto pl = match.find("prefix_list");
  if (pl != match.end() && pl->is_object()) {
    std::string name = textAt(*pl, "name");
    term.prefixList = identifier(name.empty() ? base + "-PL" : name);
    term.prefixes = textsAt(*pl, "prefixes");
  } else if (pl != match.end() && pl->is_string()) {
    term.prefixList = identifier(pl->get<std::string>());
  }
  term.communities = textsAt(match, "communities");
  // A list name is set only when there is something to match. Writers test the name, not the
  // contents, to see whether the condition exists.
  if (!term.communities.empty()) term.communityList = base + "-CL";
  term.asPath = textAt(match, "as_path");
  if (!term.asPath.empty()) term.asPathList = base + "-AP";
  term.minLength = integerAt(match, "min_length").value_or(0);
}

// Reads the actions of reject terms too; writers apply them only where the term accepts.
void readSet(const Json& set, Term& term) {
  term.localPref = integerAt(set, "local_pref");
  term.med = integerAt(set, "med");
  term.prepend = integerAt(set, "prepend");
  term.addCommunities = textsAt(set, "communities");
  term.nextHop = textAt(set, "next_hop");
}

PolicyModel readPolicy(const Policy& policy) {
  PolicyModel model;
  model.name = identifier(policy.name);
  // Only the exact word "export" makes an export policy, and only "reject" rejects, here and in
  // the terms; anything else, including a missing value, means import or accept.
  model.import = policy.direction != "export";
  // The two branches make this a temporary copy, which the reference keeps alive until the
  // function returns, so the iterators below stay valid.
  const Json& ir = policy.ir.is_object() ? policy.ir : Json::object();
  model.defaultAccept = textAt(ir, "default_action") != "reject";
  auto terms = ir.find("terms");
  if (terms == ir.end() || !terms->is_array()) return model;
  for (const Json& t : *terms) {
    if (!t.is_object()) continue;
    Term term;
    term.name = textAt(t, "name");
    // Numbers by terms kept, not by position: if the first array entry is not an object and is
    // skipped, an unnamed second entry becomes term-1.
    if (term.name.empty()) term.name = fmt::format("term-{}", model.terms.size() + 1);
    term.accept = textAt(t, "action") != "reject";
    // Must be set before readMatch, which derives its list names from it.
    term.base = model.name + "-" + identifier(term.name);
    readMatch(objectAt(t, "match"), term.base, term);
    readSet(objectAt(t, "set"), term);
    model.terms.push_back(std::move(term));
  }
  return model;
}

Neighbor readNeighbor(const Session& s, const Network* network) {
  Neighbor n;
  n.peerIp = oneLine(s.peerIp);
  n.localIp = oneLine(s.localIp);
  n.description = s.description;
  // A colon in the address settles the family even when the session's address family says
  // otherwise.
  n.ipv6 = s.addressFamily == "ipv6" || s.peerIp.find(':') != std::string::npos;
  n.enabled = s.isEnabled;
  // A session may have no network; its AS number and prefix limit then stay 0.
  if (network) {
    n.remoteAs = network->asn;
    n.maxPrefixes = n.ipv6 ? network->maxPrefixesIpv6 : network->maxPrefixesIpv4;
  }
  return n;
}

// Keeps policies and sessions in input order, which matters because policies are evaluated in that
// order. Pointers to policies and sessions must not be null; a network pointer may be.
Model buildModel(const ConfigInput& in) {
  Model m;
  m.hostname = oneLine(in.router.name);
  m.platform = in.router.platform;
  m.routerId = oneLine(in.router.managementIp);
  m.orgSlug = oneLine(in.org.slug);
  m.policyVersion = oneLine(in.policyVersion);
  m.localAs = in.org.asn;
  for (const Policy* p : in.policies) m.policies.push_back(readPolicy(*p));
  for (const auto& [session, network] : in.sessions) {
    m.neighbors.push_back(readNeighbor(*session, network));
  }
  return m;
}

// An IPv4 prefix never contains a colon and an IPv6 one always does. The test works for plain
// addresses too and is used on the router ID.
bool isIpv6Prefix(const std::string& prefix) { return prefix.find(':') != std::string::npos; }

// Fixed names under which all policies of one direction are attached to the neighbours.
const char* directionMap(bool import) { return import ? "ORVANE-IN" : "ORVANE-OUT"; }

// ---- route-map style (frr, eos) ----

class RouteMapWriter {
 public:
  // Keeps a reference, so the model must outlive the writer. The flag selects EOS wording where it
  // differs from FRR.
  RouteMapWriter(const Model& m, bool eos) : m_(m), eos_(eos) {}

  // Call once per writer: the text collects in a member, and a second call would append a second
  // configuration.
  std::string write() {
    header();
    lists();
    for (bool import : {true, false}) routeMap(import);
    bgp();
    out_ += "end\n";
    return out_;
  }

 private:
  void line(const std::string& text) { out_ += text + "\n"; }

  void header() {
    line(fmt::format("! {}: configuration rendered by Orvane", m_.hostname));
    line(fmt::format("! org {}, policy version {}, platform {}", m_.orgSlug, m_.policyVersion,
                     m_.platform));
    if (!eos_) line("frr defaults traditional");
    line("hostname " + m_.hostname);
    line("!");
  }

  void lists() {
    std::set<std::string> done;
    for (const PolicyModel& p : m_.policies) {
      for (const Term& t : p.terms) {
        // A prefix list shared by several terms is written once, from the first term that names
        // it. The other lists have names built from policy and term and need no such check.
        if (!t.prefixList.empty() && done.insert(t.prefixList).second) prefixList(t);
        if (t.minLength > 0) lengthList(p, t);
        if (!t.communityList.empty()) communityList(t);
        if (!t.asPathList.empty()) asPathList(t);
      }
    }
    if (!done.empty()) line("!");
  }

  void prefixList(const Term& t) {
    int seq = 5;
    for (const std::string& prefix : t.prefixes) {
      line(fmt::format("{} prefix-list {} seq {} permit {} le {}",
                       isIpv6Prefix(prefix) ? "ipv6" : "ip", t.prefixList, seq, oneLine(prefix),
                       isIpv6Prefix(prefix) ? 128 : 32));
      seq += 5;
    }
  }

  void lengthList(const PolicyModel& p, const Term& t) {
    line(fmt::format("ip prefix-list {}-{}-GE{} seq 5 permit 0.0.0.0/0 ge {}", p.name,
                     identifier(t.name), t.minLength, t.minLength));
  }

  void communityList(const Term& t) {
    // Each community gets a line of its own; lines of one list are alternatives, so one matching
    // community is enough.
    for (const std::string& c : t.communities) {
      line(fmt::format("{} {} permit {}", eos_ ? "ip community-list" : "bgp community-list standard",
                       t.communityList, oneLine(c)));
    }
  }

  void asPathList(const Term& t) {
    line(fmt::format("{} {} permit {}{}", eos_ ? "ip as-path access-list" : "bgp as-path access-list",
                     t.asPathList, oneLine(t.asPath), eos_ ? " any" : ""));
  }

  // Joins all policies of one direction into a single map, because a neighbour takes one route map
  // per direction. Numbering runs on across policies: two terms and then one term give entries 10,
  // 20 and 30. The closing entry, 65535, takes its action from the last policy of that direction.
  void routeMap(bool import) {
    if (!m_.hasDirection(import)) return;
    const char* name = directionMap(import);
    int seq = 10;
    bool lastDefaultAccept = true;
    for (const PolicyModel& p : m_.policies) {
      if (p.import != import) continue;
      line(fmt::format("! policy {}", p.name));
      for (const Term& t : p.terms) {
        entry(name, seq, p, t);
        seq += 10;
      }
      lastDefaultAccept = p.defaultAccept;
    }
    line(fmt::format("route-map {} {} 65535", name, lastDefaultAccept ? "permit" : "deny"));
    line("!");
  }

  void entry(const char* map, int seq, const PolicyModel& p, const Term& t) {
    line(fmt::format("route-map {} {} {}", map, t.accept ? "permit" : "deny", seq));
    line(" description " + oneLine(t.name));
    if (!t.prefixList.empty()) {
      // The match line names one family, taken from the first prefix; a list without prefixes
      // counts as IPv4.
      bool v6 = !t.prefixes.empty() && isIpv6Prefix(t.prefixes.front());
      line(fmt::format(" match {} address prefix-list {}", v6 ? "ipv6" : "ip", t.prefixList));
    }
    if (t.minLength > 0) {
      line(fmt::format(" match ip address prefix-list {}-{}-GE{}", p.name, identifier(t.name),
                       t.minLength));
    }
    if (!t.communityList.empty()) line(" match community " + t.communityList);
    if (!t.asPathList.empty()) line(" match as-path " + t.asPathList);
    // Set lines matter only for permitted routes, since a deny entry drops the route.
    if (t.accept) setActions(t);
    line("!");
  }

  void setActions(const Term& t) {
    if (t.localPref) line(fmt::format(" set local-preference {}", *t.localPref));
    if (t.med) line(fmt::format(" set metric {}", *t.med));
    if (t.prepend && *t.prepend > 0) {
      std::string path;
      // Repeats the local AS at most ten times, whatever the policy asks for: AS 64500 with
      // prepend 3 writes 64500 three times.
      for (int64_t i = 0; i < std::min<int64_t>(*t.prepend, 10); ++i) {
        path += fmt::format(" {}", m_.localAs);
      }
      line(" set as-path prepend" + path);
    }
    for (const std::string& c : t.addCommunities) line(" set community " + oneLine(c) + " additive");
    if (!t.nextHop.empty()) line(" set ip next-hop " + oneLine(t.nextHop));
  }

  void bgp() {
    line(fmt::format("router bgp {}", m_.localAs));
    // A BGP router ID has the form of an IPv4 address, so an IPv6 management address is left out
    // and the router chooses its own.
    if (!m_.routerId.empty() && !isIpv6Prefix(m_.routerId)) {
      line(" bgp router-id " + m_.routerId);
    }
    // FRR otherwise activates IPv4 unicast for every neighbour, IPv6 ones included; family()
    // activates each neighbour in its own family instead.
    if (!eos_) line(" no bgp default ipv4-unicast");
    for (const Neighbor& n : m_.neighbors) neighbor(n);
    for (bool v6 : {false, true}) family(v6);
    line("!");
  }

  void neighbor(const Neighbor& n) {
    line(fmt::format(" neighbor {} remote-as {}", n.peerIp, n.remoteAs));
    if (!n.description.empty()) {
      line(fmt::format(" neighbor {} description {}", n.peerIp, oneLine(n.description)));
    }
    if (!n.localIp.empty() && !eos_) {
      line(fmt::format(" neighbor {} update-source {}", n.peerIp, n.localIp));
    }
    // A disabled session is still written in full, so enabling it later only takes removing this
    // line.
    if (!n.enabled) line(fmt::format(" neighbor {} shutdown", n.peerIp));
  }

  // Writes the per-family half of each neighbour, after neighbor() has declared them all. A family
  // without neighbours gets no block.
  void family(bool v6) {
    bool any = false;
    for (const Neighbor& n : m_.neighbors) any = any || n.ipv6 == v6;
    if (!any) return;
    line(" !");
    line(fmt::format(" address-family {} unicast", v6 ? "ipv6" : "ipv4"));
    for (const Neighbor& n : m_.neighbors) {
      if (n.ipv6 != v6) continue;
      line(fmt::format("  neighbor {} activate", n.peerIp));
      for (bool import : {true, false}) {
        if (m_.hasDirection(import)) {
          line(fmt::format("  neighbor {} route-map {} {}", n.peerIp, directionMap(import),
                           import ? "in" : "out"));
        }
      }
      if (n.maxPrefixes > 0) {
        line(fmt::format("  neighbor {} {} {}", n.peerIp,
                         eos_ ? "maximum-routes" : "maximum-prefix", n.maxPrefixes));
      }
    }
    line(" exit-address-family");
  }

  const Model& m_;
  bool eos_;
  std::string out_;
};

// ---- set commands (junos) ----

class SetCommandWriter {
 public:
  // Keeps a reference to the model, which must stay alive until write() has returned.
  explicit SetCommandWriter(const Model& m) : m_(m) {}

  std::string write() {
    line(fmt::format("# {}: configuration rendered by Orvane", m_.hostname));
    line(fmt::format("# org {}, policy version {}, platform {}", m_.orgSlug, m_.policyVersion,
                     m_.platform));
    line("set system host-name " + m_.hostname);
    line(fmt::format("set routing-options autonomous-system {}", m_.localAs));
    if (!m_.routerId.empty() && !isIpv6Prefix(m_.routerId)) {
      line("set routing-options router-id " + m_.routerId);
    }
    lists();
    for (const PolicyModel& p : m_.policies) policy(p);
    for (bool v6 : {false, true}) group(v6);
    return out_;
  }

 private:
  void line(const std::string& text) { out_ += text + "\n"; }

  void lists() {
    std::set<std::string> done;
    for (const PolicyModel& p : m_.policies) {
      for (const Term& t : p.terms) {
        // Set commands add to a list one line at a time, so each prefix needs no sequence number
        // or separator; only the first term to name a list fills it.
        if (!t.prefixList.empty() && done.insert(t.prefixList).second) {
          for (const std::string& prefix : t.prefixes) {
            line(fmt::format("set policy-options prefix-list {} {}", t.prefixList, oneLine(prefix)));
          }
        }
        if (!t.communityList.empty()) {
          // Each value brings its own leading blank, so two communities give "members [ 65000:1
          // 65000:2 ]".
          std::string members;
          for (const std::string& c : t.communities) members += " " + oneLine(c);
          line(fmt::format("set policy-options community {} members [{} ]", t.communityList,
                           members));
        }
        if (!t.asPathList.empty()) {
          line(fmt::format("set policy-options as-path {} {}", t.asPathList, quoted(t.asPath)));
        }
        if (!t.addCommunities.empty()) {
          std::string members;
          for (const std::string& c : t.addCommunities) members += " " + oneLine(c);
          // Junos adds communities by name, so those to add get a definition of their own, apart
          // from the -CL one used for matching.
          line(fmt::format("set policy-options community {}-ADD members [{} ]", t.base, members));
        }
      }
    }
  }

  // Writes each policy as its own statement with its own closing default, unlike the joined route
  // map. Conditions come first in a term, then actions, then accept or reject.
  void policy(const PolicyModel& p) {
    const std::string base = "set policy-options policy-statement " + p.name;
    for (const Term& t : p.terms) {
      const std::string term = base + " term " + identifier(t.name);
      // "orlonger" covers the listed prefixes and everything inside them, like the "le" bound in
      // the other dialects.
      if (!t.prefixList.empty()) line(term + " from prefix-list-filter " + t.prefixList + " orlonger");
      if (t.minLength > 0) {
        line(fmt::format("{} from route-filter 0.0.0.0/0 prefix-length-range /{}-/32", term,
                         t.minLength));
      }
      if (!t.communityList.empty()) line(term + " from community " + t.communityList);
      if (!t.asPathList.empty()) line(term + " from as-path " + t.asPathList);
      if (t.accept) actions(term, t);
      line(term + (t.accept ? " then accept" : " then reject"));
    }
    line(base + (p.defaultAccept ? " then accept" : " then reject"));
  }

  void actions(const std::string& term, const Term& t) {
    if (t.localPref) line(fmt::format("{} then local-preference {}", term, *t.localPref));
    if (t.med) line(fmt::format("{} then metric {}", term, *t.med));
    if (t.prepend && *t.prepend > 0) {
      std::string path;
      for (int64_t i = 0; i < std::min<int64_t>(*t.prepend, 10); ++i) {
        // The AS numbers go into one quoted string, so the blank stands only between them: prepend
        // 2 with AS 64500 gives "64500 64500".
        path += fmt::format("{}{}", i ? " " : "", m_.localAs);
      }
      line(fmt::format("{} then as-path-prepend \"{}\"", term, path));
    }
    // Must match the -ADD name defined in lists().
    if (!t.addCommunities.empty()) line(term + " then community add " + t.base + "-ADD");
    if (!t.nextHop.empty()) line(term + " then next-hop " + oneLine(t.nextHop));
  }

  // Lists the policies of one direction in evaluation order, each with a leading blank; the caller
  // supplies the brackets.
  std::string chain(bool import) const {
    std::string names;
    for (const PolicyModel& p : m_.policies) {
      if (p.import == import) names += " " + p.name;
    }
    return names;
  }

  // Puts the neighbours of one family in a group that carries the import and export chains, so
  // these are written once and not for each neighbour.
  void group(bool v6) {
    const std::string g = std::string("set protocols bgp group ORVANE-") + (v6 ? "IPV6" : "IPV4");
    bool any = false;
    for (const Neighbor& n : m_.neighbors) any = any || n.ipv6 == v6;
    if (!any) return;
    line(g + " type external");
    if (m_.hasDirection(true)) line(g + " import [" + chain(true) + " ]");
    if (m_.hasDirection(false)) line(g + " export [" + chain(false) + " ]");
    for (const Neighbor& n : m_.neighbors) {
      if (n.ipv6 != v6) continue;
      const std::string nb = g + " neighbor " + n.peerIp;
      if (!n.description.empty()) line(nb + " description " + quoted(n.description));
      line(fmt::format("{} peer-as {}", nb, n.remoteAs));
      if (!n.localIp.empty()) line(nb + " local-address " + n.localIp);
      if (n.maxPrefixes > 0) {
        line(fmt::format("{} family {} unicast prefix-limit maximum {}", nb,
                         v6 ? "inet6" : "inet", n.maxPrefixes));
      }
      // Cutting off the first three characters, "set", turns the neighbour's path into a
      // deactivate command. It comes after the set lines because the neighbour must exist first;
      // its settings are kept but take no effect.
      if (!n.enabled) line("deactivate" + nb.substr(3));
    }
  }

  const Model& m_;
  std::string out_;
};

// ---- route-policy style (iosxr) ----

class RoutePolicyWriter {
 public:
  explicit RoutePolicyWriter(const Model& m) : m_(m) {}

  // Sets come before the policies that test them, policies before the wrappers that apply them,
  // and wrappers before the neighbours that use them.
  std::string write() {
    line(fmt::format("!! {}: configuration rendered by Orvane", m_.hostname));
    line(fmt::format("!! org {}, policy version {}, platform {}", m_.orgSlug, m_.policyVersion,
                     m_.platform));
    line("hostname " + m_.hostname);
    line("!");
    sets();
    for (const PolicyModel& p : m_.policies) policy(p);
    for (bool import : {true, false}) wrapper(import);
    bgp();
    line("end");
    return out_;
  }

 private:
  void line(const std::string& text) { out_ += text + "\n"; }

  void sets() {
    std::set<std::string> done;
    for (const PolicyModel& p : m_.policies) {
      for (const Term& t : p.terms) {
        if (!t.prefixList.empty() && done.insert(t.prefixList).second) {
          setBlock("prefix-set", t.prefixList, t.prefixes, " le 32");
        }
        if (!t.communityList.empty()) setBlock("community-set", t.communityList, t.communities, "");
        if (!t.asPathList.empty()) {
          // setBlock reduces the expression to one line like any other item, so it is passed on
          // unchanged here.
          setBlock("as-path-set", t.asPathList, {"ios-regex '" + t.asPath + "'"}, "");
        }
      }
    }
  }

  void setBlock(const char* kind, const std::string& name, const std::vector<std::string>& items,
                const char* suffix) {
    line(fmt::format("{} {}", kind, name));
    for (size_t i = 0; i < items.size(); ++i) {
      // The kind is checked as well because communities such as 65000:100 contain a colon too and
      // must not get a length bound.
      bool v6 = isIpv6Prefix(items[i]) && std::string(kind) == "prefix-set";
      line(fmt::format("  {}{}{}", oneLine(items[i]), v6 ? " le 128" : suffix,
                       i + 1 < items.size() ? "," : ""));
    }
    line("end-set");
    line("!");
  }

  void policy(const PolicyModel& p) {
    line("route-policy " + p.name);
    for (const Term& t : p.terms) {
      std::string condition = conditionOf(p, t);
      line("  # " + oneLine(t.name));
      // A term without conditions applies to every route, so its body is written without an if
      // block.
      if (condition.empty()) {
        termBody(t, "  ");
        continue;
      }
      line("  if " + condition + " then");
      termBody(t, "    ");
      line("  endif");
    }
    // "pass" accepts the route but lets the wrapper go on to the next policy, while "drop" ends
    // evaluation at once.
    line(p.defaultAccept ? "  pass" : "  drop");
    line("end-policy");
    line("!");
  }

  std::string conditionOf(const PolicyModel&, const Term& t) const {
    std::vector<std::string> parts;
    if (!t.prefixList.empty()) parts.push_back("destination in " + t.prefixList);
    if (t.minLength > 0) parts.push_back(fmt::format("destination in (0.0.0.0/0 ge {})", t.minLength));
    if (!t.communityList.empty()) parts.push_back("community matches-any " + t.communityList);
    if (!t.asPathList.empty()) parts.push_back("as-path in " + t.asPathList);
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : " and ") + part;
    return out;
  }

  void termBody(const Term& t, const std::string& indent) {
    if (!t.accept) {
      line(indent + "drop");
      return;
    }
    if (t.localPref) line(fmt::format("{}set local-preference {}", indent, *t.localPref));
    if (t.med) line(fmt::format("{}set med {}", indent, *t.med));
    if (t.prepend && *t.prepend > 0) {
      // IOS XR takes a repeat count here, so the cap of ten applies to the number and the AS is
      // written once.
      line(fmt::format("{}prepend as-path {} {}", indent, m_.localAs, std::min<int64_t>(*t.prepend, 10)));
    }
    for (const std::string& c : t.addCommunities) {
      line(fmt::format("{}set community ({}) additive", indent, oneLine(c)));
    }
    if (!t.nextHop.empty()) line(indent + "set next-hop " + oneLine(t.nextHop));
    // "done" accepts the route and stops evaluation, so neither later terms nor the policy's
    // default sees it.
    line(indent + "done");
  }

  // A neighbour takes one route policy per direction, so this one applies all the policies of that
  // direction in order.
  void wrapper(bool import) {
    if (!m_.hasDirection(import)) return;
    line(std::string("route-policy ") + directionMap(import));
    for (const PolicyModel& p : m_.policies) {
      if (p.import == import) line("  apply " + p.name);
    }
    line("end-policy");
    line("!");
  }

  void bgp() {
    line(fmt::format("router bgp {}", m_.localAs));
    if (!m_.routerId.empty() && !isIpv6Prefix(m_.routerId)) line(" bgp router-id " + m_.routerId);
    for (bool v6 : {false, true}) {
      // The bool serves as the index: 0 for IPv4, 1 for IPv6. Only families with at least one
      // neighbour are declared for the BGP process, and this happens before neighbours use them.
      for (const Neighbor& n : m_.neighbors) any_[v6] = any_[v6] || n.ipv6 == v6;
      if (any_[v6]) line(fmt::format(" address-family {} unicast", v6 ? "ipv6" : "ipv4"));
      if (any_[v6]) line(" !");
    }
    for (const Neighbor& n : m_.neighbors) neighbor(n);
    line("!");
  }

  void neighbor(const Neighbor& n) {
    line(" neighbor " + n.peerIp);
    line(fmt::format("  remote-as {}", n.remoteAs));
    if (!n.description.empty()) line("  description " + oneLine(n.description));
    if (!n.localIp.empty()) line("  update-source " + n.localIp);
    if (!n.enabled) line("  shutdown");
    // The address family is nested inside the neighbour; the two closing "!" lines leave the
    // family first and then the neighbour.
    line(fmt::format("  address-family {} unicast", n.ipv6 ? "ipv6" : "ipv4"));
    for (bool import : {true, false}) {
      if (m_.hasDirection(import)) {
        line(fmt::format("   route-policy {} {}", directionMap(import), import ? "in" : "out"));
      }
    }
    if (n.maxPrefixes > 0) line(fmt::format("   maximum-prefix {} 90", n.maxPrefixes));
    line("  !");
    line(" !");
  }

  const Model& m_;
  bool any_[2] = {false, false};
  std::string out_;
};

}  // namespace

// The platform is compared exactly; any name other than junos, iosxr or eos gets the FRR form. The
// model is a local that outlives the temporary writer holding a reference to it.
std::string renderConfig(const ConfigInput& input) {
  const Model model = buildModel(input);
  if (model.platform == "junos") return SetCommandWriter(model).write();
  if (model.platform == "iosxr") return RoutePolicyWriter(model).write();
  return RouteMapWriter(model, model.platform == "eos").write();
}

}  // namespace orvane::devserver
