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
#include "cli/internal/base/pieces.h"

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

// A free-form value as the writer writes it two levels down: its own lines
// indented by four more spaces (strings hold no raw line breaks).
void appendAny(base::PieceWriter& out, const AnyJson& v) {
  if (!v) {
    out.append("null");
    return;
  }
  json::JsonWriter w;
  w.value(*v);
  std::string_view text = w.text();
  for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    out.append(text.substr(0, end));
    out.append(kMemberIndent);
  }
  out.append(text);
}

// A text as a JSON string; most need no escape and are copied as they are.
void appendText(base::PieceWriter& out, std::string_view text, std::string& scratch) {
  if (json::IsPlainJsonText(text)) {
    out.append('"');
    out.append(text);
    out.append('"');
    return;
  }
  scratch.clear();
  json::AppendJsonString(scratch, text);
  out.append(scratch);
}

// One packed field's value, as the JSON writer writes the member it fills.
template <typename T>
void appendValue(base::PieceWriter& out, size_t field, const PackedValue& v, std::string& scratch) {
  switch (KindOf<T>(field)) {
    case FieldKind::Text: appendText(out, v.text, scratch); break;
    case FieldKind::Flag: out.append(v.flag ? std::string_view("true") : std::string_view("false")); break;
    case FieldKind::Integer: {
      const fmt::format_int digits(v.integer);
      out.append(std::string_view(digits.data(), digits.size()));
      break;
    }
    case FieldKind::Any: appendAny(out, *v.any); break;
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
  base::PieceWriter out(sink, json::kStreamPieceBytes);
  std::string scratch;
  std::string_view before = "[\n  ";
  list.forEachPacked([&](const PackedValues<T>& values) {
    out.append(before);
    before = ",\n  ";
    for (size_t i = 0; i < prefixes.size(); ++i) {
      out.append(prefixes[i]);
      appendValue<T>(out, i, values[i], scratch);
    }
    out.append("\n  }");
    out.endUnit();
  });
  out.append("\n]\n");
  out.flush();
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
