// Byte tests on eight bytes at a time, for scanners of long texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvane::base {

inline constexpr uint64_t kEachByte = 0x0101010101010101;
inline constexpr uint64_t kHighBits = 0x8080808080808080;

// Whether one of the eight bytes of `word` is zero.
constexpr bool HasZeroByte(uint64_t word) { return ((word - kEachByte) & ~word & kHighBits) != 0; }

// Whether one of the eight bytes of `word` equals `byte`.
constexpr bool HasByte(uint64_t word, unsigned char byte) { return HasZeroByte(word ^ (kEachByte * byte)); }

// Whether a byte of `word` is below 0x20 or above 0x7F.
constexpr bool HasControlOrHighByte(uint64_t word) {
  // The lowest byte below 0x20 borrows and so gets its high bit set.
  return (((word - kEachByte * 0x20) | word) & kHighBits) != 0;
}

// Whether every byte of `word` is printable ASCII (0x20 to 0x7E).
constexpr bool IsPrintableAsciiWord(uint64_t word) { return !HasControlOrHighByte(word) && !HasByte(word, 0x7F); }

// Whether `test` holds for eight-byte words that together hold every byte
// of `text` (some bytes twice; a text under four bytes is filled up with
// spaces). Nothing is read outside of `text`.
template <typename WordTest>
bool AllWords(std::string_view text, WordTest test) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t word = 0;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&word, p + i, 8);
      if (!test(word)) return false;
    }
    std::memcpy(&word, p + n - 8, 8);
    return test(word);
  }
  if (n >= 4) {
    uint32_t low = 0, high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return test(low | uint64_t{high} << 32);
  }
  word = kEachByte * ' ';
  for (size_t i = 0; i < n; ++i) {
    word = (word << 8) | static_cast<unsigned char>(p[i]);
  }
  return test(word);
}

// Whether every byte of `text` is printable ASCII. (The word test is passed
// as a lambda, which is inlined where a function pointer was called.)
inline bool IsPrintableAscii(std::string_view text) {
  return AllWords(text, [](uint64_t word) { return IsPrintableAsciiWord(word); });
}

// How a text lines up in a table's column.
struct ColumnText {
  size_t width;    // in code points: the bytes but UTF-8 continuation bytes
  bool separated;  // holds a tab or a line break
};

// Looks at eight bytes at a time: tables of many rows spend much of their
// time here.
inline ColumnText ScanColumnText(std::string_view s) {
  size_t continuation = 0;
  bool separated = false;
  const auto scanWord = [&](uint64_t word) {
    // A continuation byte is 10xxxxxx: high bit set, the next one clear.
    const uint64_t marks = (word & ~(word << 1) & kHighBits) >> 7;
    continuation += (marks * kEachByte) >> 56;
    separated |= HasByte(word, '\t') || HasByte(word, '\n');
  };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    scanWord(word);
  }
  if (i < s.size()) {
    // Zero bytes past the end are neither continuation bytes nor separators.
    uint64_t word = 0;
    for (size_t k = 0; i + k < s.size(); ++k) {
      word |= uint64_t{static_cast<unsigned char>(s[i + k])} << (8 * k);
    }
    scanWord(word);
  }
  return {s.size() - continuation, separated};
}

}  // namespace orvane::base
