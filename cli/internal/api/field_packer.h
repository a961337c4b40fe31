// Packing a list's elements into the packed store: an element's values as
// the exact decoder's walk or the reader of plain elements found them, or a
// whole record, become its packed fields in field order, and the extents of
// the fields are noted as they go. Unpacking turns packed fields back into
// a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/internal/api/exact_decoder.h"
#include "cli/internal/api/fields.h"
#include "cli/internal/api/packed_store.h"
#include "cli/internal/api/plain_elements.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/base/words.h"

namespace orvane::api {
namespace decoding {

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


// Writes field I of an element at `out`, its member known at compile
// time; returns the end, or nullptr (see PackedRecords::putText).
template <typename T, size_t I, typename ValueOf>
[[gnu::always_inline]] inline char* packField(PackedRecords& store, char* out, FieldExtent& extent,
                                              ValueOf& valueOf) {
  constexpr auto member = std::get<static_cast<size_t>(KindOf<T>(I))>(Fields<T>::list[I].member);
  using V = MemberType<T, decltype(member)>;
  const auto& value = valueOf(I, member);
  if constexpr (std::is_same_v<V, std::string>) {
    extent.noteText(std::string_view(value).size());
    return store.putText(out, value);
  } else if constexpr (std::is_same_v<V, bool>) {
    extent.noteFlag(value);
    return PackedRecords::putByte(out, value ? 1 : 0);
  } else if constexpr (std::is_same_v<V, int64_t>) {
    extent.noteInteger(value);
    return PackedRecords::putInteger(out, value);
  } else {
    return store.putAny(out, value);
  }
}

// Notes the width of field I's text, when it is a text field of `noted`:
// measured when it is one of `shown`, else as long as it is.
template <typename T, size_t I, typename ValueOf>
[[gnu::always_inline]] inline void noteWidth(FieldExtent& extent, FieldSet noted, FieldSet shown,
                                             ValueOf& valueOf) {
  constexpr auto member = std::get<static_cast<size_t>(KindOf<T>(I))>(Fields<T>::list[I].member);
  if constexpr (std::is_same_v<MemberType<T, decltype(member)>, std::string>) {
    if (!((noted >> I) & 1)) return;
    const std::string_view text = valueOf(I, member);
    if ((shown >> I) & 1) {
      extent.noteWidth(text);
    } else {
      extent.notePrintableWidth(text.size());
    }
  }
}

// Appends one element's fields in field order, as one straight run of code.
// Only the texts of the fields `shown` of this element may be other than
// printable ASCII: their widths are noted apart, and from then on those of
// every text of these fields (PackedRecords::shownTexts), the printable
// ones by their size.
template <typename T, typename ValueOf>
[[gnu::always_inline]] inline bool packFields(PackedRecords& store, FieldSet shown, ValueOf&& valueOf) {
  constexpr size_t kCount = Fields<T>::list.size();
  if (store.extents.size() != kCount) store.extents.resize(kCount);
  FieldExtent* const extents = store.extents.data();
  const FieldSet noted = store.shownTexts | shown;
  if (noted != store.shownTexts) {
    for (size_t i = 0; i < kCount; ++i) {
      if ((noted >> i) & 1) extents[i].startWidths();
    }
    store.shownTexts = noted;
  }
  // Written here first and then appended at once: stores into the packed
  // buffer would make the compiler read the store's places afresh after
  // each field.
  char bytes[kCount * PackedRecords::kMostFieldBytes + Buffer::kPadding] = {};
  char* end = bytes;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((end = packField<T, I>(store, end, extents[I], valueOf)) && ...);
  }(std::make_index_sequence<kCount>());
  if (!store.putElement(bytes, end)) return false;
  if (noted != 0) {
    [&]<size_t... I>(std::index_sequence<I...>) { (noteWidth<T, I>(extents[I], noted, shown, valueOf), ...); }
    (std::make_index_sequence<kCount>());
  }
  store.endElement();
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
  return packAnyFields<T>(store, [&](size_t i, auto member) __attribute__((always_inline)) -> const auto& {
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
    // Inline, as the call for each field costs more than its body.
    return packFields<T>(store_, careful, [&](size_t i, auto member) __attribute__((always_inline)) {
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

}  // namespace decoding

template <typename T>
void RecordList<T>::forEach(const std::function<void(const T&)>& visit) const {
  T rec{};
  forEachElement([&](PackedReader& reader) {
    decoding::unpack(reader, rec);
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
    for (const T& rec : *list) decoding::packRecord(store_, rec);
  }
}

}  // namespace orvane::api
