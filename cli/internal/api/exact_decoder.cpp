// The exact decoder: the walk of exact_decoder.h over the whole document,
// for records and for lists of them, and the fixes made to a body before
// it is parsed (invalid UTF-8, escaped lone surrogates).
#include "cli/internal/api/exact_decoder.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "cli/internal/api/element_cuts.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/json/tree.h"

namespace orvane::api::decoding {
namespace {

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

}  // namespace

// ---------------------------------------------------------------------------
// The walk that exact_decoder.h declares

Status expectNull(od::value& v) {
  bool isNull = false;
  if (auto err = v.is_null().get(isNull)) return syntaxError(err);
  if (!isNull) return syntaxError("invalid literal");
  return Ok();
}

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

Status expectEnd(od::document& doc) {
  const char* where = nullptr;
  auto err = doc.current_location().get(where);
  if (err == simdjson::OUT_OF_BOUNDS) return Ok();
  if (err) return syntaxError(err);
  return syntaxError("unexpected data after top-level value");
}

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

}  // namespace orvane::api::decoding
