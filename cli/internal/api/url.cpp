/*
 * Splits URLs with libcurl's own parser and hands back the normalized text with a lowercase host;
 * the scheme helpers work on the bare string and need no curl set-up.
 */
#include "cli/internal/api/url.h"

#include <curl/curl.h>

#include <cctype>

#include "cli/internal/base/strings.h"

namespace orvane::api {
namespace {

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
};

// An absent part and a failed read both come back as "", so callers can't tell them apart.
std::string urlPart(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return "";
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

void ensureCurlInit() {
  // A static local is initialized once, even when several threads arrive together.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// Looks for no "//" after the colon: "localhost:80" gives "localhost".
std::string schemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string_view s = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return "";
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  return base::ToLowerAscii(s);
}

bool isHttpScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

base::Result<ParsedUrl> parseUrl(std::string_view url) {
  ensureCurlInit();
  CurlUrl u;
  if (!u.h) return base::Error("out of memory");
  std::string text(url);
  // Unknown schemes parse too, so success doesn't imply http; "/a/../b" keeps its dots, and a
  // space in the path becomes "%20".
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_PATH_AS_IS;
  if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), flags); rc != CURLUE_OK) {
    return base::Error(curl_url_strerror(rc));
  }
  ParsedUrl parsed{urlPart(u.h, CURLUPART_URL), base::ToLowerAscii(urlPart(u.h, CURLUPART_HOST))};
  std::string& host = parsed.host;
  // IPv6 literals lose their brackets: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return parsed;
}

}  // namespace orvane::api
