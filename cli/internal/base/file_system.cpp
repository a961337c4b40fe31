/*
 * Forwards file operations to the system through one stateless object shared by its callers; short
 * writes and interrupted calls are reported, not retried.
 */
#include "cli/internal/base/file_system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvane::base {

namespace {

class SystemCalls final : public FileSystem {
 public:
  // mkostemp writes the unique part into the string's own buffer, so afterwards `pathTemplate`
  // names the created file.
  int CreateUnique(std::string& pathTemplate) override { return ::mkostemp(pathTemplate.data(), O_CLOEXEC); }
  ssize_t Write(int fd, const char* data, size_t size) override { return ::write(fd, data, size); }
  int ChangeMode(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int Sync(int fd) override { return ::fsync(fd); }
  int Close(int fd) override { return ::close(fd); }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str());
  }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }
  int SyncDirectory(const std::string& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int synced = ::fsync(fd);
    // close may overwrite errno, so the value left by fsync is kept across it for the caller.
    const int err = errno;
    ::close(fd);
    errno = err;
    return synced;
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static SystemCalls calls;
  return calls;
}

}  // namespace orvane::base
