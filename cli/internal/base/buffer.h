// A byte buffer in a mapping of its own (a response body as it arrives,
// packed records), grown without copying, always followed by zero bytes that
// the JSON parser may read past the end.
#pragma once

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string_view>

namespace orvane::base {

class Buffer {
 public:
  // Bytes after the end that are always there and zero.
  static constexpr size_t kPadding = 64;

  Buffer() = default;
  explicit Buffer(std::string_view text) { append(text.data(), text.size()); }
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Room for `bytes` in all, so that a body of announced length grows once;
  // the room is expected to be filled. False when the memory could not be
  // had.
  bool reserve(size_t bytes);
  // False (and nothing kept) when the memory could not be had.
  bool append(const char* data, size_t size) {
    // Short appends into room already zeroed are the common case.
    const size_t room = zeroed_ - size_;  // zeroed_ >= size_ always
    if (size > room || room - size < kPadding) return appendGrowing(data, size);
    std::memcpy(data_ + size_, data, size);
    size_ += size;
    return true;
  }
  bool append(std::string_view text) { return append(text.data(), text.size()); }
  // Appends the `size` bytes at `bytes`, after which kPadding bytes are
  // zeros and may be read: a short run is copied at a fixed size, without
  // a call, and the zeros land on the padding.
  [[gnu::always_inline]] bool appendPadded(const char* bytes, size_t size) {
    const size_t room = zeroed_ - size_;
    if (size > room || room - size < kPadding) return appendGrowing(bytes, size);
    std::memcpy(data_ + size_, bytes, size <= kPadding ? kPadding : size);
    size_ += size;
    return true;
  }
  // Whether `size` more bytes can be appended where the bytes are now.
  bool hasRoomFor(size_t size) const { return size_ + size + kPadding <= mapped_; }
  // Drops the bytes from `size` on (no more than there are).
  void truncate(size_t size);

  const char* data() const { return size_ ? data_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  // Writable bytes, for code that patches a body it owns in place.
  char* mutableData() { return data_; }

  friend bool operator==(const Buffer& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const Buffer& b) { return os << b.view(); }

 private:
  bool appendGrowing(const char* data, size_t size);
  // Room for `bytes` in all; `populate`: mapped at once, as it will be filled.
  bool grow(size_t bytes, bool populate);
  // Writes zeros from the end of the zeros already written to at least
  // `end`.
  void zeroUpTo(size_t end);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes of the mapping; 0 without one
  size_t zeroed_ = 0;  // bytes from size_ up to here were written as zeros
};

}  // namespace orvane::base
