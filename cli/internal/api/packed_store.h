// The packed form of a list's elements: how their field values are
// written into one buffer and read back in order. Texts are kept as places
// in the body, each mostly a byte from the end of the text before it, or in
// a side buffer when they had escapes. The store also notes what each
// field's values came to over all elements (FieldExtent).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/api/fields.h"
#include "cli/internal/api/records.h"
#include "cli/internal/base/buffer.h"

namespace orvane::api {

// What the values of one field came to over a list's elements: enough to
// tell how wide a table's column of them is without reading them again.
struct FieldExtent {
  uint64_t longest = 0;     // the size of the longest text
  bool emptyText = false;   // some text was empty
  bool someTrue = false;    // some flag was true
  bool someFalse = false;   // some flag was false
  bool someInteger = false; // some integer was seen: least and most hold
  int64_t least = 0;
  int64_t most = 0;
  // Of the texts whose widths were noted (noteWidth): the widest in code
  // points, and whether one held a tab or a line break. Before that every
  // text was printable ASCII, as wide as it is long.
  bool widthsNoted = false;
  uint64_t widest = 0;
  bool separated = false;

  // Called for every field of every element while packing: kept inline.
  [[gnu::always_inline]] void noteText(uint64_t size) {
    longest = std::max(longest, size);
    emptyText |= size == 0;
  }
  // From the first text on that may be other than printable ASCII, every
  // text is noted by noteText and then by noteWidth.
  void startWidths() {
    if (widthsNoted) return;
    widthsNoted = true;
    widest = longest;
  }
  void noteWidth(std::string_view text);
  // noteWidth for a text known to be printable ASCII, a byte a column.
  [[gnu::always_inline]] void notePrintableWidth(uint64_t size) { widest = std::max(widest, size); }
  // The widest text in code points.
  uint64_t width() const { return widthsNoted ? widest : longest; }
  [[gnu::always_inline]] void noteFlag(bool flag) {
    someTrue = someTrue || flag;
    someFalse = someFalse || !flag;
  }
  void noteInteger(int64_t n) {
    least = someInteger ? std::min(least, n) : n;
    most = someInteger ? std::max(most, n) : n;
    someInteger = true;
  }
  // Alike whether or not widths were noted.
  bool operator==(const FieldExtent& other) const {
    return longest == other.longest && emptyText == other.emptyText && someTrue == other.someTrue &&
           someFalse == other.someFalse && someInteger == other.someInteger && least == other.least &&
           most == other.most && width() == other.width() && separated == other.separated;
  }

  void merge(const FieldExtent& other) {
    if (widthsNoted || other.widthsNoted) {
      widest = std::max(width(), other.width());
      widthsNoted = true;
    }
    longest = std::max(longest, other.longest);
    emptyText = emptyText || other.emptyText;
    someTrue = someTrue || other.someTrue;
    someFalse = someFalse || other.someFalse;
    separated = separated || other.separated;
    if (other.someInteger) {
      noteInteger(other.least);
      noteInteger(other.most);
    }
  }
};

// Where an element's packed fields start, noted now and then while packing,
// so that a store can be read from the middle on (PackedReader).
struct PackedMark {
  size_t element = 0;   // elements of the store before it
  size_t packed = 0;    // bytes of `packed` before it
  uint64_t bodyEnd = 0; // where the last text from the body before it ends
  size_t extra = 0;     // bytes of `extra` before it
};

// The untyped store behind RecordList.
class PackedRecords {
 public:
  PackedRecords() = default;
  PackedRecords(PackedRecords&&) noexcept = default;
  PackedRecords& operator=(PackedRecords&&) noexcept = default;

