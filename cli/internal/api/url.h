// URLs as the transport and the proxy choice see them: the scheme, and the
// URL parsed by libcurl with the host in a form fit for comparing.
#pragma once

#include <string>
#include <string_view>

#include "cli/internal/base/result.h"

namespace orvane::api {

// libcurl's process-wide set-up, made once before its first use; the
// program has one thread.
void ensureCurlInit();

// The scheme in lower case: the text before the first ":" when it has the
// form of a scheme, else "".
std::string schemeOf(std::string_view url);

// Whether `scheme` (lower case) is one the transport sends requests to.
bool isHttpScheme(std::string_view scheme);

struct ParsedUrl {
  std::string text;  // as sent: blanks and non-ASCII bytes percent-encoded
  std::string host;  // lower case, IPv6 without brackets
};

// Parses an absolute URL; the error is libcurl's reason. Paths stay as
// given: "." and ".." segments are not resolved away.
base::Result<ParsedUrl> parseUrl(std::string_view url);

}  // namespace orvane::api
