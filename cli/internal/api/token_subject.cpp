/*
 * Reads the user's identity out of a JWT without verifying it. ExtractSubFromJWT splits the token
 * at its dots, restores the padding of the middle part, decodes it and looks up "sub" in the
 * resulting JSON object. A failure at any step gives an empty string, so callers cannot tell a
 * malformed token from one without a subject.
 */
#include "cli/internal/api/token_subject.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::api {

namespace {

// Base64 with the URL-safe alphabet and "=" padding: whole groups of four
// characters, padding only as the last one or two characters of the last
// group. Anything else fails.
std::optional<std::string> decodeBase64URL(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const std::string_view group = text.substr(at, 4);
    const bool last = at + 4 == text.size();
    size_t padding = 0;
    // Padding is recognised only here; an "=" anywhere else has no value in the alphabet and fails
    // below.
    if (last && group[3] == '=') padding = group[2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4 - padding; ++i) {
      const int v = value(group[i]);
      if (v < 0) return std::nullopt;
      // Four 6-bit values fill 24 bits from the top. "YWI=" gives 24, 22 and 8, so `bits` is
      // 0x616200; with one padding character the first two bytes, "ab", are kept.
      bits |= static_cast<uint32_t>(v) << (18 - 6 * i);
    }
    out += static_cast<char>(bits >> 16);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace

std::string ExtractSubFromJWT(const std::string& token) {
  std::vector<std::string_view> parts;
  std::string_view rest = token;
  for (size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
    parts.push_back(rest.substr(0, dot));
  }
  parts.push_back(rest);
  if (parts.size() != 3) return "";

  std::string payload(parts[1]);
  // JWT parts come without padding: 6 characters get two "=", 8 get none. A length of 5 gets
  // three, which the decoder refuses.
  payload.append((4 - payload.size() % 4) % 4, '=');
  auto claims = decodeBase64URL(payload);
  if (!claims) return "";
  // With exceptions turned off, invalid JSON yields a discarded value, which is not an object.
  const auto json = nlohmann::json::parse(*claims, nullptr, false);
  if (!json.is_object()) return "";
  const auto sub = json.find("sub");
  if (sub == json.end() || sub->is_null()) return "";
  return sub->is_string() ? sub->get<std::string>() : "";
}

}  // namespace orvane::api
