// Byte tests on eight bytes at a time, for scanners of long texts.
#pragma once

#include <cstdint>

namespace orvane::base {

inline constexpr uint64_t kEachByte = 0x0101010101010101;
inline constexpr uint64_t kHighBits = 0x8080808080808080;

// Whether one of the eight bytes of `word` is zero.
constexpr bool HasZeroByte(uint64_t word) { return ((word - kEachByte) & ~word & kHighBits) != 0; }

// Whether one of the eight bytes of `word` equals `byte`.
constexpr bool HasByte(uint64_t word, unsigned char byte) { return HasZeroByte(word ^ (kEachByte * byte)); }

}  // namespace orvane::base
