// The decoder of the service's responses: one generic walk over a JSON
// document with simdjson's On-Demand API, driven by the field tables of
// fields.h, that fills either a record or the packed form of a list.
//
// Lists take a faster road when they can: the body is cut into batches of
// whole elements, each parsed where it lies by one small parser, and the
// fields are packed as places in the body. Anything unusual on that road (an
// error, an escaped lone surrogate, bytes that are not UTF-8, another shape)
// sends the whole body to the exact whole-document decoder, which gives the
// same records and the same error texts.

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/internal/api/element_cuts.h"
#include "cli/internal/api/fields.h"
#include "cli/internal/api/plain_elements.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/api/records.h"
#include "cli/internal/base/cores.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/base/words.h"
#include "cli/internal/json/tree.h"

namespace orvane::api {
namespace {

namespace od = simdjson::ondemand;

using base::Error;
using base::Ok;
using base::Status;

// ---------------------------------------------------------------------------
// Errors

Error syntaxError(simdjson::error_code code) {
  return Error(std::string("invalid JSON: ") + simdjson::error_message(code));
}

Error syntaxError(std::string_view what) { return Error("invalid JSON: " + std::string(what)); }

std::string_view typeName(od::json_type type) {
  switch (type) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::null: return "null";
  }
  return "value";
}

std::string_view trimJsonSpace(std::string_view s) {
  while (!s.empty() && IsJsonSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsJsonSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The text of a number value as written in the document.
std::string_view numberText(od::value& v) { return trimJsonSpace(v.raw_json_token()); }

// "string", "object", or "number 1.5" (numbers show their text).
std::string describeValue(od::value& v, od::json_type type) {
  std::string what(typeName(type));
  if (type == od::json_type::number) {
    what += ' ';
    what += numberText(v);
  }
  return what;
}

// Where a member's value goes, for error messages: "Network.asn".
struct FieldRef {
  std::string_view record;
  std::string_view key;
};

Error mismatch(od::value& v, od::json_type type, FieldRef where, std::string_view fieldType) {
  return Error("cannot unmarshal " + describeValue(v, type) + " into field " + std::string(where.record) +
               "." + std::string(where.key) + " of type " + std::string(fieldType));
}

// ---------------------------------------------------------------------------
// Reading values

Status typeOf(od::value& v, od::json_type& type) {
  if (auto err = v.type().get(type)) return syntaxError(err);
  return Ok();
}

// A value whose first byte announced null must be exactly the literal.
Status expectNull(od::value& v) {
  bool isNull = false;
  if (auto err = v.is_null().get(isNull)) return syntaxError(err);
  if (!isNull) return syntaxError("invalid literal");
  return Ok();
}

Status readBool(od::value& v, bool& out) {
  if (v.get_bool().get(out)) return syntaxError("invalid literal");
  return Ok();
}

Status readString(od::value& v, std::string_view& out) {
  if (auto err = v.get_string().get(out)) return syntaxError(err);
  return Ok();
}

// Whether a number value is well formed and within the range of a double.
bool isWellFormedNumber(od::value& v) {
  double ignored = 0;
  return !v.get_double().get(ignored);
}

// Members and elements nest at most this deep below a record; deeper
// documents are refused rather than walked (the walk is recursive). The
// container readers stay out of line, so that each level of the walk costs
// only the stack of the branch it takes.
constexpr int kMaxNesting = 1000;

Status checkNesting(int depth) {
  if (depth <= kMaxNesting) return Ok();
  return syntaxError("nesting deeper than " + std::to_string(kMaxNesting) + " levels");
}

Status skipValue(od::value& v, int depth);

[[gnu::noinline]] Status skipObject(od::value& v, int depth) {
  od::object obj;
  if (auto err = v.get_object().get(obj)) return syntaxError(err);
  for (auto member : obj) {
    od::field field;
    if (auto err = std::move(member).get(field)) return syntaxError(err);
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return syntaxError(err);
    if (Status st = skipValue(field.value(), depth); !st) return st;
  }
  return Ok();
}

[[gnu::noinline]] Status skipArray(od::value& v, int depth) {
  od::array arr;
  if (auto err = v.get_array().get(arr)) return syntaxError(err);
  for (auto element : arr) {
    od::value item;
    if (auto err = element.get(item)) return syntaxError(err);
    if (Status st = skipValue(item, depth); !st) return st;
  }
  return Ok();
}

// Consumes a value that no field takes, checking that it is well formed
// (On-Demand would otherwise skip it without looking inside).
Status skipValue(od::value& v, int depth) {
  od::json_type type;
  if (Status st = typeOf(v, type); !st) return st;
  switch (type) {
    case od::json_type::object:
      if (Status st = checkNesting(depth + 1); !st) return st;
      return skipObject(v, depth + 1);
    case od::json_type::array:
      if (Status st = checkNesting(depth + 1); !st) return st;
      return skipArray(v, depth + 1);
    case od::json_type::null: return expectNull(v);
    case od::json_type::boolean: {
      bool ignored = false;
      return readBool(v, ignored);
    }
    case od::json_type::string: {
      std::string_view ignored;
      return readString(v, ignored);
    }
    case od::json_type::number:
      if (!isWellFormedNumber(v)) return syntaxError("invalid number " + std::string(numberText(v)));
      return Ok();
  }
  return syntaxError("unexpected value");
}

// ---------------------------------------------------------------------------
// Free-form values

Status readAny(od::value& v, nlohmann::json& out, int depth);

[[gnu::noinline]] Status readAnyObject(od::value& v, nlohmann::json& out, int depth) {
  od::object obj;
  if (auto err = v.get_object().get(obj)) return syntaxError(err);
  out = nlohmann::json::object();
  for (auto member : obj) {
    od::field field;
    if (auto err = std::move(member).get(field)) return syntaxError(err);
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return syntaxError(err);
    nlohmann::json item;
    if (Status st = readAny(field.value(), item, depth); !st) return st;
    out[std::string(key)] = std::move(item);  // a later duplicate wins
  }
  return Ok();
}

[[gnu::noinline]] Status readAnyArray(od::value& v, nlohmann::json& out, int depth) {
  od::array arr;
  if (auto err = v.get_array().get(arr)) return syntaxError(err);
  out = nlohmann::json::array();
  for (auto element : arr) {
    od::value item;
    if (auto err = element.get(item)) return syntaxError(err);
    nlohmann::json converted;
    if (Status st = readAny(item, converted, depth); !st) return st;
    out.push_back(std::move(converted));
  }
  return Ok();
}

// Whole numbers within the int64 range stay exact; every other number is a
// double. "-0" is the double -0, which an integer could not keep.
Status readAnyNumber(od::value& v, nlohmann::json& out) {
  int64_t whole = 0;
  if (!v.get_int64().get(whole)) {
    if (whole == 0 && numberText(v).starts_with('-')) {
      out = -0.0;
    } else {
      out = whole;
    }
    return Ok();
  }
  double real = 0;
  if (v.get_double().get(real)) {
    return syntaxError("invalid or out-of-range number " + std::string(numberText(v)));
  }
  out = real;
  return Ok();
}

Status readAny(od::value& v, nlohmann::json& out, int depth) {
  od::json_type type;
  if (Status st = typeOf(v, type); !st) return st;
  switch (type) {
    case od::json_type::object:
      if (Status st = checkNesting(depth + 1); !st) return st;
      return readAnyObject(v, out, depth + 1);
    case od::json_type::array:
      if (Status st = checkNesting(depth + 1); !st) return st;
      return readAnyArray(v, out, depth + 1);
    case od::json_type::number: return readAnyNumber(v, out);
    case od::json_type::null: out = nullptr; return expectNull(v);
    case od::json_type::boolean: {
      bool b = false;
      if (Status st = readBool(v, b); !st) return st;
      out = b;
      return Ok();
    }
    case od::json_type::string: {
      std::string_view s;
      if (Status st = readString(v, s); !st) return st;
      out = std::string(s);
      return Ok();
    }
  }
  return syntaxError("unexpected value");
}

// ---------------------------------------------------------------------------
// Fields

// Why a value could not be read as a field's type, given the reader's error.
// JSON null is fine (the field keeps its value); a value of the expected JSON
// type that still failed is malformed; any other JSON type is a mismatch.
// The readers consume nothing when they fail with INCORRECT_TYPE, so the
// value can still be inspected then.
Status explainFailure(od::value& v, simdjson::error_code err, od::json_type expected, FieldRef where,
                      std::string_view fieldType) {
  if (err != simdjson::INCORRECT_TYPE) return syntaxError(err);
  od::json_type type;
  if (Status st = typeOf(v, type); !st) return st;
  if (type == od::json_type::null) return expectNull(v);
  if (type == expected) return syntaxError("invalid " + std::string(typeName(type)));
  return mismatch(v, type, where, fieldType);
}

// The text of a string value written without escapes, read where it lies
// in the input; false for other values and for strings with escapes.
// `mayEscape` false tells that no backslash is anywhere near.
bool plainString(od::value& v, std::string_view& out, bool mayEscape) {
  // The token starts with the value and runs on over the white space after it.
  std::string_view token = v.raw_json_token();
  while (!token.empty() && IsJsonSpace(token.back())) token.remove_suffix(1);
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  token = token.substr(1, token.size() - 2);
  if (mayEscape && token.find('\\') != std::string_view::npos) return false;
  od::raw_json_string consumed;  // moves past the value without copying it
  if (v.get_raw_json_string().get(consumed)) return false;
  out = token;
  return true;
}


// The readers below leave `out` empty for JSON null, which leaves a text,
// bool or integer field as it is.

Status readField(od::value& v, FieldRef where, std::optional<std::string_view>& out, bool mayEscape) {
  std::string_view s;
  if (plainString(v, s, mayEscape)) {
    out = s;
    return Ok();
  }
  auto err = v.get_string().get(s);
  if (err) return explainFailure(v, err, od::json_type::string, where, "string");
  out = s;
  return Ok();
}

// The simdjson readers store a default even when they fail, so each reads
// into a local first.
Status readField(od::value& v, FieldRef where, std::optional<bool>& out) {
  bool b = false;
  auto err = v.get_bool().get(b);
  if (err) return explainFailure(v, err, od::json_type::boolean, where, "bool");
  out = b;
  return Ok();
}

// A number with a fraction or an exponent, or outside the int64 range, is a
// mismatch; a malformed one is a syntax error.
Status readField(od::value& v, FieldRef where, std::optional<int64_t>& out) {
  int64_t n = 0;
  auto err = v.get_int64().get(n);
  if (!err) {
    out = n;
    return Ok();
  }
  od::json_type type;
  if (err == simdjson::INCORRECT_TYPE && typeOf(v, type) && type == od::json_type::number) {
    if (!isWellFormedNumber(v)) return syntaxError("invalid number " + std::string(numberText(v)));
    return mismatch(v, type, where, "int64");
  }
  return explainFailure(v, err, od::json_type::number, where, "int64");
}

// JSON null makes a free-form field absent: `out` always holds a value.
Status readField(od::value& v, FieldRef /*where*/, std::optional<AnyJson>& out) {
  nlohmann::json value;
  if (Status st = readAny(v, value, 0); !st) return st;
  if (value.is_null()) {
    out.emplace();
  } else {
    out.emplace(json::MakeValue(std::move(value)));
  }
  return Ok();
}

// What a reader gives for a member type: texts are read as views.
template <typename V>
using ReadAs = std::conditional_t<std::is_same_v<V, std::string>, std::string_view, V>;

template <typename T, typename M>
using MemberType = std::remove_cvref_t<decltype(std::declval<T&>().*std::declval<M>())>;

// The JSON keys of a record's fields, in field order.
using Keys = std::span<const std::string_view>;


// Index of the field for a member name: the one whose key equals it
// exactly, else one whose key equals it without regard to ASCII letter
// case; keys.size() when none does.
size_t fieldIndex(Keys keys, std::string_view name) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == name) return i;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (base::EqualsIgnoringAsciiCase(keys[i], name)) return i;
  }
  return keys.size();
}

