// The byte classes that text scanners look for, a byte at a time and, with
// SSE2, sixteen bytes at a time, or with AVX2, 32 (a mask byte of all ones
// for each byte of the class).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace orvane::base {

// Printable ASCII: 0x20 to 0x7E.
constexpr bool IsPrintableAsciiByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F;
}

// "<", ">" and "&", which JSON output escapes.
constexpr bool IsMarkupByte(char c) { return c == '<' || c == '>' || c == '&'; }

#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128i BytesEqual(__m128i bytes, char c) {
  return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// Bytes below 0x20 or from 0x80 on: as signed bytes, the latter are below
// the space too.
[[gnu::always_inline]] inline __m128i ControlOrHighBytes(__m128i bytes) {
  return _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
}

// Bytes that are not printable ASCII.
[[gnu::always_inline]] inline __m128i UnprintableBytes(__m128i bytes) {
  return _mm_or_si128(ControlOrHighBytes(bytes), BytesEqual(bytes, 0x7F));
}

// Markup bytes; "<" and ">" differ in bit 1 only.
[[gnu::always_inline]] inline __m128i MarkupBytes(__m128i bytes) {
  return _mm_or_si128(BytesEqual(_mm_or_si128(bytes, _mm_set1_epi8(2)), '>'), BytesEqual(bytes, '&'));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same, 32 bytes at a time, for code built for AVX2.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Avx2BytesEqual(__m256i bytes, char c) {
  return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c));
}

// The mask bits of two 32-byte masks, the first one low.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t Avx2Bits(__m256i low, __m256i high) {
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low))} |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Avx2UnprintableBytes(__m256i bytes) {
  return _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), bytes), Avx2BytesEqual(bytes, 0x7F));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Avx2MarkupBytes(__m256i bytes) {
  return _mm256_or_si256(Avx2BytesEqual(_mm256_or_si256(bytes, _mm256_set1_epi8(2)), '>'),
                         Avx2BytesEqual(bytes, '&'));
}
#endif

}  // namespace orvane::base
