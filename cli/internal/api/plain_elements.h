// The common case of a list body, read without the general parser and
// without cutting it first: objects (or nulls) whose members of known keys
// have values that are strings, true, false, null or small integers, and
// whose other members hold any value that is not nested too deeply. Strings
// may hold escapes, which are decoded, and any UTF-8 text. An element of any
// other kind, or one that is not well formed, is left to the general parser.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "cli/internal/api/element_cuts.h"
#include "cli/internal/api/fields.h"
#include "cli/internal/base/byte_classes.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"

namespace orvane::api {

// ReadPlainElements gives the values of one element after another to a
// sink, which has these members:
//   void startElement();  a new element: the values of the last are forgotten
//   void text(size_t field, std::string_view value);
//   void flag(size_t field, bool value);
//   void integer(size_t field, int64_t value);
//   void noValue(size_t field);  a free-form field that is null: absent
//   bool endElement(uint64_t careful);  the element is whole and followed by
//                       a "," or the "]"; false when it could not be kept.
//                       Only the texts of the fields `careful` (bit i for
//                       field i) of this element may be other than
//                       printable ASCII without markup (see PlainProgress).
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
  // The fields (bit i for field i) of which a text read held something
  // that needs care when shown or written as JSON: "<", ">", "&", an
  // escape, or a byte outside printable ASCII.
  uint64_t careful;
};

// Integers of up to this many digits cannot overflow int64; longer ones go
// to the general parser, which tells which are too large.
inline constexpr ptrdiff_t kPlainSafeDigits = 18;

inline bool isPlainDigit(char c) { return c >= '0' && c <= '9'; }

// The blocks that plain strings are scanned in, a mask bit a byte.
inline constexpr size_t kPlainStopBlockBytes = base::kMaskBlockBytes;

// The most bytes of texts with escapes that one element may hold once
// decoded; an element with more is left to the general parser.
inline constexpr size_t kPlainUnescapedBytes = 4096;

// Containers in members of unknown keys are passed over down to this depth;
// deeper ones are left to the general parser.
inline constexpr int kPlainSkipDepth = 32;

// The reader behind ReadPlainElements; `Keys` and `Kinds` are arrays of
// the record's keys and field kinds.
template <typename Sink, const auto& Keys, const auto& Kinds>
class PlainReader {
 public:
  PlainReader(std::string_view text, Sink& sink)
      : begin_(text.data()), end_(text.data() + text.size()), sink_(sink) {
    unescaped_.reserve(kPlainUnescapedBytes);
  }

