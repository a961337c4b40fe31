#include "cli/internal/output/stdout_stream.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "cli/internal/base/files.h"
#include "cli/internal/base/timing.h"

namespace orvane::output {

namespace {

// Blocks of at least this size skip the standard output buffer.
constexpr size_t kDirectWriteBytes = 8 * 1024;

// Sends what the standard output buffer holds; a failure is kept in
// `error` as one of a write.
void flushStdoutBytes(int& error) {
  errno = 0;
  if (std::fflush(stdout) != 0 && error == 0) error = errno != 0 ? errno : EIO;
}

// A block of a few pages or more gains nothing from the buffer but a copy
// into pages touched for nothing: what the buffer holds goes on first, then
// the block straight to the file.
void writeStdoutDirectly(const char* data, size_t size, int& error) {
  flushStdoutBytes(error);
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (error == 0) error = written < 0 && errno != 0 ? errno : EIO;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Every write to standard output goes through here; the first failure's
// reason is kept in `error`.
void writeStdoutBytes(const char* data, size_t size, int& error) {
  const base::StageTimer timer(base::Stage::Write);
  if (size >= kDirectWriteBytes) {
    writeStdoutDirectly(data, size, error);
    return;
  }
  if (std::fwrite(data, 1, size, stdout) != size && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
}

}  // namespace

StdoutStream::StdoutStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

// Nothing is kept here: every byte goes on at once. The whole size counts
// as written, failed or not, so that the stream stays good; failures are
// reported at the end of the run (finish).
std::streamsize StdoutStream::Buffer::xsputn(const char* data, std::streamsize size) {
  writeStdoutBytes(data, static_cast<size_t>(size), error);
  return size;
}

StdoutStream::Buffer::int_type StdoutStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  writeStdoutBytes(&byte, 1, error);
  return c;
}

// Like a write, a failed flush leaves the stream good.
int StdoutStream::Buffer::sync() {
  flushStdoutBytes(error);
  return 0;
}

base::Status StdoutStream::finish() {
  flushStdoutBytes(buffer_.error);
  // A failed write of a stream that bypassed writeStdoutBytes (std::cout
  // outside of a run) shows only in the error flag.
  if (buffer_.error == 0 && std::ferror(stdout)) buffer_.error = EIO;
  if (buffer_.error == 0) return base::Ok();
  return base::Error::wrap("writing output", base::SystemReason(buffer_.error));
}

}  // namespace orvane::output
