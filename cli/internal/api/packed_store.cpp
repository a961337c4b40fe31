#include "cli/internal/api/packed_store.h"

#include "cli/internal/base/words.h"

namespace orvane::api {
namespace {

// Writes `n` 7 bits a byte, low first, from `out` on; returns the end.
char* putVarint(char* out, uint64_t n) {
  while (n >= 0x80) {
    *out++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<char>(n);
  return out;
}

}  // namespace

void FieldExtent::noteWidth(std::string_view text) {
  const base::ColumnText shown = base::ScanColumnText(text);
  widest = std::max<uint64_t>(widest, shown.width);
  separated = separated || shown.separated;
}

void PackedRecords::noteMark() { marks.push_back({count, packed.size(), bodyEnd_, extra.size()}); }

char* PackedRecords::putNumber(char* out, uint64_t n) { return putVarint(out, n); }

// A text's place is told by its size and one number. A text in the body is
// found by the distance from the end of the text before it in the body (the
// next member's, mostly: a byte), zigzagged for texts that come earlier;
// the lowest bit is 0. A text that is not in the body goes to the end of
// `extra` and is told by the lowest bit set alone.
char* PackedRecords::putAnyText(char* out, std::string_view text) {
  if (text.empty()) return putByte(out, 0);
  const auto at = reinterpret_cast<uintptr_t>(text.data());
  const auto begin = reinterpret_cast<uintptr_t>(source.data());
  uint64_t code = 1;
  if (at >= begin && at + text.size() <= begin + source.size()) {
    const uint64_t offset = at - begin;
    const auto distance = static_cast<int64_t>(offset - bodyEnd_);
    code = ((static_cast<uint64_t>(distance) << 1) ^ static_cast<uint64_t>(distance >> 63)) << 1;
    bodyEnd_ = offset + text.size();
  } else if (!extra.append(text.data(), text.size())) {
    return nullptr;
  }
  return putVarint(putVarint(out, text.size()), code);
}

}  // namespace orvane::api
