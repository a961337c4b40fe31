#include "cli/internal/api/element_cuts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "cli/internal/base/byte_blocks.h"
#include "cli/internal/base/words.h"

namespace orvane::api {
namespace {

constexpr size_t kBlock = 64;

// The position of the quote that ends the string whose text starts at
// `i`, or npos. A backslash takes the byte after it into the text.
size_t closingQuote(std::string_view text, size_t i) {
  const char* const p = text.data();
  const size_t n = text.size();
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: the first quote or backslash among them.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
      if (hits != 0) {
        i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        break;
      }
    }
#else
    // Eight bytes at a time while none of them is a quote or a backslash.
    for (uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      if (base::HasByte(word, '"') || base::HasByte(word, '\\')) break;
    }
#endif
    for (; i < n && p[i] != '"' && p[i] != '\\'; ++i) {
    }
    if (i >= n) break;
    if (p[i] == '"') return i;
    i += 2;  // the backslash and the byte it escapes
  }
  return std::string_view::npos;
}

// The bytes escaped by a backslash: the one after each backslash that is
// not itself escaped. `carry` tells that the block's first byte is escaped
// and becomes whether the next block's is.
uint64_t escapedBytes(uint64_t backslash, bool& carry) {
  uint64_t escaped = 0;
  if (carry) {
    escaped = 1;
    backslash &= ~uint64_t{1};
  }
  carry = false;
  while (backslash != 0) {
    const uint64_t bit = backslash & (~backslash + 1);
    const uint64_t next = bit << 1;
    if (next == 0) {
      carry = true;
      break;
    }
    escaped |= next;
    backslash &= ~(bit | next);
  }
  return escaped;
}

// Bit i becomes the parity of bits 0 to i: quotes turn into the bytes from
// each opening quote up to (not including) its closing one.
uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

}  // namespace

bool ElementEnd(std::string_view text, size_t i, size_t& end) {
  int64_t depth = 0;
  bool seen = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = closingQuote(text, i + 1);
      if (i == std::string_view::npos) return false;
      ++i;
      seen = true;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) {
        end = i;
        return c == ']' && seen;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      end = i;
      return seen;
    }
    if (!IsJsonSpace(c)) seen = true;
    ++i;
  }
  return false;
}

bool ClassifierRuns(ByteClassifier classifier) {
  switch (classifier) {
    case ByteClassifier::Bytes: return true;
    case ByteClassifier::Sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case ByteClassifier::Avx2:
#if defined(__x86_64__) && defined(__GNUC__)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

ByteClassifier FastestClassifier() {
  for (ByteClassifier c : {ByteClassifier::Avx2, ByteClassifier::Sse2}) {
    if (ClassifierRuns(c)) return c;
  }
  return ByteClassifier::Bytes;
}

ElementCutter::ElementCutter(size_t first, ByteClassifier classifier) : classify_(classifierFor(classifier)) {
  state_.pos = first;
  state_.elementStart = first;
}

ElementCutter::Classify ElementCutter::classifierFor(ByteClassifier classifier) {
  if (!ClassifierRuns(classifier)) return classifyBytes;
  switch (classifier) {
    case ByteClassifier::Bytes: return classifyBytes;
#if defined(__SSE2__)
    case ByteClassifier::Sse2: return classifySse2;
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    case ByteClassifier::Avx2: return classifyAvx2;
#endif
    default: return classifyBytes;
  }
}

void ElementCutter::classifyBytes(const char* bytes, size_t blocks, Masks* out) {
  for (size_t b = 0; b < blocks; ++b, bytes += kBlock) {
    Masks m{};
    for (size_t i = 0; i < kBlock; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      if (!base::IsPrintableAsciiByte(bytes[i])) m.seen |= kUnusual;
      if (base::IsMarkupByte(bytes[i])) m.seen |= kMarkup;
      switch (bytes[i]) {
        case '"': m.quote |= bit; break;
        case '\\': m.backslash |= bit; break;
        case '{':
        case '[': m.open |= bit; break;
        case '}':
        case ']': m.close |= bit; break;
        case ',': m.comma |= bit; break;
        default: break;
      }
    }
    out[b] = m;
  }
}

#if defined(__SSE2__)
void ElementCutter::classifySse2(const char* bytes, size_t blocks, Masks* out) {
  // "[" and "{" differ in bit 5 only, as do "]" and "}".
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), open = _mm_set1_epi8('{'),
                close = _mm_set1_epi8('}'), comma = _mm_set1_epi8(',');
  const auto bits = [](__m128i hits, size_t at) {
    return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(hits))} << at;
  };
  for (size_t b = 0; b < blocks; ++b, bytes += kBlock) {
    Masks m{};
    __m128i unusual = _mm_setzero_si128(), markup = _mm_setzero_si128();
    for (size_t at = 0; at < kBlock; at += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      const __m128i folded = _mm_or_si128(chunk, fold);
      m.quote |= bits(_mm_cmpeq_epi8(chunk, quote), at);
      m.backslash |= bits(_mm_cmpeq_epi8(chunk, backslash), at);
      m.open |= bits(_mm_cmpeq_epi8(folded, open), at);
      m.close |= bits(_mm_cmpeq_epi8(folded, close), at);
      m.comma |= bits(_mm_cmpeq_epi8(chunk, comma), at);
      unusual = _mm_or_si128(unusual, base::UnprintableBytes(chunk));
      markup = _mm_or_si128(markup, base::MarkupBytes(chunk));
    }
    m.seen = static_cast<uint8_t>((_mm_movemask_epi8(unusual) != 0 ? kUnusual : 0) |
                                  (_mm_movemask_epi8(markup) != 0 ? kMarkup : 0));
    out[b] = m;
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void ElementCutter::classifyAvx2(const char* bytes, size_t blocks, Masks* out) {
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'), open = _mm256_set1_epi8('{'),
                close = _mm256_set1_epi8('}'), comma = _mm256_set1_epi8(',');

  for (size_t b = 0; b < blocks; ++b, bytes += kBlock) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
    const __m256i lowFolded = _mm256_or_si256(low, fold), highFolded = _mm256_or_si256(high, fold);
    Masks& m = out[b];
    m.quote = base::Avx2Bits(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote));
    m.backslash = base::Avx2Bits(_mm256_cmpeq_epi8(low, backslash), _mm256_cmpeq_epi8(high, backslash));
    m.open = base::Avx2Bits(_mm256_cmpeq_epi8(lowFolded, open), _mm256_cmpeq_epi8(highFolded, open));
    m.close = base::Avx2Bits(_mm256_cmpeq_epi8(lowFolded, close), _mm256_cmpeq_epi8(highFolded, close));
    m.comma = base::Avx2Bits(_mm256_cmpeq_epi8(low, comma), _mm256_cmpeq_epi8(high, comma));
    const __m256i unusual =
        _mm256_or_si256(base::Avx2UnprintableBytes(low), base::Avx2UnprintableBytes(high));
    const __m256i markup = _mm256_or_si256(base::Avx2MarkupBytes(low), base::Avx2MarkupBytes(high));
    m.seen = static_cast<uint8_t>((_mm256_testz_si256(unusual, unusual) ? 0 : kUnusual) |
                                  (_mm256_testz_si256(markup, markup) ? 0 : kMarkup));
  }
}
#endif

