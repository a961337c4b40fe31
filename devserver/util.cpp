/*
 * Makes random identifiers, encodes and hashes data, formats times and writes files for the
 * server. The random makers all draw on one OpenSSL byte source, either directly or through a
 * sampler that picks characters evenly. Base64url encoding and decoding share one alphabet, so
 * each reverses the other. Failures of OpenSSL calls throw, while undecodable text and file errors
 * come back as return values. The functions keep no state between calls.
 */
#include "devserver/util.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace orvane::devserver {

namespace {

constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void fillRandom(unsigned char* out, size_t n) {
  // Throwing on failure keeps callers from building an identifier out of a buffer still full of
  // zeros.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    throw std::runtime_error("random source failed");
  }
}

// A random index below `bound` without modulo bias.
size_t randomBelow(size_t bound) {
  // `bound` must be from 1 to 256. With 62, 256 % 62 is 8, so the limit is 248 and bytes 248 to
  // 255 are drawn again; keeping them would favour the first eight indexes.
  const unsigned limit = 256 - 256 % bound;
  for (;;) {
    unsigned char b = 0;
    fillRandom(&b, 1);
    if (b < limit) return b % bound;
  }
}

int base64UrlValue(char c) {
  auto pos = kBase64UrlAlphabet.find(c);
  // Padding "=" and the standard alphabet's "+" and "/" also give -1, so the decoder refuses them.
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

std::string hex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace

std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string newUuid() {
  std::array<unsigned char, 16> b{};
  fillRandom(b.data(), b.size());
  // The high four bits become the version, 4, and the top two bits of byte 8 the variant, 10; the
  // other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string h = hex(b.data(), b.size());
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
         h.substr(16, 4) + "-" + h.substr(20);
}

std::string randomToken(size_t bytes) {
  std::string raw(bytes, '\0');
  fillRandom(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
  return base64UrlEncode(raw);
}

std::string randomUserCode() {
  static constexpr std::string_view kLetters = "BCDFGHJKLMNPQRSTVWXZ";
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    code += kLetters[randomBelow(kLetters.size())];
  }
  return code;
}

std::string randomAlphanumeric(size_t length) {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (size_t i = 0; i < length; ++i) out += kChars[randomBelow(kChars.size())];
  return out;
}

std::string base64UrlEncode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : data) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kBase64UrlAlphabet[(buffer >> bits) & 63];
    }
  }
  // One or two bytes over a multiple of three leave 2 or 4 bits, padded with zeros on the right:
  // the single byte 0xFF becomes "_w".
  if (bits > 0) out += kBase64UrlAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  // A lone last character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64UrlValue(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, so each byte string has just one accepted text: "_w" decodes to
  // 0xFF, but "_x" is refused.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  return hex(digest, length);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length)) {
    throw std::runtime_error("hmac failed");
  }
  // The explicit length keeps zero bytes inside the digest.
  return std::string(reinterpret_cast<const char*>(mac), length);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string rfc3339(Clock::time_point t, bool millis) {
  const auto sinceEpoch = t.time_since_epoch();
  const std::time_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = text;
  if (millis) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    // Zero-padded to three digits, so 7 ms gives ".007".
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms));
    out += fraction;
  }
  return out + "Z";
}

bool writeFile(const std::string& path, std::string_view content, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    // A write may take only part of the data, so the loop continues from `done`.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Closing can still report a write error, so its result counts.
  return ::close(fd) == 0;
}

}  // namespace orvane::devserver
