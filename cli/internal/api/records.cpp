// The JSON form of each record, written from the field tables of fields.h:
// one record at a time through the JSON writer, or a whole packed list from
// a template of its keys, escaped once.

#include "cli/internal/api/records.h"

#include <fmt/format.h>

#include <array>
#include <ostream>
#include <string>
#include <variant>

#include "cli/internal/api/fields.h"
#include "cli/internal/api/record_list.h"

namespace orvane::api {
namespace {

void writeField(json::JsonWriter& w, const std::string& v) { w.string(v); }
void writeField(json::JsonWriter& w, bool v) { w.boolean(v); }
void writeField(json::JsonWriter& w, int64_t v) { w.integer(v); }
void writeField(json::JsonWriter& w, const AnyJson& v) {
  if (v.has_value()) {
    w.value(*v);
  } else {
    w.null();
  }
}

template <typename T>
void writeRecord(const T& rec, json::JsonWriter& w) {
  w.beginObject();
  for (const Field<T>& field : Fields<T>::list) {
    w.key(field.key);
    std::visit([&](auto member) { writeField(w, rec.*member); }, field.member);
  }
  w.endObject();
}

// ---- Whole lists

// The indentation of a record's members inside the list.
constexpr std::string_view kMemberIndent = "\n    ";

// What comes before each member's value: the brace or comma, the line
// break and indentation, the escaped key and ": ".
template <typename T>
std::array<std::string, Fields<T>::list.size()> memberPrefixes() {
  std::array<std::string, Fields<T>::list.size()> prefixes;
  for (size_t i = 0; i < prefixes.size(); ++i) {
    std::string& p = prefixes[i];
    p = i == 0 ? "{" : ",";
    p += kMemberIndent;
    json::AppendJsonString(p, Fields<T>::list[i].key);
    p += ": ";
  }
  return prefixes;
}

void appendValue(std::string& out, const std::string& v) { json::AppendJsonString(out, v); }
void appendValue(std::string& out, bool v) { out += v ? "true" : "false"; }
void appendValue(std::string& out, int64_t v) {
  const fmt::format_int digits(v);
  out.append(digits.data(), digits.size());
}
// A free-form value as the writer writes it two levels down: its own lines
// indented by four more spaces (strings hold no raw line breaks).
void appendValue(std::string& out, const AnyJson& v) {
  if (!v) {
    out += "null";
    return;
  }
  json::JsonWriter w;
  w.value(*v);
  for (const char c : w.text()) {
    if (c == '\n') {
      out += kMemberIndent;
    } else {
      out += c;
    }
  }
}

}  // namespace

void Org::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Site::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Router::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Policy::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Artifact::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void ArtifactWithConfig::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void DriftRecord::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Job::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Network::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void PeeringRequest::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }
void Session::writeJson(json::JsonWriter& w) const { writeRecord(*this, w); }

template <typename T>
void WriteJsonList(std::ostream& sink, const RecordList<T>& list) {
  if (list.absent()) {
    sink << "null\n";
    return;
  }
  if (list.size() == 0) {
    sink << "[]\n";
    return;
  }
  static const auto prefixes = memberPrefixes<T>();
  std::string out;
  out.reserve(json::kStreamPieceBytes + 4096);
  out += '[';
  bool first = true;
  list.forEach([&](const T& rec) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    for (size_t i = 0; i < prefixes.size(); ++i) {
      out += prefixes[i];
      std::visit([&](auto member) { appendValue(out, rec.*member); }, Fields<T>::list[i].member);
    }
    out += "\n  }";
    if (out.size() >= json::kStreamPieceBytes) {
      sink << out;
      out.clear();
    }
  });
  out += "\n]\n";
  sink << out;
}

template void WriteJsonList(std::ostream&, const RecordList<Org>&);
template void WriteJsonList(std::ostream&, const RecordList<Site>&);
template void WriteJsonList(std::ostream&, const RecordList<Router>&);
template void WriteJsonList(std::ostream&, const RecordList<Policy>&);
template void WriteJsonList(std::ostream&, const RecordList<DriftRecord>&);
template void WriteJsonList(std::ostream&, const RecordList<Job>&);
template void WriteJsonList(std::ostream&, const RecordList<Network>&);
template void WriteJsonList(std::ostream&, const RecordList<PeeringRequest>&);
template void WriteJsonList(std::ostream&, const RecordList<Session>&);

}  // namespace orvane::api
