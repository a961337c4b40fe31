/*
 * Finds the bytes that matter to a JSON scanner and answers with 64-bit masks, bit i for byte i of
 * a 64-byte block, or with a position or a yes or no. The mask loops come in byte, SSE2 and AVX2
 * forms that give equal results for equal input, so one can stand in for another. Callers get a
 * loop as a function pointer from StructureMaskerFor or StopMaskerFor, which ask ClassifierRuns
 * first, so that AVX2 code is not entered on a processor without it. FindQuoteOrBackslash and
 * IsPlainJsonText are called directly, their width fixed at build time.
 */
#include "cli/internal/base/byte_classes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace orvane::base {
namespace {

#if defined(__SSE2__)
// A mask byte of all ones for each byte of the class, sixteen at a time.
[[gnu::always_inline]] inline __m128i bytesEqual(__m128i bytes, char c) {
  return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// Bytes below 0x20 or from 0x80 on: as signed bytes, the latter are below
// the space too.
[[gnu::always_inline]] inline __m128i controlOrHighBytes(__m128i bytes) {
  return _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
}

// Bytes that are not printable ASCII.
[[gnu::always_inline]] inline __m128i unprintableBytes(__m128i bytes) {
  return _mm_or_si128(controlOrHighBytes(bytes), bytesEqual(bytes, 0x7F));
}

// Markup bytes; "<" and ">" differ in bit 1 only.
[[gnu::always_inline]] inline __m128i markupBytes(__m128i bytes) {
  // Setting bit 1 turns "<" (0x3C) into ">" (0x3E), so one comparison finds both. "&" is compared
  // with the bytes as they came: with bit 1 set, "$" (0x24) would pass for "&" (0x26).
  return _mm_or_si128(bytesEqual(_mm_or_si128(bytes, _mm_set1_epi8(2)), '>'), bytesEqual(bytes, '&'));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same, 32 bytes at a time, for code built for AVX2.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i avx2BytesEqual(__m256i bytes, char c) {
  return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c));
}

// The mask bits of two 32-byte masks, the first one low.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t avx2Bits(__m256i low, __m256i high) {
  // The casts to uint32_t come before the widening: a hit at byte 31 makes the int from movemask
  // negative, and its sign would otherwise fill the upper half with false hits.
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low))} |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i avx2UnprintableBytes(__m256i bytes) {
  // AVX2 has a signed greater-than for bytes but no less-than, so the operands are swapped: 0x20 >
  // byte. A byte of 0x80 counts as -128 and is caught as well.
  return _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), bytes), avx2BytesEqual(bytes, 0x7F));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i avx2MarkupBytes(__m256i bytes) {
  return _mm256_or_si256(avx2BytesEqual(_mm256_or_si256(bytes, _mm256_set1_epi8(2)), '>'),
                         avx2BytesEqual(bytes, '&'));
}
#endif

// ---------------------------------------------------------------------------
// Structure masks

