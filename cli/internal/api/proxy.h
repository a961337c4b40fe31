// Proxy choice of the plain transport: the proxy URL for a request from
// the environment, loopback hosts and NO_PROXY entries reached directly.
#pragma once

#include <string>
#include <string_view>

namespace orvane::api {

// True for "localhost" and loopback address literals (127.0.0.0/8, ::1),
// which are always reached directly.
bool IsLoopbackHost(std::string_view host);

// Whether `host` is excluded from proxying by the NO_PROXY value `noProxy`:
// comma-separated entries, case-insensitive; "*" matches every host; "a.b"
// matches a.b and its subdomains; ".a.b" and "*.a.b" only the subdomains;
// an IP literal matches that address, a CIDR block ("10.0.0.0/8") the
// addresses inside it; a port in an entry is ignored.
bool NoProxyMatches(std::string_view noProxy, std::string_view host);

// The proxy URL for `url` from HTTPS_PROXY/https_proxy (https) or
// HTTP_PROXY/http_proxy (http), upper case first; "" means direct.
std::string ProxyFromEnvironment(std::string_view url);

}  // namespace orvane::api