// Fast path of fieldIndex for the usual case: a member name written without
// escapes that equals a key exactly. Members mostly arrive in field order,
// so the search starts at `next`, the field after the previous member's.
size_t rawFieldIndex(Keys keys, const od::raw_json_string& raw, size_t next) {
  for (size_t n = 0; n < keys.size(); ++n) {
    const size_t i = next + n < keys.size() ? next + n : next + n - keys.size();
    if (raw.unsafe_is_equal(keys[i])) return i;
  }
  return keys.size();
}

Status findField(od::field& field, Keys keys, size_t next, size_t& index) {
  index = rawFieldIndex(keys, field.key(), next);
  if (index < keys.size()) return Ok();
  std::string_view name;
  if (auto err = field.unescaped_key().get(name)) return syntaxError(err);
  index = fieldIndex(keys, name);
  return Ok();
}

// Takes the values of an object's known members. The walks over objects
// and arrays below are the same for every record type; only this knows
// the record.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  // Reads the value of the member whose field has index `index`.
  virtual Status member(od::value& v, size_t index) = 0;
};

// Reads one member's value and hands it to the target, unless it was null.
template <typename T, typename Target>
Status decodeMember(od::value& v, size_t index, Target& target) {
  const Field<T>& field = Fields<T>::list[index];
  const FieldRef where{Fields<T>::name, field.key};
  return std::visit(
      [&](auto member) -> Status {
        using V = MemberType<T, decltype(member)>;
        std::optional<ReadAs<V>> value;
        if constexpr (std::is_same_v<V, std::string>) {
          if (Status st = readField(v, where, value, target.textsMayEscape()); !st) return st;
        } else {
          if (Status st = readField(v, where, value); !st) return st;
        }
        if (value) target.set(index, member, *value);
        return Ok();
      },
      field.member);
}