  PlainProgress run(size_t from, size_t budget) {
    using Stop = PlainProgress::Stop;
    for (size_t next = from;;) {
      at_ = begin_ + next + 1;
      short_ = false;
      elementCareful_ = 0;
      if (!element()) return {short_ ? Stop::Wait : Stop::Other, next, careful_ | elementCareful_};
      careful_ |= elementCareful_;
      if (!sink_.endElement(elementCareful_)) return {Stop::Other, next, careful_};
      next = static_cast<size_t>(at_ - begin_);
      if (*at_ == ']') return {Stop::End, next, careful_};
      if (next - from >= budget) return {Stop::Budget, next, careful_};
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

  // Passes `word` ("true", "false" or "null"), compared as one machine word
  // where the 8 bytes from at_ on have arrived (nothing past end_ is read:
  // it may still be being written).
  template <size_t N>
  [[gnu::always_inline]] bool literal(const char (&word)[N]) {
    constexpr size_t kSize = N - 1;
    static_assert(kSize > 0 && kSize < sizeof(uint64_t));
    if (static_cast<size_t>(end_ - at_) < sizeof(uint64_t)) return literalNearTheEnd(word);
    uint64_t have = 0;
    uint64_t want = 0;
    std::memcpy(&have, at_, sizeof have);
    std::memcpy(&want, word, kSize);
    if ((have & ((uint64_t{1} << (8 * kSize)) - 1)) != want) return false;
    at_ += kSize;
    return true;
  }

  // literal() within 8 bytes of the end of what has arrived, where the text
  // may also end before the word would.
  bool literalNearTheEnd(std::string_view word) {
    const size_t have = std::min(static_cast<size_t>(end_ - at_), word.size());
    if (std::memcmp(at_, word.data(), have) != 0) return false;
    if (have < word.size()) return ranOut();
    at_ += word.size();
    return true;
  }

  // The stop mask of block `block` (bytes 64 * block on) of the text;
  // blocks are classified a run at a time as the reading comes to them.
  [[gnu::always_inline]] uint64_t stopsOfBlock(size_t block) {
    if (block - windowFirst_ >= windowBlocks_) classifyFrom(block);
    return window_[block - windowFirst_];
  }

  // Classifies the blocks from `block` on: as many as the window holds and
  // the text reaches into.
  [[gnu::noinline]] void classifyFrom(size_t block) {
    const size_t blocks =
        (static_cast<size_t>(end_ - begin_) + kPlainStopBlockBytes - 1) / kPlainStopBlockBytes;
    windowFirst_ = block;
    windowBlocks_ = std::min(window_.size(), blocks - block);
    masker_(begin_ + block * kPlainStopBlockBytes, windowBlocks_, window_.data());
  }

  // A string's text. Most strings end in the block they start in or the
  // next, and their first stop from the block masks is their closing quote;
  // longString() takes the others.
  // A text that needs care sets `field` (a field's bit, or none) in
  // elementCareful_.
  [[gnu::always_inline]] bool string(std::string_view& out, uint64_t field = 0) {
    if (at_ == end_) return ranOut();
    if (*at_ != '"') return false;
    const char* const from = at_ + 1;
    const auto pos = static_cast<size_t>(from - begin_);
    const size_t block = pos / kPlainStopBlockBytes;
    const uint64_t stops = stopsOfBlock(block) >> (pos % kPlainStopBlockBytes);
    const char* found = from + __builtin_ctzll(stops | (uint64_t{1} << 63));
    if (stops == 0) {
      // On in the next block, if the text goes on there.
      const char* const next = begin_ + (block + 1) * kPlainStopBlockBytes;
      if (next >= end_) return ranOut();
      found = next + __builtin_ctzll(stopsOfBlock(block + 1) | (uint64_t{1} << 63));
    }
    if (found < end_ && *found == '"') {
      out = std::string_view(from, static_cast<size_t>(found - from));
      at_ = found + 1;
      return true;
    }
    return longString(out, field);
  }

  // string() for the rest: longer, or holding escapes, markup or bytes
  // outside printable ASCII, which are checked to be UTF-8. A text with
  // escapes is decoded into unescaped_.
  [[gnu::noinline]] bool longString(std::string_view& out, uint64_t field) {
    const size_t size = static_cast<size_t>(end_ - begin_);
    const size_t from = static_cast<size_t>(at_ - begin_) + 1;
    const size_t decodedFrom = unescaped_.size();
    bool escaped = false;
    size_t copied = from;  // the bytes before this are in unescaped_, when escaped
    for (size_t pos = from; pos < size;) {
      const uint64_t stops = stopsOfBlock(pos / kPlainStopBlockBytes) >> (pos % kPlainStopBlockBytes);
      if (stops == 0) {
        pos = (pos | (kPlainStopBlockBytes - 1)) + 1;
        continue;
      }
      const size_t found = pos + static_cast<size_t>(__builtin_ctzll(stops));
      if (found >= size) return ranOut();
      const char c = begin_[found];
      if (c == '"') {
        if (!escaped) {
          out = std::string_view(begin_ + from, found - from);
        } else {
          if (!keepUnescaped(std::string_view(begin_ + copied, found - copied))) return false;
          out = std::string_view(unescaped_).substr(decodedFrom);
        }
        at_ = begin_ + found + 1;
        return true;
      }
      size_t length = 1;
      if (c == '\\') {
        escaped = true;
        if (!keepUnescaped(std::string_view(begin_ + copied, found - copied)) || !unescape(found, length)) {
          return false;
        }
        copied = found + length;
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        if (!utf8Sequence(found, length)) return false;
      } else if (!base::IsMarkupByte(c) && c != 0x7F) {
        return false;  // a control byte, which JSON strings do not hold
      }
      elementCareful_ |= field;
      pos = found + length;
    }
    return ranOut();
  }

  // Keeps decoded bytes of a text in unescaped_, if there is room.
  bool keepUnescaped(std::string_view bytes) {
    if (unescaped_.size() + bytes.size() > kPlainUnescapedBytes) return false;
    unescaped_.append(bytes);
    return true;
  }

  // Checks the UTF-8 sequence at `at`, a byte from 0x80 on; `length` is its
  // size.
  bool utf8Sequence(size_t at, size_t& length) {
    const auto lead = static_cast<unsigned char>(begin_[at]);
    const size_t size = static_cast<size_t>(end_ - begin_);
    const size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    if (at + need >= size) return ranOut();  // the quote after it, at least, is to come
    return base::DecodeUtf8(std::string_view(begin_, size), at, length) >= 0;
  }

  // The value of the four hexadecimal digits at `at`, or -1.
  int hexUnit(size_t at) const {
    int unit = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = begin_[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // Decodes the escape at `at` (its backslash) into unescaped_; `length` is
  // its size. A lone surrogate is left to the general parser, as are
  // escapes that JSON does not have.
  bool unescape(size_t at, size_t& length) {
    const size_t size = static_cast<size_t>(end_ - begin_);
    if (at + 1 >= size) return ranOut();
    char plain = 0;
    switch (begin_[at + 1]) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    if (plain != 0) {
      length = 2;
      return keepUnescaped(std::string_view(&plain, 1));
    }
    if (at + 6 > size) return ranOut();
    int point = hexUnit(at + 2);
    length = 6;
    if (point >= 0xDC00 && point <= 0xDFFF) return false;
    if (point >= 0xD800 && point <= 0xDBFF) {
      // A high surrogate: the low one must follow.
      if (at + 8 > size) return ranOut();
      if (begin_[at + 6] != '\\' || begin_[at + 7] != 'u') return false;
      if (at + 12 > size) return ranOut();
      const int low = hexUnit(at + 8);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
      length = 12;
    }
    if (point < 0 || unescaped_.size() + 4 > kPlainUnescapedBytes) return false;
    base::AppendUtf8(unescaped_, point);
    return true;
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

  // The field for a key: the one whose key equals it, else one whose key
  // equals it without regard to ASCII letter case, as the general parser
  // finds it. The search starts at `next`, as members mostly come in field
  // order.
  size_t field(std::string_view key, size_t next) const {
    for (size_t n = 0; n < keys_.size(); ++n) {
      const size_t i = next + n < keys_.size() ? next + n : next + n - keys_.size();
      if (keys_[i] == key) return i;
    }
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (base::EqualsIgnoringAsciiCase(keys_[i], key)) return i;
    }
    return keys_.size();
  }

  // Each key and the colon after it, `"key":`, as 16 bytes to compare at
  // once; a key too long for them has none (size 0).
  struct KeyPattern {
    std::array<char, 16> bytes{};
    size_t size = 0;
  };
  static constexpr auto kPatterns = [] {
    std::array<KeyPattern, Keys.size()> patterns{};
    for (size_t k = 0; k < Keys.size(); ++k) {
      const std::string_view key = Keys[k];
      if (key.size() + 3 > patterns[k].bytes.size()) continue;
      patterns[k].bytes[0] = '"';
      for (size_t i = 0; i < key.size(); ++i) patterns[k].bytes[i + 1] = key[i];
      patterns[k].bytes[key.size() + 1] = '"';
      patterns[k].bytes[key.size() + 2] = ':';
      patterns[k].size = key.size() + 3;
    }
    return patterns;
  }();

  // Whether the pattern of a key is at at_, which it then passes.
  [[gnu::always_inline]] bool keyPattern(const KeyPattern& p) {
#if defined(__SSE2__)
    // The 16 bytes after the text are there to be read.
    if (p.size == 0 || static_cast<size_t>(end_ - at_) < p.size) return false;
    if (!base::SameLeadingBytes16(at_, p.bytes.data(), p.size)) return false;
    at_ += p.size;
    return true;
#else
    (void)p;
    return false;
#endif
  }

  // Whether the key of field `index` and a colon are at at_, with nothing
  // between them, which it then passes.
  bool keyAndColon(size_t index) { return index < kPatterns.size() && keyPattern(kPatterns[index]); }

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

  // The value of field `index`, given to the sink; null leaves the field
  // as it is.
  [[gnu::always_inline]] bool value(size_t index) {
    if (at_ == end_) return ranOut();
    if (*at_ == 'n') {
      if (!literal("null")) return false;
      if (kinds_[index] == FieldKind::Any) sink_.noValue(index);
      return true;
    }
    switch (kinds_[index]) {
      case FieldKind::Text: {
        std::string_view text;
        if (!string(text, uint64_t{1} << index)) return false;
        sink_.text(index, text);
        return true;
      }
      case FieldKind::Flag: {
        const bool yes = *at_ == 't';
        if (!(yes ? literal("true") : literal("false"))) return false;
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
        if (index == keys_.size()) return pass(':') && skipMemberValue();
      }
      if (!pass(':')) return false;
    }
    if (at_ < end_ && IsJsonSpace(*at_)) skipSpace();
    if (!value(index)) return false;
    next = index + 1;
    return true;
  }

  // Passes over the value of a member of an unknown key, checking that it
  // is well formed.
  bool skipMemberValue() {
    const size_t unescaped = unescaped_.size();
    skipSpace();
    const bool passed = skipValue(0);
    unescaped_.resize(unescaped);
    return passed;
  }

  // Passes over any value, `depth` containers down.
  bool skipValue(int depth) {
    if (at_ == end_) return ranOut();
    switch (*at_) {
      case '"': {
        std::string_view ignored;
        return string(ignored);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '[':
      case '{': return depth < kPlainSkipDepth && skipContainer(depth + 1);
      default: return skipNumber();
    }
  }

  // Passes over the array or object at at_, `depth` containers down.
  bool skipContainer(int depth) {
    const bool object = *at_ == '{';
    const char close = object ? '}' : ']';
    ++at_;
    skipSpace();
    if (at_ == end_) return ranOut();
    if (*at_ == close) {
      ++at_;
      return true;
    }
    for (;;) {
      std::string_view key;
      if (object && (!string(key) || !pass(':'))) return false;
      skipSpace();
      if (!skipValue(depth)) return false;
      if (pass(',')) {
        skipSpace();
        continue;
      }
      return !short_ && pass(close);
    }
  }

  // Passes over a number: an integer part, perhaps a fraction and an
  // exponent. Numbers of many digits or a long exponent, which may lie
  // outside the range of a double, are left to the general parser.
  bool skipNumber() {
    constexpr ptrdiff_t kMostDigits = 100;
    const char* p = at_;
    const auto digits = [&](ptrdiff_t most) {
      const char* const first = p;
      while (p < end_ && isPlainDigit(*p) && p - first <= most) ++p;
      return p - first;
    };
    if (p < end_ && *p == '-') ++p;
    const char* const integer = p;
    const ptrdiff_t integerDigits = digits(kMostDigits);
    if (integerDigits == 0 || integerDigits > kMostDigits || (*integer == '0' && integerDigits > 1)) {
      return p == end_ ? ranOut() : false;
    }
    if (p < end_ && *p == '.') {
      ++p;
      const ptrdiff_t fraction = digits(kMostDigits);
      if (fraction == 0 || fraction > kMostDigits) return p == end_ ? ranOut() : false;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      const ptrdiff_t exponent = digits(2);
      if (exponent == 0 || exponent > 2) return p == end_ ? ranOut() : false;
    }
    if (p == end_) return ranOut();
    at_ = p;
    return true;
  }

  // Whether there are keys and every one is matched 16 bytes at once.
  static constexpr bool kKeysFitPatterns = [] {
#if defined(__SSE2__)
    return !Keys.empty() &&
           std::all_of(kPatterns.begin(), kPatterns.end(), [](const KeyPattern& p) { return p.size != 0; });
#else
    return false;
#endif
  }();

  // Member I in its place: its key, its value, and the "," or "}" after.
  template <size_t I>
  [[gnu::always_inline]] bool memberInOrder() {
    if (!keyPattern(kPatterns[I]) || !value(I)) return false;
    constexpr char kAfter = I + 1 < Keys.size() ? ',' : '}';
    if (at_ == end_ || *at_ != kAfter) return false;
    ++at_;
    return true;
  }

  // The object at at_ in the form most elements take: every field in
  // field order, with no white space. False when it is not, with nothing
  // passed or noted.
  bool objectInOrder() {
    const char* const start = at_;
    const uint64_t careful = elementCareful_;
    const size_t unescaped = unescaped_.size();
    ++at_;  // the "{"
    const bool read = [&]<size_t... I>(std::index_sequence<I...>) { return (memberInOrder<I>() && ...); }
    (std::make_index_sequence<Keys.size()>());
    if (read) return true;
    at_ = start;
    elementCareful_ = careful;
    unescaped_.resize(unescaped);
    short_ = false;
    return false;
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
    unescaped_.clear();  // the last element's texts are kept by now
    if (*at_ == '{') {
      if constexpr (kKeysFitPatterns) {
        if (!objectInOrder()) {
          sink_.startElement();
          if (!object()) return false;
        }
      } else if (!object()) {
        return false;
      }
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
  static constexpr std::span<const std::string_view> keys_{Keys};
  static constexpr std::span<const FieldKind> kinds_{Kinds};
  Sink& sink_;
  // Finds the bytes that stop a plain string's scan, a mask a block: its
  // quote, a byte it must not hold (a backslash, a byte outside printable
  // ASCII) and markup to note.
  base::StopMasker masker_ = base::FastestStopMasker();
  std::array<uint64_t, 8> window_{};  // the stop masks of blocks windowFirst_ on
  size_t windowFirst_ = 0;
  size_t windowBlocks_ = 0;
  bool short_ = false;   // the element being read ran past the end
  uint64_t careful_ = 0;  // see PlainProgress; of the elements before the one being read
  uint64_t elementCareful_ = 0;  // careful_ of the element being read alone
  std::string unescaped_;  // the decoded texts with escapes of the element being read
};

// Reads the elements of the array in `text` (the part of the body that has
// arrived) into `sink`, one after another from the one after the "[" or ","
// at `from`, until about `budget` bytes are read. `Keys` and `Kinds` are
// arrays of the record's keys and field kinds in field order; texts are
// views into `text`. The 64 bytes after `text` must be readable.
template <const auto& Keys, const auto& Kinds, typename Sink>
PlainProgress ReadPlainElements(std::string_view text, size_t from, size_t budget, Sink& sink) {
  return PlainReader<Sink, Keys, Kinds>(text, sink).run(from, budget);
}

}  // namespace orvane::api
