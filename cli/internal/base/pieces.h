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

class PieceWriter {
 public:
  PieceWriter(std::ostream& sink, size_t pieceBytes);
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  void append(std::string_view text) {
    if (text.empty()) return;  // its data may be null, which memcpy does not take
    if (text.size() > capacity_ - size_) grow(text.size());
    std::memcpy(data_.get() + size_, text.data(), text.size());
    size_ += text.size();
  }
  void append(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  void appendSpaces(size_t count) {
    // Most runs are short: sixteen spaces go in at a fixed size, and the
    // ones past `count` are written over later.
    if (count <= kShortSpaces && capacity_ - size_ >= kShortSpaces) {
      std::memcpy(data_.get() + size_, "                ", kShortSpaces);
      size_ += count;
      return;
    }
    appendManySpaces(count);
  }
  // Ends a unit of the output (a line, a record): once a piece is full, it
  // goes on to the stream. A unit is never split between two pieces.
  void endUnit() {
    if (size_ >= pieceBytes_) flush();
  }
  // Sends what is gathered on to the stream.
  void flush();

 private:
  static constexpr size_t kShortSpaces = 16;

  // Makes room for `more` bytes.
  void grow(size_t more);
  void appendManySpaces(size_t count);

  std::ostream& sink_;
  size_t pieceBytes_;
  std::unique_ptr<char[]> data_;
  size_t capacity_;
  size_t size_ = 0;
};

}  // namespace orvane::base
