// The byte classes that text scanners look for, and every kernel that finds
// them many bytes at a time (SSE2: 16 bytes an instruction; AVX2: 32), with
// the one choice made at run time of which kernels this processor runs.
// Beside each kernel is a version that goes a byte at a time: the reference
// it is tested against, and what runs where the kernel cannot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli/internal/base/words.h"

namespace orvane::base {

// ---------------------------------------------------------------------------
// Classes of single bytes

// Printable ASCII: 0x20 to 0x7E.
constexpr bool IsPrintableAsciiByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F;
}

// "<", ">" and "&", which JSON output escapes.
constexpr bool IsMarkupByte(char c) { return c == '<' || c == '>' || c == '&'; }

// ---------------------------------------------------------------------------
// The choice of kernels

// Which kernels classify bytes: a byte at a time, or 16 or 32 bytes an
// instruction.
enum class ByteClassifier { Bytes, Sse2, Avx2 };

// Whether this build and processor can use `classifier`.
bool ClassifierRuns(ByteClassifier classifier);
// The widest classifier that runs here.
ByteClassifier FastestClassifier();

// The block masks below cover 64 bytes each, bit i for byte i.
inline constexpr size_t kMaskBlockBytes = 64;

// ---------------------------------------------------------------------------
// The bytes that give a JSON text its structure

// What a 64-byte block holds of the bytes that structure JSON: a mask each
// of quotes, backslashes, opening brackets ("[" or "{"), closing ones and
// commas; and whether it holds a byte that is not printable ASCII (below
// 0x20 or from 0x7F on) or markup.
struct StructureMasks {
  uint64_t quote, backslash, open, close, comma;
  bool unusual, markup;
  bool operator==(const StructureMasks&) const = default;
};

// Classifies `blocks` blocks, one after another from `bytes` on.
using StructureMasker = void (*)(const char* bytes, size_t blocks, StructureMasks* out);
StructureMasker StructureMaskerFor(ByteClassifier classifier);

// The position of the first quote or backslash in `text` at or after `i`,
// or npos: 16 bytes at a time with SSE2, else eight.
size_t FindQuoteOrBackslash(std::string_view text, size_t i);
// The same a byte at a time.
size_t FindQuoteOrBackslashBytes(std::string_view text, size_t i);

// ---------------------------------------------------------------------------
// The bytes that end a plain string

// A mask for each of `blocks` blocks from `bytes` on of the bytes that stop
// the scan of a string that needs no care: its quote, a backslash, a byte
// that is not printable ASCII, markup.
using StopMasker = void (*)(const char* bytes, size_t blocks, uint64_t* out);
StopMasker StopMaskerFor(ByteClassifier classifier);
// The widest one that runs here.
StopMasker FastestStopMasker();

// ---------------------------------------------------------------------------
// Texts that a JSON string takes as they are

// Whether all eight bytes of `word` are printable ASCII that a JSON string
// takes as it is: no control character, none of " \\ < > &, nothing above
// 0x7F. (0x7F itself is taken as it is.)
constexpr bool IsPlainJsonWord(uint64_t word) {
  return !HasControlOrHighByte(word) && !HasByte(word, '"') && !HasByte(word, '\\') && !HasByte(word, '<') &&
         !HasByte(word, '>') && !HasByte(word, '&');
}
// The same for one byte.
constexpr bool IsPlainJsonByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\' && !IsMarkupByte(c);
}

// Whether every byte of `text` is a byte that a JSON string takes as it is: 16 bytes at a time with
// SSE2, else eight.
bool IsPlainJsonText(std::string_view text);
// The same a byte at a time.
bool IsPlainJsonTextBytes(std::string_view text);

// ---------------------------------------------------------------------------
// Short patterns

// Whether the first `size` bytes (at most 16) at `bytes` are those of
// `pattern`; all 16 bytes of both must be readable.
#if defined(__SSE2__)
[[gnu::always_inline]] inline bool SameLeadingBytes16(const char* bytes, const char* pattern, size_t size) {
  const __m128i have = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
  const unsigned mask = (1u << size) - 1;
  return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(have, want))) & mask) == mask;
}
#endif
// The same a byte at a time.
inline bool SameLeadingBytes(const char* bytes, const char* pattern, size_t size) {
  return std::memcmp(bytes, pattern, size) == 0;
}

}  // namespace orvane::base
