// A whole packed list as JSON, byte for byte as the JSON writer writes the
// list of records: what lies between the values of a record (braces, keys,
// indentation, the quotes of texts) is laid out once per record type, and
// each record is then its values with those separators in between.

#include "cli/internal/output/list_json.h"

#include <fmt/format.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/api/fields.h"
#include "cli/internal/base/pieces.h"
#include "cli/internal/json/writer.h"

namespace orvane::output {
namespace {

// The indentation of a record's members inside the list.
constexpr std::string_view kMemberIndent = "\n    ";

// The bytes between the values of the records of a list. A text's quotes
// belong to the separators on either side of it.
template <typename T>
struct Separators {
  // member[i] goes between value i-1 and value i (member[0] is unused).
  std::array<std::string, api::Fields<T>::list.size()> member;
  std::string first;    // opens the list and its first record
  std::string between;  // closes a record and opens the next
  std::string last;     // closes the last record and the list
};

template <typename T>
Separators<T> makeSeparators() {
  constexpr size_t count = api::Fields<T>::list.size();
  const auto isText = [](size_t i) { return api::KindOf<T>(i) == api::FieldKind::Text; };
  // Before each value: the brace or comma, the line break and indentation,
  // the escaped key and ": ".
  std::array<std::string, count> before;
  for (size_t i = 0; i < count; ++i) {
    std::string& b = before[i];
    if (i > 0 && isText(i - 1)) b += '"';
    b += i == 0 ? "{" : ",";
    b += kMemberIndent;
    json::AppendJsonString(b, api::Fields<T>::list[i].key);
    b += ": ";
    if (isText(i)) b += '"';
  }
  const std::string close = std::string(isText(count - 1) ? "\"" : "") + "\n  }";
  Separators<T> separators;
  separators.member = before;
  separators.first = "[\n  " + before[0];
  separators.between = close + ",\n  " + before[0];
  separators.last = close + "\n]\n";
  return separators;
}

// A free-form value as the writer writes it two levels down: its own lines
// indented by four more spaces (strings hold no raw line breaks).
void appendAny(base::PieceWriter& out, const api::AnyJson& v) {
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
template <api::FieldKind kind, bool plainTexts>
void appendValue(base::PieceWriter& out, const api::PackedValue& v, std::string& scratch) {
  if constexpr (kind == api::FieldKind::Text) {
    appendTextInside<plainTexts>(out, v.text, scratch);
  } else if constexpr (kind == api::FieldKind::Flag) {
    out.append(v.flag ? std::string_view("true") : std::string_view("false"));
  } else if constexpr (kind == api::FieldKind::Integer) {
    const fmt::format_int digits(v.integer);
    out.append(std::string_view(digits.data(), digits.size()));
  } else {
    appendAny(out, *v.any);
  }
}

// A record after `opening`, value by value.
template <typename T, bool plainTexts>
void appendRecord(base::PieceWriter& out, std::string_view opening, const Separators<T>& separators,
                  const api::PackedValues<T>& values, std::string& scratch) {
  out.append(opening);
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((I == 0 ? void() : out.append(separators.member[I]),
      appendValue<api::KindOf<T>(I), plainTexts>(out, values[I], scratch)),
     ...);
  }(std::make_index_sequence<api::Fields<T>::list.size()>());
}

// Whether a record of T has a size known before it is written: no
// free-form values.
template <typename T>
constexpr bool kSizedRecords = [] {
  for (size_t i = 0; i < api::Fields<T>::list.size(); ++i) {
    if (api::KindOf<T>(i) == api::FieldKind::Any) return false;
  }
  return true;
}();

// The most bytes of a flag or an integer: "-9223372036854775808".
constexpr size_t kMostScalarBytes = 20;

template <api::FieldKind kind>
[[gnu::always_inline]] inline char* putValue(char* at, const api::PackedValue& v) {
  if constexpr (kind == api::FieldKind::Text) {
    return base::PutBytes(at, v.text);
  } else if constexpr (kind == api::FieldKind::Flag) {
    return base::PutBytes(at, v.flag ? std::string_view("true") : std::string_view("false"));
  } else {
    static_assert(kind == api::FieldKind::Integer);
    const fmt::format_int digits(v.integer);
    return base::PutBytes(at, std::string_view(digits.data(), digits.size()));
  }
}

// A record after `opening` whose texts need no escapes, straight into the
// output: its size is bounded before it is written.
template <typename T>
void putRecord(base::PieceWriter& out, std::string_view opening, const Separators<T>& separators,
               size_t separatorBytes, const api::PackedValues<T>& values) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    const size_t bytes =
        opening.size() + separatorBytes +
        (... + (api::KindOf<T>(I) == api::FieldKind::Text ? values[I].text.size() : kMostScalarBytes));
    char* at = base::PutBytes(out.reserve(bytes), opening);
    ((at = I == 0 ? at : base::PutBytes(at, separators.member[I]), at = putValue<api::KindOf<T>(I)>(at, values[I])), ...);
    out.commit(at);
  }(std::make_index_sequence<api::Fields<T>::list.size()>());
}

// Whether every text of a record needs no escape; only the texts of the
// `careful` fields may.
template <typename T>
bool plainRecord(const api::PackedValues<T>& values, api::FieldSet careful) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (api::KindOf<T>(i) == api::FieldKind::Text && ((careful >> i) & 1) && !json::IsPlainJsonText(values[i].text)) {
      return false;
    }
  }
  return true;
}

// The records of a list that holds some.
template <typename T, bool plainTexts>
void appendRecords(base::PieceWriter& out, const api::RecordList<T>& list) {
  static const Separators<T> separators = makeSeparators<T>();
  size_t separatorBytes = 0;
  for (const std::string& member : separators.member) separatorBytes += member.size();
  std::string scratch;
  const api::FieldSet careful = list.carefulTexts();
  std::string_view opening = separators.first;
  list.forEachPacked([&](const api::PackedValues<T>& values) {
    if constexpr (kSizedRecords<T>) {
      if (plainTexts || plainRecord<T>(values, careful)) {
        putRecord<T>(out, opening, separators, separatorBytes, values);
      } else {
        appendRecord<T, false>(out, opening, separators, values, scratch);
      }
    } else {
      appendRecord<T, plainTexts>(out, opening, separators, values, scratch);
    }
    opening = separators.between;
    out.endUnit();
  });
  out.append(separators.last);
}

}  // namespace

template <typename T>
void WriteJsonList(std::ostream& sink, const api::RecordList<T>& list) {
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

#define ORVANE_WRITE_JSON_LIST(T) template void WriteJsonList(std::ostream&, const api::RecordList<api::T>&);
ORVANE_LIST_RECORDS(ORVANE_WRITE_JSON_LIST)
#undef ORVANE_WRITE_JSON_LIST

}  // namespace orvane::output
