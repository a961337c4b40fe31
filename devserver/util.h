// Small helpers of the development server: random identifiers, encodings,
// digests, timestamps and file writing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::devserver {

// Records are written with their keys in the order in which they were set.
using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of
// throwing, non-ASCII text is written as UTF-8.
std::string dumpJson(const Json& value);

// A random version-4 UUID in its 36-character form.
std::string newUuid();

// `bytes` random bytes in base64url without padding.
std::string randomToken(size_t bytes);

// A code of eight unambiguous capital letters as "WDJB-MJHT".
std::string randomUserCode();

// `length` random characters from [A-Za-z0-9].
std::string randomAlphanumeric(size_t length);

std::string base64UrlEncode(std::string_view data);
// Strict: only the URL-safe alphabet, no padding, no trailing bits set.
std::optional<std::string> base64UrlDecode(std::string_view text);

std::string sha256Hex(std::string_view data);
// Raw 32-byte HMAC-SHA256.
std::string hmacSha256(std::string_view key, std::string_view data);
// Equal contents, compared in time independent of where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// "2024-03-11T08:15:42Z"; with millis, "2024-03-11T08:15:42.123Z".
std::string rfc3339(Clock::time_point t, bool millis = false);

// Creates or truncates the file, with `mode` for a new file. False on failure.
bool writeFile(const std::string& path, std::string_view content, int mode);

}  // namespace orvane::devserver