// Decodes an object's members: the values of known ones go to `sink`,
// the others are checked and passed over.
Status decodeObject(od::object& obj, Keys keys, MemberSink& sink) {
  size_t next = 0;
  for (auto member : obj) {
    od::field field;
    if (auto err = std::move(member).get(field)) return syntaxError(err);
    size_t index = 0;
    if (Status st = findField(field, keys, next, index); !st) return st;
    if (index == keys.size()) {
      if (Status st = skipValue(field.value(), 0); !st) return st;
      continue;
    }
    if (Status st = sink.member(field.value(), index); !st) return st;
    next = index + 1;
  }
  return Ok();
}

// Fills a record, or one record after another.
template <typename T>
class RecordTarget final : public MemberSink {
 public:
  explicit RecordTarget(T* rec = nullptr) : rec_(rec) {}
  void fill(T& rec) { rec_ = &rec; }

  Status member(od::value& v, size_t index) override { return decodeMember<T>(v, index, *this); }
  static bool textsMayEscape() { return true; }
  template <typename M, typename V>
  void set(size_t /*index*/, M member, const V& value) {
    rec_->*member = value;
  }

 private:
  T* rec_;
};

// ---------------------------------------------------------------------------
// Documents

// The body with every invalid UTF-8 byte replaced by U+FFFD. Bytes outside
// strings are never invalid in well-formed JSON, so the replacement only
// matters inside strings.
std::string repairedUtf8(std::string_view body) {
  std::string fixed;
  fixed.reserve(body.size() + 16);
  for (size_t i = 0; i < body.size();) {
    size_t len = 1;
    if (base::DecodeUtf8(body, i, len) < 0) {
      fixed += "\xEF\xBF\xBD";
    } else {
      fixed.append(body.substr(i, len));
    }
    i += len;
  }
  return fixed;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, or -1.
int escapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    if (!isHexDigit(text[i])) return -1;
    unit = unit * 16 + (text[i] <= '9' ? text[i] - '0' : (text[i] | 0x20) - 'a' + 10);
  }
  return unit;
}

// The body with every "\uXXXX" escape of a lone surrogate (a high one
// without a low one after it, or a low one on its own) written as "\ufffd",
// which has the same length; nothing when there is none. Backslashes occur
// only in strings in well-formed JSON, and each one starts an escape, so
// stepping from escape to escape is enough.
std::optional<std::string> withoutLoneSurrogates(std::string_view text) {
  std::optional<std::string> fixed;
  for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    const int unit = escapedUnit(text, at);
    if (unit < 0xD800 || unit > 0xDFFF) {
      at += 2;  // any other escape, including \\ itself
      continue;
    }
    const int next = escapedUnit(text, at + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      at += 12;  // a proper pair
      continue;
    }
    if (!fixed) fixed.emplace(text);
    fixed->replace(at, 6, "\\ufffd");
    at += 6;
  }
  return fixed;
}

// The parser's view of a body: the body itself when it has the padding the
// parser reads past the end, else a padded copy. The parser checks UTF-8 as
// it goes; a body that fails the check is repaired into a copy and parsed
// again. Escaped lone surrogates, which the parser refuses, are replaced
// beforehand, like invalid UTF-8, by U+FFFD.
class ParserInput {
 public:
  explicit ParserInput(const JsonText& body) : text_(body.text()) {
    if (auto fixed = withoutLoneSurrogates(text_)) {
      owned_ = std::move(*fixed);
      text_ = owned_;
      useCopy(simdjson::padded_string(text_));
      return;
    }
    if (body.capacity() - text_.size() >= simdjson::SIMDJSON_PADDING) {
      view_ = simdjson::padded_string_view(text_, body.capacity());
    } else {
      useCopy(simdjson::padded_string(text_));
    }
  }
  ParserInput(const ParserInput&) = delete;
  ParserInput& operator=(const ParserInput&) = delete;