void structureMasksBytes(const char* bytes, size_t blocks, StructureMasks* out) {
  // Whole blocks are read, so blocks * 64 bytes must be readable and `out` must have room for
  // `blocks` entries. A block starting with {"a":[1, gets open 0x21 (bytes 0 and 5), quote 0x0A
  // (bytes 1 and 3) and comma 0x80 (byte 7) from those eight bytes.
  for (size_t b = 0; b < blocks; ++b, bytes += kMaskBlockBytes) {
    StructureMasks m{};
    for (size_t i = 0; i < kMaskBlockBytes; ++i) {
      // The one is 64 bits wide because i goes up to 63, beyond what an int can be shifted by.
      const uint64_t bit = uint64_t{1} << i;
      if (!IsPrintableAsciiByte(bytes[i])) m.unusual = true;
      if (IsMarkupByte(bytes[i])) m.markup = true;
      // Bytes are judged without context: a bracket or comma inside a string sets its bit too, and
      // an escaped quote counts as a quote.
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
// Builds each block's masks from four chunks of sixteen bytes, whose hits land at bits 0, 16, 32
// and 48.
void structureMasksSse2(const char* bytes, size_t blocks, StructureMasks* out) {
  // "[" and "{" differ in bit 5 only, as do "]" and "}".
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), open = _mm_set1_epi8('{'),
                close = _mm_set1_epi8('}'), comma = _mm_set1_epi8(',');
  const auto bits = [](__m128i hits, size_t at) {
    // Widened to 64 bits before the shift, as the last chunk's hits move up by 48.
    return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(hits))} << at;
  };
  for (size_t b = 0; b < blocks; ++b, bytes += kMaskBlockBytes) {
    StructureMasks m{};
    __m128i unusual = _mm_setzero_si128(), markup = _mm_setzero_si128();
    for (size_t at = 0; at < kMaskBlockBytes; at += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      const __m128i folded = _mm_or_si128(chunk, fold);
      m.quote |= bits(_mm_cmpeq_epi8(chunk, quote), at);
      m.backslash |= bits(_mm_cmpeq_epi8(chunk, backslash), at);
      // Only brackets are looked for in the folded bytes: "[" (0x5B) becomes "{" (0x7B). Folding
      // would make false hits for the others, such as the control byte 0x0C turning into a comma
      // (0x2C).
      m.open |= bits(_mm_cmpeq_epi8(folded, open), at);
      m.close |= bits(_mm_cmpeq_epi8(folded, close), at);
      m.comma |= bits(_mm_cmpeq_epi8(chunk, comma), at);
      unusual = _mm_or_si128(unusual, unprintableBytes(chunk));
      markup = _mm_or_si128(markup, markupBytes(chunk));
    }
    // The two flags tell only that such a byte is somewhere in the block, so the chunks' hits are
    // merged and tested once.
    m.unusual = _mm_movemask_epi8(unusual) != 0;
    m.markup = _mm_movemask_epi8(markup) != 0;
    out[b] = m;
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Must run only where the processor has AVX2, whatever the rest of the build targets. Two loads
// cover a block, and neither needs `bytes` to be aligned.
[[gnu::target("avx2")]] void structureMasksAvx2(const char* bytes, size_t blocks, StructureMasks* out) {
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'), open = _mm256_set1_epi8('{'),
                close = _mm256_set1_epi8('}'), comma = _mm256_set1_epi8(',');

  for (size_t b = 0; b < blocks; ++b, bytes += kMaskBlockBytes) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
    const __m256i lowFolded = _mm256_or_si256(low, fold), highFolded = _mm256_or_si256(high, fold);
    // Filled in place without clearing first, which is right only while each field is assigned
    // below; a field added to StructureMasks needs its assignment here.
    StructureMasks& m = out[b];
    m.quote = avx2Bits(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote));
    m.backslash = avx2Bits(_mm256_cmpeq_epi8(low, backslash), _mm256_cmpeq_epi8(high, backslash));
    m.open = avx2Bits(_mm256_cmpeq_epi8(lowFolded, open), _mm256_cmpeq_epi8(highFolded, open));
    m.close = avx2Bits(_mm256_cmpeq_epi8(lowFolded, close), _mm256_cmpeq_epi8(highFolded, close));
    m.comma = avx2Bits(_mm256_cmpeq_epi8(low, comma), _mm256_cmpeq_epi8(high, comma));
    const __m256i unusual = _mm256_or_si256(avx2UnprintableBytes(low), avx2UnprintableBytes(high));
    const __m256i markup = _mm256_or_si256(avx2MarkupBytes(low), avx2MarkupBytes(high));
    // testz gives 1 when the AND of its operands is all zeros, so its negation means at least one
    // hit.
    m.unusual = !_mm256_testz_si256(unusual, unusual);
    m.markup = !_mm256_testz_si256(markup, markup);
  }
}
#endif

// ---------------------------------------------------------------------------
// Stop masks

bool isStop(char c) { return c == '"' || c == '\\' || !IsPrintableAsciiByte(c) || IsMarkupByte(c); }

// The reference for the wider forms: a block whose only stops are a quote at byte 2 and "<" at
// byte 4 gives 0x14. A block without stops gives 0.
void stopMasksBytes(const char* bytes, size_t blocks, uint64_t* out) {
  for (size_t b = 0; b < blocks; ++b, bytes += kMaskBlockBytes) {
    uint64_t mask = 0;
    for (size_t i = 0; i < kMaskBlockBytes; ++i) {
      if (isStop(bytes[i])) mask |= uint64_t{1} << i;
    }
    out[b] = mask;
  }
}

#if defined(__SSE2__)
// The stops among sixteen bytes, in the low 16 bits. The 64-bit return type lets the caller shift
// them by up to 48 without losing any.
inline uint64_t sse2Stops(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ends = _mm_or_si128(bytesEqual(bytes, '"'), bytesEqual(bytes, '\\'));
  const __m128i others = _mm_or_si128(unprintableBytes(bytes), markupBytes(bytes));
  return static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(ends, others)));
}

