// Response decoding of every record and list type. The first byte picks the
// type (low seven bits) and whether the body is parsed where it lies (high
// bit); the rest is the body. With all seven low bits set, the rest is
// instead the choices that make a router list with the variety of a real
// inventory (tests/support/varied_routers.h), whose packed decoding must
// agree with the decoding into records. A body that decodes must write out as JSON
// that decodes to a record writing the same text again. Lists are also
// decoded into packed form, whole and as they would arrive in pieces, which
// must give the same outcome: the same error text, or the same JSON and the
// same extents of the fields' values.
#include <sstream>
#include <string>

#include "cli/internal/api/record_list.h"
#include "cli/internal/api/records.h"
#include "cli/internal/output/json.h"
#include "cli/internal/output/list_json.h"
#include "fuzz/support.h"
#include "tests/support/varied_routers.h"

namespace {

using namespace orvane;

template <typename T>
std::string written(const T& value) {
  json::JsonWriter w;
  output::WriteJsonValue(w, value);
  w.finish();
  return w.text();
}

template <typename T>
void decodeAndRewrite(const api::JsonText& body) {
  T first{};
  if (!api::Decode(body, first)) return;
  const std::string text = written(first);
  T second{};
  if (auto st = api::Decode(text, second); !st) fuzz::Fail("written record does not decode", st.error().text() + "\n" + text);
  if (const std::string again = written(second); again != text) fuzz::Fail("record changed in a round trip", text + "\n---\n" + again);
}

// Packs a list that arrives in five pieces, as a transfer would feed it.
template <typename T>
base::Status decodeArriving(std::string_view body, api::RecordList<T>& out) {
  api::ListPacker<T> packer;
  api::Buffer arriving;
  const size_t piece = body.size() / 5 + 1;
  for (size_t at = 0; at < body.size(); at += piece) {
    arriving.append(body.substr(at, piece));
    while (packer.advance(arriving.mutableData(), arriving.size())) {
    }
  }
  return packer.finish(std::move(arriving), out);
}

template <typename T>
void expectSameAsRecords(const base::Status& exact, const api::List<T>& records, const base::Status& fast,
                         const api::RecordList<T>& packed) {
  if (exact.ok() != fast.ok()) fuzz::Fail("packed decoding disagrees", exact.ok() ? fast.error().text() : exact.error().text());
  if (!exact.ok()) {
    if (exact.error().text() != fast.error().text()) fuzz::Fail("packed decoding fails otherwise", exact.error().text() + "\n---\n" + fast.error().text());
    return;
  }
  std::ostringstream packedStream;
  output::WriteJsonList(packedStream, packed);
  const std::string packedText = packedStream.str();
  if (packedText != written(records)) fuzz::Fail("packed list writes otherwise", packedText + "\n---\n" + written(records));
  api::RecordList<T> assigned;
  assigned.assign(records);
  if (packed.extents() != assigned.extents()) fuzz::Fail("packed list notes other extents", packedText);
}

// The packed decoding of a list, whole or while it arrives, agrees with the
// decoding into records.
template <typename T>
void decodePackedToo(const api::JsonText& body) {
  api::List<T> records;
  const base::Status exact = api::Decode(body, records);
  api::RecordList<T> packed;
  expectSameAsRecords(exact, records, api::DecodeList(api::Buffer(body.text()), packed), packed);
  api::RecordList<T> arrived;
  expectSameAsRecords(exact, records, decodeArriving(body.text(), arrived), arrived);
}

template <typename T>
void decodeListAndRewrite(const api::JsonText& body) {
  decodeAndRewrite<api::List<T>>(body);
  decodePackedToo<T>(body);
}

template <typename T>
void decodeOnly(const api::JsonText& body) {
  T out{};
  (void)api::Decode(body, out);
}

using Decoder = void (*)(const api::JsonText&);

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
    decodeListAndRewrite<api::Org>,
    decodeListAndRewrite<api::Site>,
    decodeListAndRewrite<api::Router>,
    decodeListAndRewrite<api::Policy>,
    decodeListAndRewrite<api::DriftRecord>,
    decodeListAndRewrite<api::Job>,
    decodeListAndRewrite<api::Network>,
    decodeListAndRewrite<api::PeeringRequest>,
    decodeListAndRewrite<api::Session>,
};
constexpr size_t kDecoderCount = sizeof kDecoders / sizeof kDecoders[0];

// A router list made from the choices in `data`: a byte or two each, and
// the first choice once they run out.
void decodeVariedRouters(const uint8_t* data, size_t size) {
  size_t at = 0;
  auto pick = [&](size_t n) -> uint32_t {
    uint32_t choice = 0;
    for (size_t b = 0; b < (n > 256 ? 2 : 1) && at < size; ++b) choice = choice << 8 | data[at++];
    return static_cast<uint32_t>(choice % n);
  };
  const size_t count = 1 + pick(64);
  const std::string body = testing::VariedRouterList(pick, count, testing::Faults::Some);
  decodePackedToo<api::Router>(body);
}

constexpr uint8_t kVariedRouters = 0x7F;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 0x7F) == kVariedRouters) {
    decodeVariedRouters(data + 1, size - 1);
    return 0;
  }
  const Decoder decode = kDecoders[(data[0] & 0x7F) % kDecoderCount];
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  if (data[0] & 0x80) {
    decode(api::Buffer(text));  // parsed in place, in the buffer's padding
  } else {
    decode(text);
  }
  return 0;
}
