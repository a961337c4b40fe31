// The free-form JSON value (the service's error detail, a policy's IR): the
// input is the value; whatever decodes must write out as JSON that decodes
// to the same tree, with numbers equal in value and in sign, zero included.
#include <cmath>
#include <string>

#include "cli/internal/api/records.h"
#include "cli/internal/json/tree.h"
#include "cli/internal/output/json.h"
#include "fuzz/support.h"

namespace {

using namespace orvane;
using Json = nlohmann::json;

// Integers and doubles are one kind of number here: the writer turns a
// whole double into an integer's text on purpose.
bool sameNumber(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a.get<int64_t>() == b.get<int64_t>();
  const double x = a.get<double>();
  const double y = b.get<double>();
  return x == y && std::signbit(x) == std::signbit(y);
}

bool sameTree(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return sameNumber(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !sameTree(ia.value(), ib.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!sameTree(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

std::string writtenValue(const api::AnyJson& value) {
  json::JsonWriter w;
  output::WriteJsonValue(w, value);
  w.finish();
  return w.text();
}

bool decodeValue(const std::string& valueText, api::AnyJson& out) {
  api::ErrorResponse response;
  if (!api::Decode("{\"detail\":" + valueText + "}", response)) return false;
  out = std::move(response.Detail);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  api::AnyJson first;
  if (!decodeValue(std::string(fuzz::AsText(data, size)), first)) return 0;
  const std::string text = writtenValue(first);
  api::AnyJson second;
  if (!decodeValue(text, second)) fuzz::Fail("written value does not decode", text);
  if (first.has_value() != second.has_value() || (first && !sameTree(first->tree().node, second->tree().node))) {
    fuzz::Fail("value changed in a round trip", text + "\n---\n" + writtenValue(second));
  }
  return 0;
}
