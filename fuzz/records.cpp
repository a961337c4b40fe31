// Response decoding of every record and list type. The first byte picks the
// type (low seven bits) and whether the body is parsed where it lies (high
// bit); the rest is the body. A body that decodes must write out as JSON
// that decodes to a record writing the same text again.
#include <string>

#include "cli/internal/api/records.h"
#include "fuzz/support.h"

namespace {

using namespace orvane;

template <typename T>
std::string written(const T& value) {
  json::JsonWriter w;
  json::writeJsonValue(w, value);
  w.finish();
  return w.text();
}

template <typename T>
void decodeAndRewrite(const std::string& body) {
  T first{};
  if (!api::Decode(body, first)) return;
  const std::string text = written(first);
  T second{};
  if (auto st = api::Decode(text, second); !st) fuzz::Fail("written record does not decode", st.error().text() + "\n" + text);
  if (const std::string again = written(second); again != text) fuzz::Fail("record changed in a round trip", text + "\n---\n" + again);
}

template <typename T>
void decodeOnly(const std::string& body) {
  T out{};
  (void)api::Decode(body, out);
}

using Decoder = void (*)(const std::string&);

constexpr Decoder kDecoders[] = {
    decodeAndRewrite<api::Org>,
    decodeAndRewrite<api::Site>,
    decodeAndRewrite<api::Router>,
    decodeAndRewrite<api::Policy>,
    decodeAndRewrite<api::Artifact>,
    decodeAndRewrite<api::ArtifactWithConfig>,
    decodeAndRewrite<api::DriftRecord>,
    decodeAndRewrite<api::Job>,
    decodeAndRewrite<api::Network>,
    decodeAndRewrite<api::PeeringRequest>,
    decodeAndRewrite<api::Session>,
    decodeOnly<api::TokenResponse>,
    decodeOnly<api::ErrorResponse>,
    decodeOnly<api::EnrollResponse>,
    decodeOnly<api::DeviceCodeResponse>,
    decodeOnly<api::DevicePollResponse>,
    decodeAndRewrite<api::List<api::Org>>,
    decodeAndRewrite<api::List<api::Site>>,
    decodeAndRewrite<api::List<api::Router>>,
    decodeAndRewrite<api::List<api::Policy>>,
    decodeAndRewrite<api::List<api::DriftRecord>>,
    decodeAndRewrite<api::List<api::Job>>,
    decodeAndRewrite<api::List<api::Network>>,
    decodeAndRewrite<api::List<api::PeeringRequest>>,
    decodeAndRewrite<api::List<api::Session>>,
};
constexpr size_t kDecoderCount = sizeof kDecoders / sizeof kDecoders[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Decoder decode = kDecoders[(data[0] & 0x7F) % kDecoderCount];
  std::string body(fuzz::AsText(data + 1, size - 1));
  if (data[0] & 0x80) body.reserve(body.size() + 64);  // room to parse in place
  decode(body);
  return 0;
}