  bool absent = true;  // JSON null or no body, as opposed to an empty list
  size_t count = 0;
  Buffer body;         // the response; packed texts point into it
  Buffer packed;       // the fields of each element, one element after another
  Buffer extra;        // texts that are not found as such in the body
  std::vector<AnyJson> values;  // free-form values, by index
  std::vector<FieldExtent> extents;  // a field each, once an element was packed
  // The fields (bit i for field i) whose texts may need care: all but these
  // hold printable ASCII (0x20 to 0x7E) without the quote, backslash, "<",
  // ">" and "&", which shows as it is, a byte a column, and goes into JSON
  // as it is. All fields when not known.
  uint64_t carefulTexts = ~uint64_t{0};
  // The fields whose texts' widths are noted as they are packed (see
  // FieldExtent::startWidths).
  uint64_t shownTexts = 0;
  bool printableTexts() const { return carefulTexts == 0; }
  // While packing: the body's bytes where they lie now (a body that is
  // still arriving may move between batches; places are kept as offsets).
  std::string_view source;
  // The elements after these, when they were packed apart (on another
  // core); their texts are in this store's body too.
  std::unique_ptr<PackedRecords> rest;
  // A mark at every kMarkElements-th element from the first on (not at 0).
  std::vector<PackedMark> marks;
  static constexpr size_t kMarkElements = 512;

  // Called after each element is packed: kept inline and small, so that
  // the packing of an element stays one inlined run.
  [[gnu::always_inline]] void endElement() {
    ++count;
    if (count % kMarkElements == 0) [[unlikely]] noteMark();
  }

  // Writing of packed fields, which PackedReader reads back in order: an
  // element's fields are written at `out`, a place of the caller's that
  // holds kMostFieldBytes a field, and go into `packed` at once
  // (putElement). Each put returns the end of what it wrote, or nullptr
  // when the memory could not be had.
  static constexpr size_t kMostFieldBytes = 20;  // a text's size and place, 10 bytes each at most
  [[gnu::always_inline]] static char* putByte(char* out, uint8_t b) {
    *out = static_cast<char>(b);
    return out + 1;
  }
  static char* putNumber(char* out, uint64_t n);  // 7 bits a byte, low first
  [[gnu::always_inline]] static char* putInteger(char* out, int64_t n) {
    std::memcpy(out, &n, sizeof n);
    return out + sizeof n;
  }
  // The index of a free-form value in `values`, from 1 on; 0 for none.
  char* putAny(char* out, const AnyJson& any) {
    if (!any) return putNumber(out, 0);
    values.push_back(any);
    return putNumber(out, values.size());
  }
  // Mostly a byte for the size and one for the place, written inline.
  // Distances below this, times 4, fit two bytes of 7 bits.
  static constexpr uint64_t kTwoBytePlaces = uint64_t{1} << 12;
  [[gnu::always_inline]] char* putText(char* out, std::string_view text) {
    const auto at = reinterpret_cast<uintptr_t>(text.data());
    const auto begin = reinterpret_cast<uintptr_t>(source.data());
    const uint64_t offset = at - begin;
    if (!text.empty() && text.size() < 0x80 && at >= begin && offset + text.size() <= source.size() &&
        offset - bodyEnd_ < kTwoBytePlaces) {
      // Texts a short way after the last one: the distance, zigzagged and
      // shifted, fits a byte, or two past a member between them (a flag);
      // as a number of 7 bits a byte, as PackedReader reads it.
      const uint64_t code = (offset - bodyEnd_) << 2;
      const bool oneByte = code < 0x80;
      out[0] = static_cast<char>(text.size());
      out[1] = static_cast<char>(oneByte ? code : (code & 0x7F) | 0x80);
      out[2] = static_cast<char>(code >> 7);
      bodyEnd_ = offset + text.size();
      return out + (oneByte ? 2 : 3);
    }
    return putAnyText(out, text);
  }
  // Appends an element's fields, written from `bytes` to `end`; the
  // Buffer::kPadding bytes from `end` on are zeros and may be copied.
  [[gnu::always_inline]] bool putElement(const char* bytes, const char* end) {
    return end != nullptr && packed.appendPadded(bytes, static_cast<size_t>(end - bytes));
  }

 private:
  char* putAnyText(char* out, std::string_view text);
  [[gnu::cold, gnu::noinline]] void noteMark();

