/*
 * Gathers output in one block of memory and hands it to the stream on a flush, which empties the
 * block but keeps its size.
 */
#include "cli/internal/base/pieces.h"

#include <algorithm>
#include <utility>

namespace orvane::base {

namespace {

// Room for a unit that starts just before a piece is full.
constexpr size_t kSlackBytes = 4096;

}  // namespace

PieceWriter::PieceWriter(std::ostream& sink, size_t pieceBytes)
    : sink_(sink),
      pieceBytes_(pieceBytes),
      data_(std::make_unique_for_overwrite<char[]>(pieceBytes + kSlackBytes)),
      capacity_(pieceBytes + kSlackBytes) {}

void PieceWriter::appendGrowing(std::string_view text) {
  grow(text.size());
  std::memcpy(data_.get() + size_, text.data(), text.size());
  size_ += text.size();
}

void PieceWriter::appendManySpaces(size_t count) {
  if (count > capacity_ - size_) grow(count);
  std::memset(data_.get() + size_, ' ', count);
  size_ += count;
}

void PieceWriter::flush() {
  if (size_ != 0) sink_.write(data_.get(), static_cast<std::streamsize>(size_));
  size_ = 0;
}

void PieceWriter::grow(size_t more) {
  // Doubling keeps repeated copying rare, and the second term covers one large text: with capacity
  // 5000, 4900 used and 6000 more, the result is 10900. Pointers from an earlier reserve() are
  // invalid afterwards.
  const size_t capacity = std::max(2 * capacity_, size_ + more);
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

}  // namespace orvane::base
