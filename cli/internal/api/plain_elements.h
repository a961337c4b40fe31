// The common case of a list body, read without the general parser and
// without cutting it first: flat objects (or nulls) whose members all have
// known keys, written exactly, and values that are strings of printable
// ASCII without escapes, true, false, null or small integers. An element
// of any other kind is left to the general parser.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "cli/internal/api/element_cuts.h"
#include "cli/internal/api/record_list.h"
#include "cli/internal/base/byte_blocks.h"

namespace orvane::api {

// ReadPlainElements gives the values of one element after another to a
// sink, which has these members:
//   void startElement();  a new element: the values of the last are forgotten
//   void text(size_t field, std::string_view value);
//   void flag(size_t field, bool value);
//   void integer(size_t field, int64_t value);
//   void noValue(size_t field);  a free-form field that is null: absent
//   bool endElement();  the element is whole and followed by a "," or the
//                       "]"; false when it could not be kept
// It is a template parameter, so that the reading and the keeping of values
// make one loop.

// How far ReadPlainElements got.
struct PlainProgress {
  enum class Stop {
    Wait,    // the next element, or what follows it, has not arrived yet
    Budget,  // enough was read for one call; more may follow at once
    End,     // the array's "]" follows the last element read
    Other,   // the next element is not of the common case, or was not kept
  };
  Stop stop;
  // The "[" or "," before the first element not read; the "]" at End.
  size_t next;
  // Whether a text or key read held "<", ">" or "&".
  bool markup;
};

// Integers of up to this many digits cannot overflow int64; longer ones go
// to the general parser, which tells which are too large.
inline constexpr ptrdiff_t kPlainSafeDigits = 18;

inline bool isPlainDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes among the 16 at `p` that stop a plain string's scan, a bit
// each: its quote, a byte it must not hold (a backslash, a byte outside
// printable ASCII) and markup to note.
[[gnu::always_inline]] inline unsigned plainScanStops(const char* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ends = _mm_or_si128(base::BytesEqual(bytes, '"'), base::BytesEqual(bytes, '\\'));
  const __m128i others = _mm_or_si128(base::UnprintableBytes(bytes), base::MarkupBytes(bytes));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ends, others)));
#else
  unsigned bits = 0;
  for (int i = 0; i < 16; ++i) {
    if (p[i] == '"' || p[i] == '\\' || !base::IsPrintableAsciiByte(p[i]) || base::IsMarkupByte(p[i])) bits |= 1u << i;
  }
  return bits;
#endif
}

// The reader behind ReadPlainElements.
template <typename Sink>
class PlainReader {
 public:
  PlainReader(std::string_view text, std::span<const std::string_view> keys, std::span<const FieldKind> kinds,
              Sink& sink)
      : begin_(text.data()), end_(text.data() + text.size()), keys_(keys), kinds_(kinds), sink_(sink) {
#if defined(__SSE2__)
    for (size_t i = 0; i < keys.size() && i < kMaxPatterns; ++i) patterns_[i] = KeyPattern::of(keys[i]);
#endif
  }

  PlainProgress run(size_t from, size_t budget) {
    using Stop = PlainProgress::Stop;
    for (size_t next = from;;) {
      at_ = begin_ + next + 1;
      short_ = false;
      if (!element()) return {short_ ? Stop::Wait : Stop::Other, next, markup_};
      if (!sink_.endElement()) return {Stop::Other, next, markup_};
      next = static_cast<size_t>(at_ - begin_);
      if (*at_ == ']') return {Stop::End, next, markup_};
      if (next - from >= budget) return {Stop::Budget, next, markup_};
    }
  }

 private:
  // The text ended before what is being read did: more may come.
  bool ranOut() {
    short_ = true;
    return false;
  }

  void skipSpace() {
    while (at_ < end_ && IsJsonSpace(*at_)) ++at_;
  }

  // Passes `c`, mostly right there, else after white space; false when
  // something else comes first.
  bool pass(char c) {
    if (at_ < end_ && *at_ == c) {
      ++at_;
      return true;
    }
    skipSpace();
    if (at_ == end_) return ranOut();
    if (*at_ != c) return false;
    ++at_;
    return true;
  }

  bool literal(std::string_view word) {
    const size_t have = std::min(static_cast<size_t>(end_ - at_), word.size());
    if (std::memcmp(at_, word.data(), have) != 0) return false;
    if (have < word.size()) return ranOut();
    at_ += word.size();
    return true;
  }

  // A string's text, which must be plain: the scan goes 16 bytes at a
  // time, on past the end of the text, to the quote that ends it.
  bool string(std::string_view& out) {
    if (at_ == end_) return ranOut();
    if (*at_ != '"') return false;
    const char* const from = at_ + 1;
    for (const char* p = from; p < end_; p += 16) {
      for (unsigned stops = plainScanStops(p); stops != 0; stops &= stops - 1) {
        const char* found = p + __builtin_ctz(stops);
        if (found >= end_) return ranOut();
        if (*found == '"') {
          out = std::string_view(from, static_cast<size_t>(found - from));
          at_ = found + 1;
          return true;
        }
        if (!base::IsMarkupByte(*found)) return false;
        markup_ = true;
      }
    }
    return ranOut();
  }

  // An integer without zeros in front, fraction or exponent.
  bool integer(int64_t& out) {
    const char* p = at_;
    const bool negative = p < end_ && *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    int64_t n = 0;
    while (p < end_ && isPlainDigit(*p) && p - digits < kPlainSafeDigits) n = n * 10 + (*p++ - '0');
    if (p == end_) return ranOut();
    if (p == digits || (*digits == '0' && p - digits > 1)) return false;
    if (isPlainDigit(*p) || *p == '.' || *p == 'e' || *p == 'E') return false;
    if (negative && n == 0) return false;  // "-0": left to the general parser
    out = negative ? -n : n;
    at_ = p;
    return true;
  }

