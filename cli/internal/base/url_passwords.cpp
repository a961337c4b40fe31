#include "cli/internal/base/url_passwords.h"

#include <algorithm>

#include "cli/internal/base/strings.h"

namespace orvane::base {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kMask = "***";

// Where the user information of `url` begins.
size_t authorityStart(std::string_view url) {
  const size_t scheme = url.find(kSchemeEnd);
  return scheme == std::string_view::npos ? 0 : scheme + kSchemeEnd.size();
}

// `authority` with its password masked, or nothing to change.
bool appendMasked(std::string& out, std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  const size_t colon = authority.find(':');
  // No password, or an empty one: nothing is hidden.
  if (colon == std::string_view::npos || colon + 1 >= at) return false;
  out.append(authority.substr(0, colon + 1));
  out.append(kMask);
  out.append(authority.substr(at));
  return true;
}

bool endsAuthorityInText(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' || byte == 0x7F || c == '/' || c == '?' || c == '#';
}

}  // namespace

std::string MaskUrlPassword(std::string_view url) {
  const size_t start = authorityStart(url);
  const size_t end = std::min(url.find_first_of("?#", start), url.size());
  std::string out(url.substr(0, start));
  if (!appendMasked(out, url.substr(start, end - start))) return std::string(url);
  out.append(url.substr(end));
  return out;
}

std::string MaskUrlPasswordIn(std::string_view text, std::string_view url) {
  if (url.empty()) return std::string(text);
  const std::string masked = MaskUrlPassword(url);
  if (masked == url) return std::string(text);
  return ReplaceAll(std::string(text), url, masked);
}

std::string MaskUrlPasswords(std::string_view text) {
  std::string out;
  size_t copied = 0;  // the text before this offset is in `out`
  size_t from = 0;
  for (size_t scheme; (scheme = text.find(kSchemeEnd, from)) != std::string_view::npos;) {
    const size_t start = scheme + kSchemeEnd.size();
    size_t end = start;
    while (end < text.size() && !endsAuthorityInText(text[end])) ++end;
    from = end;
    std::string masked;
    if (!appendMasked(masked, text.substr(start, end - start))) continue;
    out.append(text.substr(copied, start - copied));
    out.append(masked);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace orvane::base
