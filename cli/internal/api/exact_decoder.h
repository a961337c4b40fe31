// The exact decoder: one generic walk over a JSON document with simdjson's
// On-Demand API, driven by the field tables of fields.h, that fills a
// record or a list of records with Decode's rules and error texts. The list
// path (field_packer.h, batch_runner.h) walks the objects of the elements
// it parses with the same code.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/internal/api/fields.h"
#include "cli/internal/api/records.h"
#include "cli/internal/base/result.h"

namespace orvane::api {
// Named rather than anonymous: the walk is shared by the files of the
// decoder and the list path.
namespace decoding {

namespace od = simdjson::ondemand;

using base::Error;
using base::Ok;
using base::Status;

// Where a member's value goes, for error messages: "Network.asn".
struct FieldRef {
  std::string_view record;
  std::string_view key;
};

// A value whose first byte announced null must be exactly the literal.
Status expectNull(od::value& v);

// Checks that nothing but white space follows the root value.
Status expectEnd(od::document& doc);

// The readers of field values leave `out` empty for JSON null, which
// leaves a text, bool or integer field as it is. A text written without
// escapes is read where it lies; `mayEscape` false tells that no backslash
// is anywhere near.
Status readField(od::value& v, FieldRef where, std::optional<std::string_view>& out, bool mayEscape);
Status readField(od::value& v, FieldRef where, std::optional<bool>& out);
Status readField(od::value& v, FieldRef where, std::optional<int64_t>& out);
// JSON null makes a free-form field absent: `out` always holds a value.
Status readField(od::value& v, FieldRef where, std::optional<AnyJson>& out);

// What a reader gives for a member type: texts are read as views.
template <typename V>
using ReadAs = std::conditional_t<std::is_same_v<V, std::string>, std::string_view, V>;

template <typename T, typename M>
using MemberType = std::remove_cvref_t<decltype(std::declval<T&>().*std::declval<M>())>;

// The JSON keys of a record's fields, in field order.
using Keys = std::span<const std::string_view>;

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
Status decodeObject(od::object& obj, Keys keys, MemberSink& sink);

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

// Decodes a body that holds one object of the record type `recordName`.
Status decodeObjectBody(const JsonText& body, std::string_view recordName, Keys keys, MemberSink& sink);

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

// Decodes a body that holds a list of objects of the record type
// `recordName`; `absent` tells a body of null.
Status decodeListBody(const JsonText& body, std::string_view recordName, Keys keys, ElementSink& sink,
                      bool& absent);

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

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<List<T>> : std::true_type {};

}  // namespace decoding

template <typename T>
base::Status Decode(const JsonText& body, T& out) {
  if constexpr (decoding::IsList<T>::value) {
    return decoding::decodeList(body, out);
  } else {
    return decoding::decodeRecord(body, out);
  }
}

}  // namespace orvane::api
