#include "cli/internal/api/plain_elements.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "cli/internal/api/element_cuts.h"

namespace orvane::api {
namespace {

// Integers of up to this many digits cannot overflow int64; longer ones go
// to the general parser, which tells which are too large.
constexpr int kSafeDigits = 18;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class PlainReader {
 public:
  PlainReader(std::string_view batch, std::span<const std::string_view> keys, std::span<const FieldKind> kinds,
              PlainElementSink& sink)
      : at_(batch.data()), end_(batch.data() + batch.size()), keys_(keys), kinds_(kinds), sink_(sink) {}

  bool elements() {
    for (;;) {
      skipSpace();
      if (!element()) return false;
      skipSpace();
      if (at_ == end_) return true;
      if (*at_ != ',') return false;
      ++at_;
    }
  }

 private:
  void skipSpace() {
    // Mostly there is none: one test for any byte above a space.
    while (at_ < end_ && static_cast<unsigned char>(*at_) <= ' ' && IsJsonSpace(*at_)) ++at_;
  }

  // The first quote from `from` on before the end, or nullptr.
  const char* findQuote(const char* from) const {
#if defined(__SSE2__)
    // Sixteen bytes at a time, which may run on past the end.
    const __m128i quote = _mm_set1_epi8('"');
    for (const char* p = from; p < end_; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)); hits != 0) {
        const char* found = p + __builtin_ctz(static_cast<unsigned>(hits));
        return found < end_ ? found : nullptr;
      }
    }
    return nullptr;
#else
    return static_cast<const char*>(std::memchr(from, '"', static_cast<size_t>(end_ - from)));
#endif
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0) return false;
    at_ += word.size();
    return true;
  }

  // A string's text; the bytes hold no backslash, so the next quote ends it.
  bool string(std::string_view& out) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* from = at_ + 1;
    const char* close = findQuote(from);
    if (close == nullptr) return false;
    out = std::string_view(from, static_cast<size_t>(close - from));
    at_ = close + 1;
    return true;
  }

  // An integer without sign-less zeros in front, fraction or exponent.
  bool integer(int64_t& out) {
    const bool negative = at_ < end_ && *at_ == '-';
    const char* digits = at_ + (negative ? 1 : 0);
    const char* p = digits;
    int64_t n = 0;
    while (p < end_ && isDigit(*p) && p - digits < kSafeDigits) n = n * 10 + (*p++ - '0');
    if (p == digits || (*digits == '0' && p - digits > 1)) return false;
    if (p < end_ && (isDigit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return false;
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

  bool value(size_t index) {
    if (at_ < end_ && *at_ == 'n') {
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
        const bool yes = literal("true");
        if (!yes && !literal("false")) return false;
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

  // Whether the string at at_ is the key of field `index`, which it then
  // passes.
  bool isKey(size_t index) {
    if (index >= keys_.size() || at_ == end_ || *at_ != '"') return false;
    const std::string_view key = keys_[index];
    const char* name = at_ + 1;
    // With no backslash about, a quote right after the name ends it.
    if (static_cast<size_t>(end_ - name) <= key.size() || name[key.size()] != '"' ||
        std::memcmp(name, key.data(), key.size()) != 0) {
      return false;
    }
    at_ = name + key.size() + 1;
    return true;
  }

  bool member(size_t& next) {
    size_t index = next;
    if (!isKey(index)) {
      std::string_view key;
      if (!string(key)) return false;
      index = field(key, next);
      if (index == keys_.size()) return false;
    }
    skipSpace();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    skipSpace();
    if (!value(index)) return false;
    next = index + 1;
    return true;
  }

  bool object() {
    ++at_;  // the "{"
    skipSpace();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    for (size_t next = 0;;) {
      if (!member(next)) return false;
      skipSpace();
      if (at_ == end_) return false;
      const char c = *at_++;
      if (c == '}') return true;
      if (c != ',') return false;
      skipSpace();
    }
  }

  bool element() {
    sink_.startElement();
    if (at_ < end_ && *at_ == '{') {
      if (!object()) return false;
    } else if (!literal("null")) {
      return false;
    }
    return sink_.endElement();
  }

  const char* at_;
  const char* const end_;
  std::span<const std::string_view> keys_;
  std::span<const FieldKind> kinds_;
  PlainElementSink& sink_;
};

}  // namespace

bool ReadPlainElements(std::string_view batch, std::span<const std::string_view> keys,
                       std::span<const FieldKind> kinds, PlainElementSink& sink) {
  return PlainReader(batch, keys, kinds, sink).elements();
}

}  // namespace orvane::api
