/*
 * Decides whether an HTTP or HTTPS request goes through a proxy taken from the environment or
 * straight to its host. ProxyFromEnvironment parses the URL, rules out loopback hosts, reads the
 * proxy variable for the scheme and then puts the host to NoProxyMatches. That splits the list and
 * hands each entry to entryMatches, which compares it as a CIDR block, an address or a domain
 * suffix. Addresses are compared as bytes, with IPv4-mapped IPv6 reduced to IPv4 first, and host
 * names are not resolved.
 */
#include "cli/internal/api/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/internal/api/url.h"
#include "cli/internal/base/strings.h"

namespace orvane::api {
namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An empty variable counts as unset, so an empty upper-case one still lets the lower-case one
// decide.
std::string envFirst(const char* upperName, const char* lowerName) {
  for (const char* name : {upperName, lowerName}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// Bytes are in network order; an IPv4 address fills the first four.
struct IpAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<IpAddress> parseIp(std::string_view text) {
  std::string s(text);
  // inet_pton takes no zone suffix, so "fe80::1%eth0" is parsed as "fe80::1".
  if (size_t zone = s.find('%'); zone != std::string::npos) s.resize(zone);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

// An IPv4-mapped IPv6 address as its IPv4 form; others unchanged.
IpAddress unmapped(IpAddress ip) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.family == AF_INET6 && std::memcmp(ip.bytes.data(), kMapped, 12) == 0) {
    IpAddress v4;
    v4.family = AF_INET;
    std::copy_n(ip.bytes.begin() + 12, 4, v4.bytes.begin());
    return v4;
  }
  return ip;
}

bool prefixMatches(const IpAddress& net, int bits, const IpAddress& ip) {
  if (net.family != ip.family || bits < 0 || static_cast<size_t>(bits) > net.size() * 8) return false;
  size_t whole = static_cast<size_t>(bits) / 8;
  if (std::memcmp(net.bytes.data(), ip.bytes.data(), whole) != 0) return false;
  int rest = bits % 8;
  // Needed before the masked compare: with 128 bits, `whole` is 16, one past the end of the array.
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (net.bytes[whole] & mask) == (ip.bytes[whole] & mask);
}

bool cidrMatches(std::string_view entry, std::string_view host) {
  size_t slash = entry.find('/');
  auto net = parseIp(entry.substr(0, slash));
  auto ip = parseIp(host);
  if (!net || !ip) return false;
  std::string bitsText(entry.substr(slash + 1));
  char* end = nullptr;
  long bits = std::strtol(bitsText.c_str(), &end, 10);
  if (bitsText.empty() || *end != '\0') return false;
  return prefixMatches(unmapped(*net), static_cast<int>(bits), unmapped(*ip));
}

// "host:port" -> "host", "[v6]:port" and "[v6]" -> "v6"; a bare IPv6
// literal (several colons) stays whole.
std::string_view withoutPort(std::string_view entry) {
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    return close == std::string_view::npos ? entry : entry.substr(1, close - 1);
  }
  size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    return entry.substr(0, colon);
  }
  return entry;
}

bool entryMatches(std::string_view entry, std::string_view host) {
  // Blocks are taken out before port removal, which would cut at a colon.
  if (entry.find('/') != std::string_view::npos) return cidrMatches(entry, host);
  entry = withoutPort(entry);
  if (entry.empty()) return false;
  // An address entry matches only a host that is itself an address literal, over its full 32 or
  // 128 bits.
  if (auto entryIp = parseIp(entry)) {
    auto hostIp = parseIp(host);
    return hostIp && unmapped(*hostIp).family == unmapped(*entryIp).family &&
           prefixMatches(unmapped(*entryIp), static_cast<int>(unmapped(*entryIp).size() * 8),
                         unmapped(*hostIp));
  }
  if (entry.front() == '*') entry.remove_prefix(1);
  if (entry.empty()) return false;
  bool subdomainsOnly = entry.front() == '.';
  // The leading dot keeps the match on a label boundary: "a.b" covers "x.a.b" but not "xa.b".
  std::string suffix = subdomainsOnly ? std::string(entry) : "." + std::string(entry);
  if (!subdomainsOnly && host == entry) return true;
  // The size test comes first so that the subtraction cannot wrap around.
  return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (base::EqualsIgnoringAsciiCase(host, "localhost")) return true;
  auto ip = parseIp(host);
  if (!ip) return false;
  IpAddress addr = unmapped(*ip);
  if (addr.family == AF_INET) return addr.bytes[0] == 127;
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(addr.bytes.data(), kLoopback6, 16) == 0;
}

bool NoProxyMatches(std::string_view noProxy, std::string_view host) {
  std::string h = base::ToLowerAscii(host);
  // Entries are compared without brackets, so an IPv6 host loses its own here.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::string list = base::ToLowerAscii(noProxy);
  std::string_view rest = list;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = trimBlanks(rest.substr(0, comma));
    // Without a comma this was the last entry, and the empty rest ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entryMatches(entry, h)) return true;
  }
  return false;
}

std::string ProxyFromEnvironment(std::string_view url) {
  std::string scheme = schemeOf(url);
  if (!isHttpScheme(scheme)) return "";
  auto parsed = parseUrl(url);
  if (!parsed || IsLoopbackHost(parsed->host)) return "";
  std::string proxy = scheme == "https" ? envFirst("HTTPS_PROXY", "https_proxy")
                                        : envFirst("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || NoProxyMatches(envFirst("NO_PROXY", "no_proxy"), parsed->host)) return "";
  return proxy;
}

}  // namespace orvane::api
