// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/base/quote.h"

namespace orvane::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Whether every byte of `s` belongs to a well-formed UTF-8 sequence.
inline bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    if (base::DecodeUtf8(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

// `s` cut at every byte for which `isSeparator` holds; empty pieces are kept.
template <typename Pred>
std::vector<std::string> Split(std::string_view s, Pred isSeparator) {
  std::vector<std::string> pieces(1);
  for (const char c : s) {
    if (isSeparator(c)) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Reports a broken property with the values involved and aborts, which
// libFuzzer records as a crash with the input that caused it.
[[noreturn]] inline void Fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace orvane::fuzz