void stopMasksSse2(const char* bytes, size_t blocks, uint64_t* out) {
  for (size_t b = 0; b < blocks; ++b, bytes += kMaskBlockBytes) {
    uint64_t mask = 0;
    for (size_t at = 0; at < kMaskBlockBytes; at += 16) mask |= sse2Stops(bytes + at) << at;
    out[b] = mask;
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same class as isStop; a change to one must be made in the others, or results would depend on
// the processor.
[[gnu::target("avx2")]] inline __m256i avx2Stops(__m256i bytes) {
  const __m256i ends = _mm256_or_si256(avx2BytesEqual(bytes, '"'), avx2BytesEqual(bytes, '\\'));
  return _mm256_or_si256(ends, _mm256_or_si256(avx2UnprintableBytes(bytes), avx2MarkupBytes(bytes)));
}

[[gnu::target("avx2")]] void stopMasksAvx2(const char* bytes, size_t blocks, uint64_t* out) {
  for (size_t b = 0; b < blocks; ++b, bytes += kMaskBlockBytes) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
    out[b] = avx2Bits(avx2Stops(low), avx2Stops(high));
  }
}
#endif

// ---------------------------------------------------------------------------
// Plain JSON texts

#if defined(__SSE2__)
// IsPlainJsonWord for sixteen bytes.
[[gnu::always_inline]] inline bool plainJsonBlock(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i escaped = _mm_or_si128(bytesEqual(bytes, '"'), bytesEqual(bytes, '\\'));
  // controlOrHighBytes rather than unprintableBytes, because 0x7F counts as plain here, just as in
  // IsPlainJsonByte, though it is a stop in the masks above.
  const __m128i special = _mm_or_si128(controlOrHighBytes(bytes), markupBytes(bytes));
  return _mm_movemask_epi8(_mm_or_si128(escaped, special)) == 0;
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// The choice of kernels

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
      // Here the build can hold the AVX2 code on any x86-64 target, so the processor is asked at
      // run time; SSE2 is settled by the build alone.
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  // Reached only by a value that is none of the enumerators.
  return false;
}

// Tries the widest first, so the order of this list is the order of preference.
ByteClassifier FastestClassifier() {
  for (ByteClassifier c : {ByteClassifier::Avx2, ByteClassifier::Sse2}) {
    if (ClassifierRuns(c)) return c;
  }
  return ByteClassifier::Bytes;
}

// A classifier that cannot run here yields the byte version instead of null, so the result can
// always be called, but it may not be the kernel asked for.
StructureMasker StructureMaskerFor(ByteClassifier classifier) {
  if (!ClassifierRuns(classifier)) return structureMasksBytes;
  switch (classifier) {
    case ByteClassifier::Bytes: return structureMasksBytes;
#if defined(__SSE2__)
    case ByteClassifier::Sse2: return structureMasksSse2;
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    case ByteClassifier::Avx2: return structureMasksAvx2;
#endif
    default: return structureMasksBytes;
  }
}

StopMasker StopMaskerFor(ByteClassifier classifier) {
  if (!ClassifierRuns(classifier)) return stopMasksBytes;
  switch (classifier) {
#if defined(__SSE2__)
    case ByteClassifier::Sse2: return stopMasksSse2;
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    case ByteClassifier::Avx2: return stopMasksAvx2;
#endif
    default: return stopMasksBytes;
  }
}

StopMasker FastestStopMasker() {
  // Chosen at the first call and kept, so later calls skip the processor check.
  static const StopMasker fastest = StopMaskerFor(FastestClassifier());
  return fastest;
}

// ---------------------------------------------------------------------------
// Kernels called directly

size_t FindQuoteOrBackslash(std::string_view text, size_t i) {
  const char* const p = text.data();
  const size_t n = text.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: the first quote or backslash among them.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    // ctz is undefined for 0, hence the test before it. With i at 16 and hits 0b1000, the result
    // is 19.
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#else
  // Eight bytes at a time while none of them is a quote or a backslash.
  for (uint64_t word; i + 8 <= n; i += 8) {
    std::memcpy(&word, p + i, 8);
    // Tells only that the word holds a match, not where; i stays at the word's start and the byte
    // loop below finds the place.
    if (HasByte(word, '"') || HasByte(word, '\\')) break;
  }
#endif
  // Also handles the tail too short for a full step, and gives npos when i is at or past the end.
  return FindQuoteOrBackslashBytes(text, i);
}

size_t FindQuoteOrBackslashBytes(std::string_view text, size_t i) {
  for (; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '\\') return i;
  }
  return std::string_view::npos;
}

bool IsPlainJsonText(std::string_view text) {
#if defined(__SSE2__)
  // Sixteen bytes at a time, the last sixteen perhaps overlapping the ones
  // before.
  if (text.size() >= 16) {
    // Strictly less, so the last full block is left to the check after the loop. For 40 bytes the
    // loop checks from 0 and 16, and the last check starts at 24, reading bytes 24 to 31 twice;
    // for exactly 16 bytes the loop does nothing.
    for (size_t i = 0; i + 16 < text.size(); i += 16) {
      if (!plainJsonBlock(text.data() + i)) return false;
    }
    return plainJsonBlock(text.data() + text.size() - 16);
  }
#endif
  // As a lambda the word test is inlined.
  return AllWords(text, [](uint64_t word) { return IsPlainJsonWord(word); });
}

// An empty text is plain, as no byte speaks against it.
bool IsPlainJsonTextBytes(std::string_view text) {
  for (const char c : text) {
    if (!IsPlainJsonByte(c)) return false;
  }
  return true;
}

}  // namespace orvane::base