  const simdjson::padded_string_view& view() const { return view_; }
  void repairUtf8() { useCopy(simdjson::padded_string(repairedUtf8(text_))); }

 private:
  void useCopy(simdjson::padded_string copy) {
    copy_ = std::move(copy);
    view_ = simdjson::padded_string_view(copy_.data(), copy_.size(), copy_.size() + simdjson::SIMDJSON_PADDING);
  }

  std::string owned_;  // the body with its lone surrogates replaced, if any
  std::string_view text_;
  simdjson::padded_string copy_;
  simdjson::padded_string_view view_;
};

Status expectEnd(od::document& doc) {
  const char* where = nullptr;
  auto err = doc.current_location().get(where);
  if (err == simdjson::OUT_OF_BOUNDS) return Ok();
  if (err) return syntaxError(err);
  return syntaxError("unexpected data after top-level value");
}

// Parses `body` and hands the document to `decodeRoot`, which sees the root
// type; checks that nothing follows the root value. A body of just null
// (with white space) never reaches `decodeRoot`: `isNull` is set instead.
Status withDocument(const JsonText& body, const std::function<Status(od::document&, od::json_type)>& decodeRoot,
                    bool& isNull) {
  isNull = trimJsonSpace(body.text()) == "null";
  if (isNull) return Ok();
  ParserInput input(body);
  od::parser parser;
  od::document doc;
  auto err = parser.iterate(input.view()).get(doc);
  if (err == simdjson::UTF8_ERROR) {
    input.repairUtf8();
    err = parser.iterate(input.view()).get(doc);
  }
  if (err) return syntaxError(err);
  od::json_type type;
  if (auto typeErr = doc.type().get(type)) return syntaxError(typeErr);
  if (type == od::json_type::null) return syntaxError("invalid literal or data after top-level value");
  if (Status st = decodeRoot(doc, type); !st) return st;
  return expectEnd(doc);
}

Error rootMismatch(od::json_type type, std::string_view target) {
  return Error("cannot unmarshal " + std::string(typeName(type)) + " into value of type " +
               std::string(target));
}

// Decodes a body that holds one object of the record type `recordName`.
Status decodeObjectBody(const JsonText& body, std::string_view recordName, Keys keys, MemberSink& sink) {
  bool isNull = false;
  return withDocument(
      body,
      [&](od::document& doc, od::json_type type) -> Status {
        if (type != od::json_type::object) return rootMismatch(type, recordName);
        od::object obj;
        if (auto err = doc.get_object().get(obj)) return syntaxError(err);
        return decodeObject(obj, keys, sink);
      },
      isNull);
}

// Top-level null leaves the record as it was; a failed decoding too.
template <typename T>
Status decodeRecord(const JsonText& body, T& out) {
  T rec = out;
  RecordTarget<T> target(&rec);
  Status st = decodeObjectBody(body, Fields<T>::name, kFieldKeys<T>, target);
  if (st) out = std::move(rec);
  return st;
}

// The records of a list as the array walk below makes them.
class ElementSink {
 public:
  virtual ~ElementSink() = default;
  // Room for `count` elements in all.
  virtual void reserve(size_t count) = 0;
  // Adds an empty record; its members go to the sink returned.
  virtual MemberSink& add() = 0;
};

template <typename T>
class ListTarget final : public ElementSink {
 public:
  explicit ListTarget(std::vector<T>& list) : list_(list) {}
  void reserve(size_t count) override { list_.reserve(count); }
  MemberSink& add() override {
    target_.fill(list_.emplace_back());
    return target_;
  }

 private:
  std::vector<T>& list_;
  RecordTarget<T> target_;
};

// A null element gives an empty record.
Status decodeElement(od::value& item, std::string_view recordName, Keys keys, ElementSink& sink) {
  od::json_type type;
  if (Status st = typeOf(item, type); !st) return st;
  MemberSink& rec = sink.add();
  if (type == od::json_type::null) return expectNull(item);
  if (type != od::json_type::object) {
    return Error("cannot unmarshal " + std::string(typeName(type)) + " into list element of type " +
                 std::string(recordName));
  }
  od::object obj;
  if (auto err = item.get_object().get(obj)) return syntaxError(err);
  return decodeObject(obj, keys, rec);
}

// Room for the array's elements, so that a long list is not moved as it
// grows. A record takes more than 32 bytes of JSON, which bounds what a
// body of many tiny elements can make us set aside.
Status reserveElements(od::array& arr, size_t bodySize, ElementSink& sink) {
  size_t count = 0;
  if (auto err = arr.count_elements().get(count)) return syntaxError(err);
  sink.reserve(std::min(count, bodySize / 32 + 1));
  return Ok();
}

// Decodes a body that holds a list of objects of the record type
// `recordName`; `absent` tells a body of null.
Status decodeListBody(const JsonText& body, std::string_view recordName, Keys keys, ElementSink& sink,
                      bool& absent) {
  return withDocument(
      body,
      [&](od::document& doc, od::json_type type) -> Status {
        if (type != od::json_type::array) return rootMismatch(type, "list of " + std::string(recordName));
        od::array arr;
        if (auto err = doc.get_array().get(arr)) return syntaxError(err);
        if (Status reserved = reserveElements(arr, body.text().size(), sink); !reserved) return reserved;
        for (auto element : arr) {
          od::value item;
          if (auto err = element.get(item)) return syntaxError(err);
          if (Status elementStatus = decodeElement(item, recordName, keys, sink); !elementStatus) return elementStatus;
        }
        return Ok();
      },
      absent);
}

template <typename T>
Status decodeList(const JsonText& body, List<T>& out) {
  std::vector<T> list;
  ListTarget<T> target(list);
  bool absent = false;
  if (Status st = decodeListBody(body, Fields<T>::name, kFieldKeys<T>, target, absent); !st) return st;
  if (absent) {
    out.reset();
  } else {
    out = std::move(list);
  }
  return Ok();
}
// ---------------------------------------------------------------------------
// Packed lists