  // The field for a key written exactly; the search starts at `next`, as
  // members mostly come in field order.
  size_t field(std::string_view key, size_t next) const {
    for (size_t n = 0; n < keys_.size(); ++n) {
      const size_t i = next + n < keys_.size() ? next + n : next + n - keys_.size();
      if (keys_[i] == key) return i;
    }
    return keys_.size();
  }

#if defined(__SSE2__)
  // A key and the colon after it, `"key":`, as 16 bytes to compare at once.
  struct KeyPattern {
    __m128i bytes;
    unsigned mask = 0;  // the bytes of the pattern, a bit each; 0: too long
    size_t size = 0;

    static KeyPattern of(std::string_view key) {
      KeyPattern p{};
      char bytes[16] = {};
      if (key.size() + 3 > sizeof bytes) return p;
      bytes[0] = '"';
      std::memcpy(bytes + 1, key.data(), key.size());
      bytes[key.size() + 1] = '"';
      bytes[key.size() + 2] = ':';
      p.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      p.size = key.size() + 3;
      p.mask = (1u << p.size) - 1;
      return p;
    }
  };
  static constexpr size_t kMaxPatterns = 64;
#endif

  // Whether the key of field `index` and a colon are at at_, with nothing
  // between them, which it then passes.
  bool keyAndColon(size_t index) {
#if defined(__SSE2__)
    if (index >= keys_.size() || index >= kMaxPatterns) return false;
    const KeyPattern& p = patterns_[index];
    // The 16 bytes after the text are there to be read.
    if (p.mask == 0 || static_cast<size_t>(end_ - at_) < p.size) return false;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_));
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, p.bytes))) & p.mask) != p.mask) return false;
    at_ += p.size;
    return true;
#else
    (void)index;
    return false;
#endif
  }

  // Whether the string at at_ is the key of field `index`, which it then
  // passes.
  bool isKey(size_t index) {
    if (index >= keys_.size() || at_ == end_ || *at_ != '"') return false;
    const std::string_view key = keys_[index];
    const char* name = at_ + 1;
    // A quote right after the name ends it, with no backslash before it.
    if (static_cast<size_t>(end_ - name) <= key.size() || name[key.size()] != '"' ||
        std::memcmp(name, key.data(), key.size()) != 0) {
      return false;
    }
    at_ = name + key.size() + 1;
    return true;
  }

  bool value(size_t index) {
    if (at_ == end_) return ranOut();
    if (*at_ == 'n') {
      if (!literal("null")) return false;
      if (kinds_[index] == FieldKind::Any) sink_.noValue(index);
      return true;
    }
    switch (kinds_[index]) {
      case FieldKind::Text: {
        std::string_view text;
        if (!string(text)) return false;
        sink_.text(index, text);
        return true;
      }
      case FieldKind::Flag: {
        const bool yes = *at_ == 't';
        if (!literal(yes ? "true" : "false")) return false;
        sink_.flag(index, yes);
        return true;
      }
      case FieldKind::Integer: {
        int64_t n = 0;
        if (!integer(n)) return false;
        sink_.integer(index, n);
        return true;
      }
      case FieldKind::Any: return false;
    }
    return false;
  }

  bool member(size_t& next) {
    size_t index = next;
    // Mostly the next field's key and its colon are right there.
    if (!keyAndColon(index)) {
      if (!isKey(index)) {
        std::string_view key;
        if (!string(key)) return false;
        index = field(key, next);
        if (index == keys_.size()) return false;
      }
      if (!pass(':')) return false;
    }
    if (at_ < end_ && IsJsonSpace(*at_)) skipSpace();
    if (!value(index)) return false;
    next = index + 1;
    return true;
  }

  bool object() {
    ++at_;  // the "{"
    skipSpace();
    if (at_ == end_) return ranOut();
    if (*at_ == '}') {
      ++at_;
      return true;
    }
    for (size_t next = 0;;) {
      if (!member(next)) return false;
      if (pass(',')) {
        if (at_ < end_ && IsJsonSpace(*at_)) skipSpace();
        continue;
      }
      return !short_ && pass('}');
    }
  }

  // Reads one element into the sink and stops at the "," or "]" after it.
  bool element() {
    skipSpace();
    if (at_ == end_) return ranOut();
    sink_.startElement();
    if (*at_ == '{') {
      if (!object()) return false;
    } else if (!literal("null")) {
      return false;
    }
    skipSpace();
    if (at_ == end_) return ranOut();
    return *at_ == ',' || *at_ == ']';
  }

  const char* const begin_;
  const char* const end_;
  const char* at_ = nullptr;
  std::span<const std::string_view> keys_;
  std::span<const FieldKind> kinds_;
  Sink& sink_;
#if defined(__SSE2__)
  std::array<KeyPattern, kMaxPatterns> patterns_;
#endif
  bool short_ = false;   // the element being read ran past the end
  bool markup_ = false;  // see PlainProgress
};

// Reads the elements of the array in `text` (the part of the body that has
// arrived) into `sink`, one after another from the one after the "[" or ","
// at `from`, until about `budget` bytes are read. `keys` and `kinds` are the
// record's fields in order; texts are views into `text`. The 16 bytes after
// `text` must be readable.
template <typename Sink>
PlainProgress ReadPlainElements(std::string_view text, size_t from, size_t budget,
                                std::span<const std::string_view> keys, std::span<const FieldKind> kinds,
                                Sink& sink) {
  return PlainReader<Sink>(text, keys, kinds, sink).run(from, budget);
}

}  // namespace orvane::api
