// A whole packed list as JSON, byte for byte as the JSON writer writes the
// list of records: what lies between the values of a record (braces, keys,
// indentation, the quotes of texts) is laid out once per record type, and
// each record is then its values with those joints in between.

#include <fmt/format.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/api/fields.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/base/pieces.h"
#include "cli/internal/json/writer.h"

namespace orvane::api {
namespace {

// The indentation of a record's members inside the list.
constexpr std::string_view kMemberIndent = "\n    ";

// The bytes between the values of the records of a list. A text's quotes
// belong to the joints on either side of it.
template <typename T>
struct Joints {
  // member[i] goes between value i-1 and value i (member[0] is unused).
  std::array<std::string, Fields<T>::list.size()> member;
  std::string first;    // opens the list and its first record
  std::string between;  // closes a record and opens the next
  std::string last;     // closes the last record and the list
};

template <typename T>
Joints<T> makeJoints() {
  constexpr size_t count = Fields<T>::list.size();
  const auto isText = [](size_t i) { return KindOf<T>(i) == FieldKind::Text; };
  // Before each value: the brace or comma, the line break and indentation,
  // the escaped key and ": ".
  std::array<std::string, count> before;
  for (size_t i = 0; i < count; ++i) {
    std::string& b = before[i];
    if (i > 0 && isText(i - 1)) b += '"';
    b += i == 0 ? "{" : ",";
    b += kMemberIndent;
    json::AppendJsonString(b, Fields<T>::list[i].key);
    b += ": ";
    if (isText(i)) b += '"';
  }
  const std::string close = std::string(isText(count - 1) ? "\"" : "") + "\n  }";
  Joints<T> joints;
  joints.member = before;
  joints.first = "[\n  " + before[0];
  joints.between = close + ",\n  " + before[0];
  joints.last = close + "\n]\n";
  return joints;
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

// What goes between a text's quotes. Most texts need no escape and are
// copied as they are; with `plainTexts` every text is known to be so.
template <bool plainTexts>
[[gnu::always_inline]] inline void appendTextInside(base::PieceWriter& out, std::string_view text, std::string& scratch) {
  if (plainTexts || json::IsPlainJsonText(text)) {
    out.append(text);
    return;
  }
  scratch.clear();
  json::AppendJsonString(scratch, text);
  out.append(std::string_view(scratch).substr(1, scratch.size() - 2));
}

// One packed field's value, as the JSON writer writes the member it fills
// (a text without its quotes).
template <FieldKind kind, bool plainTexts>
void appendValue(base::PieceWriter& out, const PackedValue& v, std::string& scratch) {
  if constexpr (kind == FieldKind::Text) {
    appendTextInside<plainTexts>(out, v.text, scratch);
  } else if constexpr (kind == FieldKind::Flag) {
    out.append(v.flag ? std::string_view("true") : std::string_view("false"));
  } else if constexpr (kind == FieldKind::Integer) {
    const fmt::format_int digits(v.integer);
    out.append(std::string_view(digits.data(), digits.size()));
  } else {
    appendAny(out, *v.any);
  }
}

// A record after `opening`, value by value.
template <typename T, bool plainTexts>
void appendRecord(base::PieceWriter& out, std::string_view opening, const Joints<T>& joints,
                  const PackedValues<T>& values, std::string& scratch) {
  out.append(opening);
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((I == 0 ? void() : out.append(joints.member[I]), appendValue<KindOf<T>(I), plainTexts>(out, values[I], scratch)),
     ...);
  }(std::make_index_sequence<Fields<T>::list.size()>());
}

// Whether a record of T has a size known before it is written: no
// free-form values.
template <typename T>
constexpr bool kSizedRecords = [] {
  for (size_t i = 0; i < Fields<T>::list.size(); ++i) {
    if (KindOf<T>(i) == FieldKind::Any) return false;
  }
  return true;
}();

// The most bytes of a flag or an integer: "-9223372036854775808".
constexpr size_t kMostScalarBytes = 20;

template <FieldKind kind>
[[gnu::always_inline]] inline char* putValue(char* at, const PackedValue& v) {
  if constexpr (kind == FieldKind::Text) {
    return base::PutBytes(at, v.text);
  } else if constexpr (kind == FieldKind::Flag) {
    return base::PutBytes(at, v.flag ? std::string_view("true") : std::string_view("false"));
  } else {
    static_assert(kind == FieldKind::Integer);
    const fmt::format_int digits(v.integer);
    return base::PutBytes(at, std::string_view(digits.data(), digits.size()));
  }
}

// A record after `opening` whose texts need no escapes, straight into the
// output: its size is bounded before it is written.
template <typename T>
void putRecord(base::PieceWriter& out, std::string_view opening, const Joints<T>& joints, size_t jointBytes,
               const PackedValues<T>& values) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    const size_t bytes =
        opening.size() + jointBytes +
        (... + (KindOf<T>(I) == FieldKind::Text ? values[I].text.size() : kMostScalarBytes));
    char* at = base::PutBytes(out.reserve(bytes), opening);
    ((at = I == 0 ? at : base::PutBytes(at, joints.member[I]), at = putValue<KindOf<T>(I)>(at, values[I])), ...);
    out.commit(at);
  }(std::make_index_sequence<Fields<T>::list.size()>());
}

// Whether every text of a record needs no escape; only the texts of the
// `careful` fields may.
template <typename T>
bool plainRecord(const PackedValues<T>& values, FieldSet careful) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (KindOf<T>(i) == FieldKind::Text && ((careful >> i) & 1) && !json::IsPlainJsonText(values[i].text)) {
      return false;
    }
  }
  return true;
}

// The records of a list that holds some.
template <typename T, bool plainTexts>
void appendRecords(base::PieceWriter& out, const RecordList<T>& list) {
  static const Joints<T> joints = makeJoints<T>();
  size_t jointBytes = 0;
  for (const std::string& member : joints.member) jointBytes += member.size();
  std::string scratch;
  const FieldSet careful = list.carefulTexts();
  std::string_view opening = joints.first;
  list.forEachPacked([&](const PackedValues<T>& values) {
    if constexpr (kSizedRecords<T>) {
      if (plainTexts || plainRecord<T>(values, careful)) {
        putRecord<T>(out, opening, joints, jointBytes, values);
      } else {
        appendRecord<T, false>(out, opening, joints, values, scratch);
      }
    } else {
      appendRecord<T, plainTexts>(out, opening, joints, values, scratch);
    }
    opening = joints.between;
    out.endUnit();
  });
  out.append(joints.last);
}

}  // namespace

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
  base::PieceWriter out(sink, json::kStreamPieceBytes);
  if (list.printableTexts()) {
    appendRecords<T, true>(out, list);
  } else {
    appendRecords<T, false>(out, list);
  }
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