// The values of one element's fields, as the decoder found them; texts are
// views into the body or into the parser's buffer of unescaped strings.
struct FieldValue {
  std::string_view text;
  int64_t number = 0;
  bool flag = false;
  AnyJson any;
};

// Collects one element's values, then packs them.
class ElementPacker : public MemberSink {
 public:
  // Forgets the values of the previous element.
  virtual void clear() = 0;
  // Appends the values to `store`; false when the memory could not be had.
  virtual bool packInto(PackedRecords& store) const = 0;
  // Packs into `store` the plain elements that ReadPlainElements reads from
  // the one after the "[" or "," at `from` on, about `budget` bytes of them.
  virtual PlainProgress readPlain(std::string_view text, size_t from, size_t budget, PackedRecords& store) = 0;

  // Whether the texts of the elements to come may hold escapes; false when
  // their bytes are known to hold no backslash.
  bool textsMayEscape() const { return textsMayEscape_; }
  void setTextsMayEscape(bool may) { textsMayEscape_ = may; }

 private:
  bool textsMayEscape_ = true;
};

template <typename T>
struct PackTarget final : ElementPacker {
  std::array<FieldValue, Fields<T>::list.size()> values;

  Status member(od::value& v, size_t index) override { return decodeMember<T>(v, index, *this); }
  void clear() override {
    for (FieldValue& v : values) v = FieldValue{};
  }
  bool packInto(PackedRecords& store) const override;
  PlainProgress readPlain(std::string_view text, size_t from, size_t budget, PackedRecords& store) override;

  template <typename M>
  void set(size_t index, M /*member*/, std::string_view s) {
    values[index].text = s;
  }
  template <typename M>
  void set(size_t index, M /*member*/, bool b) {
    values[index].flag = b;
  }
  template <typename M>
  void set(size_t index, M /*member*/, int64_t n) {
    values[index].number = n;
  }
  template <typename M>
  void set(size_t index, M /*member*/, const AnyJson& a) {
    values[index].any = a;
  }
};

bool putInteger(PackedRecords& store, int64_t n) {
  return store.packed.append(reinterpret_cast<const char*>(&n), sizeof n);
}

bool putAny(PackedRecords& store, const AnyJson& any) {
  if (!any) return store.putNumber(0);
  store.values.push_back(any);
  return store.putNumber(store.values.size());
}

// Appends field I of an element, its member known at compile time.
template <typename T, size_t I, typename ValueOf>
[[gnu::always_inline]] inline bool packField(PackedRecords& store, FieldExtent& extent, ValueOf& valueOf) {
  constexpr auto member = std::get<static_cast<size_t>(KindOf<T>(I))>(Fields<T>::list[I].member);
  using V = MemberType<T, decltype(member)>;
  const auto& value = valueOf(I, member);
  if constexpr (std::is_same_v<V, std::string>) {
    extent.noteText(std::string_view(value).size());
    return store.putText(value);
  } else if constexpr (std::is_same_v<V, bool>) {
    extent.noteFlag(value);
    return store.putByte(value ? 1 : 0);
  } else if constexpr (std::is_same_v<V, int64_t>) {
    extent.noteInteger(value);
    return putInteger(store, value);
  } else {
    return putAny(store, value);
  }
}

// Notes the width of field I's text, when it is a text field of `shown`.
template <typename T, size_t I, typename ValueOf>
[[gnu::always_inline]] inline void noteWidth(FieldExtent& extent, FieldSet shown, ValueOf& valueOf) {
  constexpr auto member = std::get<static_cast<size_t>(KindOf<T>(I))>(Fields<T>::list[I].member);
  if constexpr (std::is_same_v<MemberType<T, decltype(member)>, std::string>) {
    if ((shown >> I) & 1) extent.noteWidth(valueOf(I, member));
  }
}

// Appends one element's fields in field order, as one straight run of code.
// Only the texts of the fields `shown` may be other than printable ASCII:
// their widths are noted apart, and from then on those of every text of
// these fields (PackedRecords::shownTexts).
template <typename T, typename ValueOf>
bool packFields(PackedRecords& store, FieldSet shown, ValueOf&& valueOf) {
  constexpr size_t kCount = Fields<T>::list.size();
  if (store.extents.size() != kCount) store.extents.resize(kCount);
  FieldExtent* const extents = store.extents.data();
  shown |= store.shownTexts;
  if (shown != store.shownTexts) {
    for (size_t i = 0; i < kCount; ++i) {
      if ((shown >> i) & 1) extents[i].startWidths();
    }
    store.shownTexts = shown;
  }
  const bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
    return (packField<T, I>(store, extents[I], valueOf) && ...);
  }(std::make_index_sequence<kCount>());
  if (!ok) return false;
  if (shown != 0) {
    [&]<size_t... I>(std::index_sequence<I...>) { (noteWidth<T, I>(extents[I], shown, valueOf), ...); }
    (std::make_index_sequence<kCount>());
  }
  ++store.count;
  return true;
}

// The text fields of an element whose texts are other than printable ASCII.
template <typename T, typename ValueOf>
FieldSet unprintableTexts(ValueOf&& valueOf) {
  FieldSet set = 0;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ([&] {
      constexpr auto member = std::get<static_cast<size_t>(KindOf<T>(I))>(Fields<T>::list[I].member);
      if constexpr (std::is_same_v<MemberType<T, decltype(member)>, std::string>) {
        if (!base::IsPrintableAscii(valueOf(I, member))) set |= FieldSet{1} << I;
      }
    }(), ...);
  }(std::make_index_sequence<Fields<T>::list.size()>());
  return set;
}

// packFields for an element of the exact path, whose texts may be anything.
template <typename T, typename ValueOf>
bool packAnyFields(PackedRecords& store, ValueOf&& valueOf) {
  return packFields<T>(store, unprintableTexts<T>(valueOf), valueOf);
}

