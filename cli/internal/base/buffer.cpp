#include "cli/internal/base/buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvane::base {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t{2} << 20;

size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// Large buffers ask for 2 MiB pages: every fresh 4 KiB page costs a fault,
// and a body of tens of megabytes would take thousands of them.
void adviseHugePages(char* data, size_t bytes) {
  if (bytes >= kHugePage) ::madvise(data, bytes, MADV_HUGEPAGE);
}

}  // namespace

Buffer::~Buffer() {
  if (mapped_) ::munmap(data_, mapped_);
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      zeroed_(std::exchange(other.zeroed_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (mapped_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    zeroed_ = std::exchange(other.zeroed_, 0);
  }
  return *this;
}

bool Buffer::reserve(size_t bytes) { return grow(bytes, true); }

bool Buffer::grow(size_t bytes, bool populate) {
  const size_t wanted = bytes + kPadding;
  if (wanted <= mapped_) return true;
  const size_t length = roundUp(wanted, wanted >= kHugePage ? kHugePage : kPage);
  // Room that will be filled is mapped in one step rather than a fault a
  // page; large buffers have few faults as it is, with their large pages.
  const int populated = populate && length < kHugePage ? MAP_POPULATE : 0;
  void* p = mapped_ ? ::mremap(data_, mapped_, length, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populated, -1, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<char*>(p);
  mapped_ = length;
  adviseHugePages(data_, mapped_);
  zeroUpTo(size_ + kPadding);
  return true;
}

void Buffer::truncate(size_t size) {
  if (size >= size_) return;
  size_ = size;
  zeroed_ = size;
  zeroUpTo(size_ + kPadding);
}

void Buffer::zeroUpTo(size_t end) {
  if (end <= zeroed_) return;
  // A page ahead at a time, so that many small appends write zeros rarely.
  const size_t to = std::min(mapped_, roundUp(end, kPage));
  const size_t from = std::max(zeroed_, size_);
  std::memset(data_ + from, 0, to - from);
  zeroed_ = to;
}

bool Buffer::appendGrowing(const char* data, size_t size) {
  if (size_ + size + kPadding > mapped_ && !grow(std::max(size_ + size, 2 * size_), false)) return false;
  std::memcpy(data_ + size_, data, size);
  size_ += size;
  // The padding after the new end is written here, never left to chance.
  zeroUpTo(size_ + kPadding);
  return true;
}

}  // namespace orvane::base
