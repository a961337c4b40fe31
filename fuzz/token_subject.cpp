// The "sub" claim of a token. An input starting with an even byte is the
// token itself; with an odd byte, the rest is a subject put into a token's
// payload, and UTF-8 subjects must come back exactly, the first eight bytes
// of them in the certificate's common name.
#include <string>

#include <nlohmann/json.hpp>

#include "cli/internal/api/token_subject.h"
#include "cli/internal/cmd/auth.h"
#include "fuzz/support.h"

namespace {

std::string base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;  // without padding, as tokens carry it
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  if (size == 0) return 0;
  const std::string_view rest = fuzz::AsText(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    (void)api::ExtractSubFromJWT(std::string(rest));
    return 0;
  }
  if (!fuzz::IsUtf8(rest)) return 0;
  const std::string payload = nlohmann::json{{"sub", std::string(rest)}, {"exp", 1}}.dump();
  const std::string token = base64Url(R"({"alg":"HS256"})") + "." + base64Url(payload) + ".c2ln";
  if (const std::string sub = api::ExtractSubFromJWT(token); sub != rest) {
    fuzz::Fail("subject changed", base::Quote(rest) + " -> " + base::Quote(sub));
  }
  const std::string wantName = rest.empty() ? "orvane-cli" : "orvane-agent-cli-" + std::string(rest.substr(0, 8));
  if (cmd::commonNameFor(token) != wantName) fuzz::Fail("common name", base::Quote(cmd::commonNameFor(token)));
  return 0;
}