  uint64_t bodyEnd_ = 0;  // where the last text put from the body ends
};

// Reads the packed fields of the elements one after another.
class PackedReader {
 public:
  // `body` is the body of the store that `store` is a part of.
  PackedReader(const PackedRecords& store, const Buffer& body)
      : store_(&store), at_(store.packed.data()), body_(body.data()), extra_(store.extra.data()) {}
  // Standing at the element that `mark` of `store` notes.
  PackedReader(const PackedRecords& store, const Buffer& body, const PackedMark& mark)
      : store_(&store),
        at_(store.packed.data() + mark.packed),
        body_(body.data() + mark.bodyEnd),
        extra_(store.extra.data() + mark.extra) {}

  [[gnu::always_inline]] uint64_t number() {
    // Sizes and places mostly fit one byte.
    if (!(static_cast<uint8_t>(*at_) & 0x80)) return static_cast<uint8_t>(*at_++);
    return longNumber();
  }
  // number() for a text's place, which takes two bytes past a member
  // between texts.
  [[gnu::always_inline]] uint64_t place() {
    const auto first = static_cast<uint8_t>(at_[0]);
    const auto second = static_cast<uint8_t>(at_[1]);
    if (!(first & 0x80)) {
      ++at_;
      return first;
    }
    if (!(second & 0x80)) {
      at_ += 2;
      return (first & 0x7Fu) | (uint64_t{second} << 7);
    }
    return longNumber();
  }
  // Texts are found as PackedRecords::putText tells.
  [[gnu::always_inline]] std::string_view text() {
    const uint64_t size = number();
    if (size == 0) return {};
    const uint64_t code = place();
    const char* from = nullptr;
    if (code & 1) {
      from = extra_;
      extra_ += size;
    } else {
      body_ += static_cast<int64_t>(code >> 2) ^ -static_cast<int64_t>((code >> 1) & 1);
      from = body_;
      body_ += size;
    }
    return {from, size};
  }
  bool flag() { return *at_++ != 0; }
  int64_t integer() {
    int64_t n = 0;
    std::memcpy(&n, at_, sizeof n);
    at_ += sizeof n;
    return n;
  }
  const AnyJson& any() {
    static const AnyJson kNone;
    const uint64_t index = number();
    return index == 0 ? kNone : store_->values[index - 1];
  }

 private:
  [[gnu::noinline]] uint64_t longNumber() {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<uint8_t>(*at_++);
      n |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return n;
    }
  }

  const PackedRecords* store_;
  const char* at_;
  const char* body_;   // the end of the last text read from the body
  const char* extra_;  // the end of the last text read from `extra`
};

// One field of a packed element where it lies: a text points into the
// store, a free-form value is the store's. The member that the field's
// type does not use is left as it is.
struct PackedValue {
  std::string_view text;
  int64_t integer = 0;
  bool flag = false;
  const AnyJson* any = nullptr;
};

// An element's fields in the order of Fields<T>::list.
template <typename T>
using PackedValues = std::array<PackedValue, Fields<T>::list.size()>;

// Inline, so that the reader's places stay in registers across an element.
template <FieldKind kind>
[[gnu::always_inline]] inline void readValue(PackedReader& reader, PackedValue& v, bool wanted) {
  if constexpr (kind == FieldKind::Text) {
    // A text that is not wanted is still read: the next text's place
    // follows from it.
    const std::string_view text = reader.text();
    if (wanted) v.text = text;
  } else if constexpr (kind == FieldKind::Flag) {
    v.flag = reader.flag();
  } else if constexpr (kind == FieldKind::Integer) {
    v.integer = reader.integer();
  } else {
    v.any = &reader.any();
  }
}

// Fields wanted from each element: bit i stands for Fields<T>::list[i].
using FieldSet = uint64_t;
inline constexpr FieldSet kAllFields = ~FieldSet{0};

// Reads the next element's fields into `values`; the texts of fields not in
// `wanted` are left as they were.
template <typename T>
void ReadPacked(PackedReader& reader, PackedValues<T>& values, FieldSet wanted = kAllFields) {
  static_assert(Fields<T>::list.size() <= 64);
  // A copy that nothing else points to, so that the writes to `values`
  // leave its places in registers.
  PackedReader local = reader;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (readValue<KindOf<T>(I)>(local, values[I], (wanted >> I) & 1), ...);
  }(std::make_index_sequence<Fields<T>::list.size()>());
  reader = local;
}

}  // namespace orvane::api