template <typename T>
bool packValues(PackedRecords& store, const PackTarget<T>& target) {
  return packAnyFields<T>(store, [&](size_t i, auto member) -> const auto& {
    using V = MemberType<T, decltype(member)>;
    const FieldValue& v = target.values[i];
    if constexpr (std::is_same_v<V, std::string>) {
      return v.text;
    } else if constexpr (std::is_same_v<V, bool>) {
      return v.flag;
    } else if constexpr (std::is_same_v<V, int64_t>) {
      return v.number;
    } else {
      return v.any;
    }
  });
}

template <typename T>
bool PackTarget<T>::packInto(PackedRecords& store) const {
  return packValues(store, *this);
}

template <typename T>
bool packRecord(PackedRecords& store, const T& rec) {
  return packAnyFields<T>(store, [&](size_t, auto member) -> const auto& { return rec.*member; });
}

template <typename T>
void unpack(PackedReader& reader, T& rec) {
  for (const Field<T>& field : Fields<T>::list) {
    std::visit(
        [&](auto member) {
          using V = MemberType<T, decltype(member)>;
          if constexpr (std::is_same_v<V, std::string>) {
            rec.*member = reader.text();
          } else if constexpr (std::is_same_v<V, bool>) {
            rec.*member = reader.flag();
          } else if constexpr (std::is_same_v<V, int64_t>) {
            rec.*member = reader.integer();
          } else {
            rec.*member = reader.any();
          }
        },
        field.member);
  }
}

// ---- cutting a list body into batches of whole elements

enum class Road { Done, Exact };

// Parses bytes[open..close] (an array once the two bytes are brackets) and
// packs its elements; `readable` bytes from `open` on may be read.
Road packBatch(od::parser& parser, PackedRecords& store, char* bytes, size_t open, size_t close,
               size_t readable, Keys keys, ElementPacker& target) {
  const size_t length = close - open + 1;
  od::document doc;
  if (parser.iterate(simdjson::padded_string_view(bytes + open, length, readable)).get(doc)) return Road::Exact;
  od::array arr;
  if (doc.get_array().get(arr)) return Road::Exact;
  for (auto element : arr) {
    od::value item;
    od::json_type type;
    if (element.get(item) || item.type().get(type)) return Road::Exact;
    target.clear();
    if (type == od::json_type::null) {
      if (!expectNull(item)) return Road::Exact;
    } else {
      od::object obj;
      if (type != od::json_type::object || item.get_object().get(obj)) return Road::Exact;
      if (!decodeObject(obj, keys, target)) return Road::Exact;
    }
    if (!target.packInto(store)) return Road::Exact;
  }
  if (!expectEnd(doc)) return Road::Exact;
  return Road::Done;
}

// Packs the elements that ReadPlainElements reads, from the values it
// found: a field that did not come (or came as null) is packed as its zero
// value, so nothing needs clearing between elements.
template <typename T>
class PlainPacker {
 public:
  explicit PlainPacker(PackedRecords& store) : store_(store) {}

  void startElement() { seen_ = 0; }
  void text(size_t field, std::string_view value) {
    values_[field].text = value;
    seen_ |= FieldSet{1} << field;
  }
  void flag(size_t field, bool value) {
    values_[field].flag = value;
    seen_ |= FieldSet{1} << field;
  }
  void integer(size_t field, int64_t value) {
    values_[field].number = value;
    seen_ |= FieldSet{1} << field;
  }
  void noValue(size_t /*field*/) {}  // free-form values are packed as absent here
  bool endElement(FieldSet careful) {
    return packFields<T>(store_, careful, [&](size_t i, auto member) {
      using V = MemberType<T, decltype(member)>;
      const bool seen = (seen_ >> i) & 1;
      const PlainValue& v = values_[i];
      if constexpr (std::is_same_v<V, std::string>) {
        return seen ? v.text : std::string_view();
      } else if constexpr (std::is_same_v<V, bool>) {
        return seen && v.flag;
      } else if constexpr (std::is_same_v<V, int64_t>) {
        return seen ? v.number : int64_t{0};
      } else {
        return AnyJson();
      }
    });
  }

 private:
  struct PlainValue {
    std::string_view text;
    int64_t number = 0;
    bool flag = false;
  };

  PackedRecords& store_;
  std::array<PlainValue, Fields<T>::list.size()> values_{};
  FieldSet seen_ = 0;  // bit i: field i came
};

template <typename T>
PlainProgress PackTarget<T>::readPlain(std::string_view text, size_t from, size_t budget, PackedRecords& store) {
  PlainPacker<T> packer(store);
  return ReadPlainElements<kFieldKeys<T>, kFieldKinds<T>>(text, from, budget, packer);
}

// The fast road: an array read element by element as far as the body has
// arrived, picking up there when more has come. Plain elements are read
// where they lie; from one that is not, a batch of whole elements is cut
// and parsed in place after its first and last bytes were turned into
// brackets (and turned back after), and plain reading goes on after it.
// The records' type is the packer's business.
class BatchRun {
 public:
  enum class Phase { Start, Elements, Closing, Done, Exact };

  BatchRun(PackedRecords& store, Keys keys, ElementPacker& packer) : store_(store), keys_(keys), packer_(packer) {}

  Phase phase() const { return phase_; }

  // `text` is the part of the body to pack, `whole` tells whether it is all
  // of it; kPadding bytes after it may be read. True when elements were
  // packed and more may follow at once.
  bool advance(char* bytes, std::string_view text, bool whole) {
    if (phase_ == Phase::Start) start(text, whole);
    if (phase_ == Phase::Start && whole) phase_ = Phase::Exact;
    if (phase_ == Phase::Elements) {
      store_.source = std::string_view(bytes, text.size());
      const bool more = cutting_ ? cutBatch(bytes, text, whole) : readPlain(text, whole);
      store_.source = {};
      if (more) return true;
    }
    if (phase_ == Phase::Closing && whole) close(text);
    return false;
  }

