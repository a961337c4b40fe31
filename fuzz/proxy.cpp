// Proxy selection: the input's first line is a NO_PROXY value, the second a
// host name. Besides not crashing: matching ignores letter case, "*"
// matches every host, a host named in the list (or under a listed domain)
// matches, and loopback hosts are never sent to a proxy.
#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "cli/internal/api/proxy.h"
#include "fuzz/support.h"

namespace {

using namespace orvane;

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A host as it comes out of a parsed URL: a name of letters, digits, dots,
// hyphens and underscores, or an address literal.
bool isPlainHostName(const std::string& host) {
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool isAddressLiteral(const std::string& host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

void checkProxyFromEnvironment(const std::string& noProxy, const std::string& host) {
  ::setenv("HTTP_PROXY", "http://proxy.invalid:3128", 1);
  ::setenv("HTTPS_PROXY", "http://proxy.invalid:3128", 1);
  ::setenv("NO_PROXY", noProxy.c_str(), 1);
  const bool v6 = host.find(':') != std::string::npos;
  for (const char* scheme : {"http://", "https://"}) {
    const std::string url = scheme + (v6 ? "[" + host + "]" : host) + "/api/v1/orgs";
    const std::string proxy = api::ProxyFromEnvironment(url);
    if (api::IsLoopbackHost(host) && !proxy.empty()) fuzz::Fail("loopback host proxied", url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto lines = fuzz::Split(fuzz::AsText(data, size), [](char c) { return c == '\n'; });
  const std::string& noProxy = lines[0];
  const std::string host = lines.size() > 1 ? lines[1] : "";

  const bool matches = api::NoProxyMatches(noProxy, host);
  if (api::NoProxyMatches(upper(noProxy), upper(host)) != matches) fuzz::Fail("letter case changed the match");
  if (!api::NoProxyMatches(noProxy + ",*", host)) fuzz::Fail("\"*\" did not match", host);
  if (host.find('\0') == std::string::npos && (isPlainHostName(host) || isAddressLiteral(host))) {
    if (!api::NoProxyMatches(noProxy + "," + host, host)) {
      fuzz::Fail("a listed host did not match", host);
    }
    if (isPlainHostName(host) && !api::NoProxyMatches("." + host, "www." + host)) {
      fuzz::Fail("a subdomain of a listed domain did not match", host);
    }
    if (noProxy.find('\0') == std::string::npos) checkProxyFromEnvironment(noProxy, host);
  }
  return 0;
}
