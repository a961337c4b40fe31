/*
 * Turns text into bit masks, one 64-bit mask per block, that mark the bytes where a scan of a
 * plain JSON string has to stop. The same test exists byte by byte and in vector forms, which must
 * agree bit for bit, since the choice between them depends only on the processor and the build.
 * Whole blocks are read, so the bytes up to the end of the last one must be readable.
 */
#include "cli/internal/api/plain_elements.h"

#include "cli/internal/base/byte_blocks.h"

namespace orvane::api {
namespace {

// The quote and backslash are printable ASCII, so they need their own tests.
bool isPlainStop(char c) {
  return c == '"' || c == '\\' || !base::IsPrintableAsciiByte(c) || base::IsMarkupByte(c);
}

void stopMasksBytes(const char* bytes, size_t blocks, uint64_t* out) {
  for (size_t b = 0; b < blocks; ++b, bytes += kPlainStopBlockBytes) {
    uint64_t mask = 0;
    for (size_t i = 0; i < kPlainStopBlockBytes; ++i) {
      // Bit i stands for byte i: a block whose only stop is the quote in `ab"` gives 1 << 2 = 4,
      // so counting trailing zeros finds the first stop.
      if (isPlainStop(bytes[i])) mask |= uint64_t{1} << i;
    }
    out[b] = mask;
  }
}

#if defined(__SSE2__)
inline uint64_t sse2Stops(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ends = _mm_or_si128(base::BytesEqual(bytes, '"'), base::BytesEqual(bytes, '\\'));
  const __m128i others = _mm_or_si128(base::UnprintableBytes(bytes), base::MarkupBytes(bytes));
  return static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(ends, others)));
}

void stopMasksSse2(const char* bytes, size_t blocks, uint64_t* out) {
  for (size_t b = 0; b < blocks; ++b, bytes += kPlainStopBlockBytes) {
    uint64_t mask = 0;
    // Widened to 64 bits before the shift, as the last 16 bytes land in bits 48 to 63.
    for (size_t at = 0; at < kPlainStopBlockBytes; at += 16) mask |= sse2Stops(bytes + at) << at;
    out[b] = mask;
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] inline __m256i avx2Stops(__m256i bytes) {
  const __m256i ends = _mm256_or_si256(base::Avx2BytesEqual(bytes, '"'), base::Avx2BytesEqual(bytes, '\\'));
  return _mm256_or_si256(ends,
                         _mm256_or_si256(base::Avx2UnprintableBytes(bytes), base::Avx2MarkupBytes(bytes)));
}

// Compiled for AVX2 whatever the rest of the build targets, so it may be called only where the
// processor has it.
[[gnu::target("avx2")]] void stopMasksAvx2(const char* bytes, size_t blocks, uint64_t* out) {
  for (size_t b = 0; b < blocks; ++b, bytes += kPlainStopBlockBytes) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
    out[b] = base::Avx2Bits(avx2Stops(low), avx2Stops(high));
  }
}
#endif

}  // namespace

PlainStopMasker PlainStopMaskerFor(ByteClassifier classifier) {
  // Checked before the switch, so a vector version is not handed out where it cannot run.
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

PlainStopMasker FastestPlainStopMasker() {
  // Chosen at the first call and kept.
  static const PlainStopMasker fastest = PlainStopMaskerFor(FastestClassifier());
  return fastest;
}

}  // namespace orvane::api