ElementCutter::Outcome ElementCutter::next(std::string_view text, bool whole, size_t limit, size_t& end) {
  if (broken_) return Outcome::Wait;
  if (bytewise_) return bytewise(text, whole, limit, end);
  const size_t n = text.size();
  Masks masks[kRun];
  char tail[kBlock];
  while (state_.pos < n) {
    const char* bytes = text.data() + state_.pos;
    size_t blocks = std::min((n - state_.pos) / kBlock, kRun);
    if (blocks == 0) {
      if (!whole) break;
      // The last bytes, filled up with white space, which changes nothing.
      std::memset(tail, ' ', kBlock);
      std::memcpy(tail, bytes, n - state_.pos);
      bytes = tail;
      blocks = 1;
    }
    classify_(bytes, blocks, masks);
    for (size_t b = 0; b < blocks; ++b) {
      Outcome result = Outcome::Wait;
      if (walkBlock(text, masks[b], whole, limit, end, result)) return result;
    }
  }
  return Outcome::Wait;
}

// Kept inline: it runs once per 64 bytes of the body.
[[gnu::always_inline]] inline bool ElementCutter::walkBlock(std::string_view text, const Masks& m, bool whole,
                                                            size_t limit, size_t& end, Outcome& result) {
  State s = state_;
  seen_ |= m.seen | (m.backslash != 0 ? kBackslash : 0);
  const uint64_t escaped = m.backslash != 0 || s.escaped ? escapedBytes(m.backslash, s.escaped) : 0;
  const uint64_t inside = prefixXor(m.quote & ~escaped) ^ s.inString;
  if ((m.backslash & ~inside) != 0) {
    // Only strings hold backslashes in JSON; elsewhere they escape nothing.
    bytewise_ = true;
    result = bytewise(text, whole, limit, end);
    return true;
  }
  const uint64_t open = m.open & ~inside, close = m.close & ~inside, comma = m.comma & ~inside;
  // Within an element only its containers count; at the array's level a
  // comma or a closing bracket ends it.
  for (uint64_t pending = ~uint64_t{0};;) {
    const uint64_t events = (open | close | (s.depth == 0 ? comma : 0)) & pending;
    if (events == 0) break;
    const uint64_t bit = events & (~events + 1);
    pending &= ~(bit | (bit - 1));
    if (open & bit) {
      ++s.depth;
      continue;
    }
    if (s.depth > 0) {
      --s.depth;
      continue;
    }
    const size_t at = s.pos + static_cast<size_t>(__builtin_ctzll(bit));
    const char c = text[at];
    if (c == '}' || SkipJsonSpace(text, s.elementStart) >= at) {
      broken_ = true;
      return true;
    }
    // The "]" is judged with the whole text: until then this block is
    // walked again from where it began.
    if (c == ']') {
      if (whole) {
        end = at;
        result = Outcome::Last;
        cutSeen_ = seen_;
      }
      return true;
    }
    if (at < limit) {
      s.elementStart = at + 1;
      continue;
    }
    end = at;
    result = Outcome::Cut;
    cutSeen_ = seen_;
    restartAfter(at);
    return true;
  }
  s.inString = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
  s.pos += kBlock;
  state_ = s;
  return false;
}

// Right after a comma at the array's level, outside any string.
void ElementCutter::restartAfter(size_t comma) {
  seen_ = 0;
  state_ = State{};
  state_.pos = comma + 1;
  state_.elementStart = comma + 1;
}

ElementCutter::Outcome ElementCutter::bytewise(std::string_view text, bool whole, size_t limit, size_t& end) {
  cutSeen_ = kBackslash | kUnusual | kMarkup;  // not looked for
  for (size_t from = state_.elementStart;;) {
    size_t close = 0;
    if (!ElementEnd(text, from, close) || (text[close] == ']' && !whole)) {
      state_.elementStart = from;
      return Outcome::Wait;
    }
    if (text[close] == ']') {
      end = close;
      return Outcome::Last;
    }
    if (close >= limit) {
      end = close;
      state_.elementStart = close + 1;
      return Outcome::Cut;
    }
    from = close + 1;
  }
}

}  // namespace orvane::api
