// Values as indented JSON: records key by key from their field tables,
// lists of them, free-form values, and answers made of these.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/internal/api/fields.h"
#include "cli/internal/json/value.h"
#include "cli/internal/json/writer.h"

namespace orvane::output {

// A value with a JSON form: a record with a field table, a list of records,
// an absent list (std::nullopt, written as null), a free-form value, or an
// answer made of these (has `void writeJson(json::JsonWriter&) const`).
template <typename T>
void WriteJsonValue(json::JsonWriter& w, const T& v);
template <typename T>
void WriteJsonValue(json::JsonWriter& w, const std::vector<T>& list);
template <typename T>
void WriteJsonValue(json::JsonWriter& w, const std::optional<T>& v);
inline void WriteJsonValue(json::JsonWriter& w, const json::Value& v) { w.value(v); }

// Writes `v` as indented JSON and a newline to `out`.
template <typename T>
void JSON(std::ostream& out, const T& v) {
  json::JsonWriter w([&out](std::string_view piece) { out << piece; });
  WriteJsonValue(w, v);
  w.finish();
}

// Whether T is a record with a field table (api/fields.h).
template <typename T>
concept HasFieldTable = requires { api::Fields<T>::list; };

namespace record_json {

inline void writeField(json::JsonWriter& w, const std::string& v) { w.string(v); }
inline void writeField(json::JsonWriter& w, bool v) { w.boolean(v); }
inline void writeField(json::JsonWriter& w, int64_t v) { w.integer(v); }
inline void writeField(json::JsonWriter& w, const api::AnyJson& v) {
  if (v.has_value()) {
    w.value(*v);
  } else {
    w.null();
  }
}

template <typename T>
void writeRecord(const T& rec, json::JsonWriter& w) {
  w.beginObject();
  for (const api::Field<T>& field : api::Fields<T>::list) {
    w.key(field.key);
    std::visit([&](auto member) { writeField(w, rec.*member); }, field.member);
  }
  w.endObject();
}

}  // namespace record_json

template <typename T>
void WriteJsonValue(json::JsonWriter& w, const T& v) {
  if constexpr (HasFieldTable<T>) {
    record_json::writeRecord(v, w);
  } else {
    v.writeJson(w);
  }
}

template <typename T>
void WriteJsonValue(json::JsonWriter& w, const std::vector<T>& list) {
  w.beginArray();
  for (const auto& item : list) WriteJsonValue(w, item);
  w.endArray();
}

template <typename T>
void WriteJsonValue(json::JsonWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.null();
    return;
  }
  WriteJsonValue(w, *v);
}

}  // namespace orvane::output
