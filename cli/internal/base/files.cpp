#include "cli/internal/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvane::base {

Error SystemError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::system_category().message(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error(std::move(text));
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error("read " + path + ": " + std::strerror(errno));
  return text.str();
}

namespace {

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

std::optional<FileFailure> FinishFile(int fd, std::string_view data, mode_t mode) {
  std::optional<FileFailure> failure;
  if (const int err = writeAll(fd, data); err != 0) failure = FileFailure{"write", err};
  if (!failure && ::fchmod(fd, mode) != 0) failure = FileFailure{"chmod", errno};
  if (!failure && ::fsync(fd) != 0) failure = FileFailure{"sync", errno};
  if (::close(fd) != 0 && !failure) failure = FileFailure{"close", errno};
  return failure;
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace orvane::base