  // With the whole body there: reads the plain elements that are left in
  // two halves at once, the second on another core into a store of its
  // own, when there are enough of them. The halves meet at a "," found from
  // the middle on, which is an element's end only if reading the first half
  // ends on it; else what the second half read is dropped.
  void readPlainInHalves(char* bytes, std::string_view text, ElementPacker& secondPacker) {
    if (phase_ == Phase::Start) start(text, true);
    if (phase_ != Phase::Elements || cutting_ || text.size() - open_ < kHalvesBytes) return;
    if (!base::SecondCoreAvailable()) return;
    const size_t meet = text.find("},", open_ + (text.size() - open_) / 2);
    if (meet == std::string_view::npos) return;
    const size_t split = meet + 1;
    auto second = std::make_unique<PackedRecords>();
    second->packed.reserve((text.size() - split) / kBodyBytesPerPackedByte);
    second->source = store_.source = std::string_view(bytes, text.size());
    PlainProgress secondGot{PlainProgress::Stop::Other, split, 0};
    PlainProgress firstGot = secondGot;
    const bool both = base::RunBeside([&] { secondGot = secondPacker.readPlain(text, split, text.size(), *second); },
                                      [&] { firstGot = packer_.readPlain(text, open_, split - open_, store_); });
    store_.source = second->source = {};
    if (!both) return;  // one core it is
    const bool met = firstGot.stop == PlainProgress::Stop::Budget && firstGot.next == split;
    if (!met || secondGot.stop != PlainProgress::Stop::End) {
      afterPlain(firstGot, true);
      return;
    }
    careful_ |= firstGot.careful | secondGot.careful;
    store_.rest = std::move(second);
    open_ = secondGot.next;
    phase_ = Phase::Closing;
  }

 private:
  // Finds the opening bracket, and the end of an empty array.
  void start(std::string_view text, bool whole) {
    const size_t at = SkipJsonSpace(text, 0);
    if (at == text.size()) return;
    if (text[at] != '[') {
      phase_ = Phase::Exact;
      return;
    }
    const size_t first = SkipJsonSpace(text, at + 1);
    if (first == text.size()) return;
    if (text[first] != ']') {
      open_ = at;
      phase_ = Phase::Elements;
      store_.packed.reserve(whole ? text.size() / kBodyBytesPerPackedByte : kArrivingPackedRoom);
    } else if (whole) {
      phase_ = SkipJsonSpace(text, first + 1) == text.size() ? Phase::Done : Phase::Exact;
      store_.absent = phase_ != Phase::Done;
    }
  }

  // Reads plain elements from open_ on; true when more may be read at once.
  bool readPlain(std::string_view text, bool whole) {
    return afterPlain(packer_.readPlain(text, open_, kElementBatchBytes, store_), whole);
  }

  // Goes on from where plain reading stopped; true when more may be read
  // at once.
  bool afterPlain(const PlainProgress& got, bool whole) {
    careful_ |= got.careful;
    open_ = got.next;
    switch (got.stop) {
      case PlainProgress::Stop::Budget: return true;
      case PlainProgress::Stop::End: phase_ = Phase::Closing; return false;
      case PlainProgress::Stop::Wait:
        if (!whole) return false;
        break;
      case PlainProgress::Stop::Other: break;
    }
    // The parser takes the next element, in a batch of its own.
    cutting_ = true;
    cutter_ = ElementCutter(open_ + 1);
    return true;
  }

  // Cuts the batch that starts after open_ and parses it; true when more
  // may be read at once.
  bool cutBatch(char* bytes, std::string_view text, bool whole) {
    size_t close = 0;
    const ElementCutter::Outcome cut = cutter_.next(text, whole, open_ + kElementBatchBytes, close);
    if (cut == ElementCutter::Outcome::Wait) {
      if (whole) phase_ = Phase::Exact;
      return false;
    }
    packer_.setTextsMayEscape(cutter_.backslashesBeforeCut());
    const char before = bytes[open_], after = bytes[close];
    bytes[open_] = '[';
    bytes[close] = ']';
    const Road road =
        packBatch(parser_, store_, bytes, open_, close, text.size() + Buffer::kPadding - open_, keys_, packer_);
    bytes[open_] = before;
    bytes[close] = after;
    if (road != Road::Done) {
      phase_ = Phase::Exact;
      return false;
    }
    if (!cutter_.plainTextBeforeCut()) careful_ = kAllFields;
    open_ = close;
    cutting_ = false;
    if (cut != ElementCutter::Outcome::Last) return true;
    phase_ = Phase::Closing;
    return false;
  }

  // After the array's "]" at open_, only white space may follow.
  void close(std::string_view text) {
    if (SkipJsonSpace(text, open_ + 1) != text.size()) {
      phase_ = Phase::Exact;
      return;
    }
    store_.absent = false;
    store_.carefulTexts = careful_;
    phase_ = Phase::Done;
  }

  // What is left of a whole body is read in two halves from this size on.
  static constexpr size_t kHalvesBytes = 512 * 1024;
  // Room for packed fields is set aside before they are packed: fresh
  // memory taken a page at a time costs a fault a page. A list packs into
  // about a tenth of its body, or less; room not filled takes no memory.
  static constexpr size_t kBodyBytesPerPackedByte = 8;
  // For a body still arriving, whose size is not known here.
  static constexpr size_t kArrivingPackedRoom = size_t{32} << 20;

  PackedRecords& store_;
  Keys keys_;
  ElementPacker& packer_;
  od::parser parser_;
  FieldSet careful_ = 0;  // fields of which a text so far held a byte that needs care when shown
  Phase phase_ = Phase::Start;
  size_t open_ = 0;        // the "[" or "," before the next element; the "]" when closing
  bool cutting_ = false;   // the next elements go to the parser
  ElementCutter cutter_;   // finds where the parser's batch ends
};

}  // namespace

