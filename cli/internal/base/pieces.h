// Output gathered into pieces of a set size, each sent on to a stream as a
// whole: long outputs go out in a few large writes, with little copying on
// the way.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

namespace orvane::base {

// The first and the last `width` bytes, for `width` <= size <= 2 * width.
template <size_t width>
[[gnu::always_inline]] inline void CopyEnds(char* to, const char* from, size_t size) {
  char head[width];
  char tail[width];
  std::memcpy(head, from, width);
  std::memcpy(tail, from + size - width, width);
  std::memcpy(to, head, width);
  std::memcpy(to + size - width, tail, width);
}

// Copies `text` to `to` and returns the end of the copy: memcpy without a
// call for the short texts that most pieces of output are, as two copies
// of a fixed size that overlap in the middle. Nothing is read or written
// outside of the text and its copy.
[[gnu::always_inline]] inline char* PutBytes(char* to, std::string_view text) {
  const char* from = text.data();
  const size_t size = text.size();
  if (size >= 8 && size <= 16) {
    CopyEnds<8>(to, from, size);
  } else if (size > 16 && size <= 32) {
    CopyEnds<16>(to, from, size);
  } else if (size >= 4 && size < 8) {
    CopyEnds<4>(to, from, size);
  } else if (size > 32 && size <= 64) {
    CopyEnds<32>(to, from, size);
  } else if (size > 64) {
    std::memcpy(to, from, size);
  } else if (size != 0) {  // 1 to 3 bytes; an empty text's data may be null
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
  return to + size;
}

// Bytes that PutSpaces may write past the spaces it puts.
inline constexpr size_t kSpacesOverrun = 16;

// Puts `count` spaces at `to` and returns their end; up to kSpacesOverrun
// bytes after them may be written too (to be written over later).
[[gnu::always_inline]] inline char* PutSpaces(char* to, size_t count) {
  if (count <= kSpacesOverrun) {
    std::memcpy(to, "                ", kSpacesOverrun);
  } else {
    std::memset(to, ' ', count);
  }
  return to + count;
}

class PieceWriter {
 public:
  PieceWriter(std::ostream& sink, size_t pieceBytes);
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  [[gnu::always_inline]] void append(std::string_view text) {
    if (text.size() > capacity_ - size_) [[unlikely]] {
      appendGrowing(text);
      return;
    }
    PutBytes(data_.get() + size_, text);
    size_ += text.size();
  }
  void append(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  void appendSpaces(size_t count) {
    // Most runs are short: the spaces past `count` are written over later.
    if (count <= kSpacesOverrun && capacity_ - size_ >= kSpacesOverrun) {
      PutSpaces(data_.get() + size_, count);
      size_ += count;
      return;
    }
    appendManySpaces(count);
  }
  // Room for `bytes` more bytes, to be written at the place returned;
  // commit() then takes those before `end`.
  [[gnu::always_inline]] char* reserve(size_t bytes) {
    if (bytes > capacity_ - size_) [[unlikely]] grow(bytes);
    return data_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  // Ends a unit of the output (a line, a record): once a piece is full, it
  // goes on to the stream. A unit is never split between two pieces.
  void endUnit() {
    if (size_ >= pieceBytes_) flush();
  }
  // Sends what is gathered on to the stream.
  void flush();

 private:
  // Makes room for `more` bytes.
  void grow(size_t more);
  [[gnu::noinline]] void appendGrowing(std::string_view text);
  void appendManySpaces(size_t count);

  std::ostream& sink_;
  size_t pieceBytes_;
  std::unique_ptr<char[]> data_;
  size_t capacity_;
  size_t size_ = 0;
};

}  // namespace orvane::base
