// The JSON form of each record, written from the field tables of fields.h
// through the JSON writer.

#include "cli/internal/api/records.h"

#include <string>
#include <variant>

#include "cli/internal/api/fields.h"

namespace orvane::api {
namespace {

// The type of the value alone picks the JSON form, through these overloads. They must stand above
// writeRecord: its arguments belong to other namespaces, so the template finds only overloads
// declared before it.
void writeField(json::JsonWriter& w, const std::string& v) { w.string(v); }
void writeField(json::JsonWriter& w, bool v) { w.boolean(v); }
void writeField(json::JsonWriter& w, int64_t v) { w.integer(v); }
void writeField(json::JsonWriter& w, const AnyJson& v) {
  // An absent value is still written, as null, so the key stays in the object.
  if (v.has_value()) {
    w.value(*v);
  } else {
    w.null();
  }
}

template <typename T>
void writeRecord(const T& rec, json::JsonWriter& w) {
  w.beginObject();
  // The table's order is the order of the output, and empty strings, zeros and false are written
  // like other values.
  for (const Field<T>& field : Fields<T>::list) {
    w.key(field.key);
    // The visit turns the variant into a member pointer of one concrete type, which reads the
    // value from `rec`.
    std::visit([&](auto member) { writeField(w, rec.*member); }, field.member);
  }
  w.endObject();
}

}  // namespace

void Org::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Site::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Router::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Policy::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Artifact::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
// `*this` has the derived type here, so Fields<ArtifactWithConfig> is used rather than Artifact's
// table.
void ArtifactWithConfig::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void DriftRecord::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Job::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Network::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void PeeringRequest::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Session::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }

}  // namespace orvane::api