template <typename T>
struct ListPacker<T>::State {
  RecordList<T> list;
  PackTarget<T> target;
  PackTarget<T> secondTarget;  // for the second half of what is left at the end
  BatchRun run{list.store(), kFieldKeys<T>, target};
};

template <typename T>
ListPacker<T>::ListPacker() : state_(std::make_unique<State>()) {}

template <typename T>
ListPacker<T>::~ListPacker() = default;

template <typename T>
bool ListPacker<T>::advance(char* bytes, size_t size) {
  // Whatever is parsed must be followed by bytes that stay as they are.
  if (size <= Buffer::kPadding) return false;
  return state_->run.advance(bytes, std::string_view(bytes, size - Buffer::kPadding), false);
}

template <typename T>
Status ListPacker<T>::finish(Buffer body, RecordList<T>& out) {
  State& s = *state_;
  char* const bytes = body.mutableData();
  s.run.readPlainInHalves(bytes, body.view(), s.secondTarget);
  while (s.run.advance(bytes, body.view(), true)) {
  }
  if (s.run.phase() == BatchRun::Phase::Done) {
    s.list.store().body = std::move(body);
    out = std::move(s.list);
    return Ok();
  }
  List<T> records;
  if (Status st = Decode(JsonText(body), records); !st) return st;
  out.assign(records);
  return Ok();
}

namespace {

// Writes `n` 7 bits a byte, low first, from `out` on; returns the end.
char* putVarint(char* out, uint64_t n) {
  while (n >= 0x80) {
    *out++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<char>(n);
  return out;
}

}  // namespace

void FieldExtent::noteWidth(std::string_view text) {
  const base::ColumnText shown = base::ScanColumnText(text);
  widest = std::max<uint64_t>(widest, shown.width);
  separated = separated || shown.separated;
}

bool PackedRecords::putNumber(uint64_t n) {
  char bytes[10] = {};
  return packed.appendZeroFilled(bytes, static_cast<size_t>(putVarint(bytes, n) - bytes));
}

// A text's place is told by its size and one number. A text in the body is
// found by the distance from the end of the text before it in the body (the
// next member's, mostly: a byte), zigzagged for texts that come earlier;
// the lowest bit is 0. A text that is not in the body goes to the end of
// `extra` and is told by the lowest bit set alone.
bool PackedRecords::putAnyText(std::string_view text) {
  if (text.empty()) return putByte(0);
  const auto at = reinterpret_cast<uintptr_t>(text.data());
  const auto begin = reinterpret_cast<uintptr_t>(source.data());
  uint64_t code = 1;
  if (at >= begin && at + text.size() <= begin + source.size()) {
    const uint64_t offset = at - begin;
    const auto distance = static_cast<int64_t>(offset - bodyEnd_);
    code = ((static_cast<uint64_t>(distance) << 1) ^ static_cast<uint64_t>(distance >> 63)) << 1;
    bodyEnd_ = offset + text.size();
  } else if (!extra.append(text.data(), text.size())) {
    return false;
  }
  // Mostly a byte for the size and one for the place.
  if (text.size() < 0x80 && code < 0x80) {
    const char sizeAndPlace[2] = {static_cast<char>(text.size()), static_cast<char>(code)};
    return packed.appendZeroFilled(sizeAndPlace, 2);
  }
  char bytes[20] = {};
  return packed.appendZeroFilled(bytes, static_cast<size_t>(putVarint(putVarint(bytes, text.size()), code) - bytes));
}


template <typename T>
void RecordList<T>::forEach(const std::function<void(const T&)>& visit) const {
  T rec{};
  forEachElement([&](PackedReader& reader) {
    unpack(reader, rec);
    visit(rec);
  });
}

template <typename T>
List<T> RecordList<T>::records() const {
  if (store_.absent) return std::nullopt;
  std::vector<T> out;
  out.reserve(size());
  forEach([&](const T& rec) { out.push_back(rec); });
  return out;
}

template <typename T>
void RecordList<T>::assign(const List<T>& list) {
  store_ = PackedRecords{};
  store_.absent = !list.has_value();
  if (list) {
    for (const T& rec : *list) packRecord(store_, rec);
  }
}

template <typename T>
Status DecodeList(Buffer body, RecordList<T>& out) {
  return ListPacker<T>().finish(std::move(body), out);
}

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<List<T>> : std::true_type {};

template <typename T>
Status Decode(const JsonText& body, T& out) {
  if constexpr (IsList<T>::value) {
    return decodeList(body, out);
  } else {
    return decodeRecord(body, out);
  }
}

#define ORVANE_RECORD(T) template Status Decode<T>(const JsonText&, T&);
#define ORVANE_LIST_RECORD(T)                                             \
  ORVANE_RECORD(T)                                                        \
  template Status Decode<List<T>>(const JsonText&, List<T>&);             \
  template class RecordList<T>;                                           \
  template class ListPacker<T>;                                           \
  template Status DecodeList<T>(Buffer, RecordList<T>&);

ORVANE_LIST_RECORD(Org)
ORVANE_LIST_RECORD(Site)
ORVANE_LIST_RECORD(Router)
ORVANE_LIST_RECORD(Policy)
ORVANE_LIST_RECORD(DriftRecord)
ORVANE_LIST_RECORD(Job)
ORVANE_LIST_RECORD(Network)
ORVANE_LIST_RECORD(PeeringRequest)
ORVANE_LIST_RECORD(Session)
ORVANE_RECORD(Artifact)
ORVANE_RECORD(ArtifactWithConfig)
ORVANE_RECORD(TokenResponse)
ORVANE_RECORD(ErrorResponse)
ORVANE_RECORD(EnrollResponse)
ORVANE_RECORD(DeviceCodeResponse)
ORVANE_RECORD(DevicePollResponse)

#undef ORVANE_LIST_RECORD
#undef ORVANE_RECORD

}  // namespace orvane::api
