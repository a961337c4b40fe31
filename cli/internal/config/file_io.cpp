#include "cli/internal/config/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/internal/base/files.h"

namespace orvane::config {

namespace fs = std::filesystem;

namespace {

// What a file that is not a regular file is, for messages.
const char* fileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

// The configuration lives in a regular file. Anything else is refused
// before it is read or written: reading a named pipe would wait for a
// writer that never comes. A directory is left to fail as it does when
// read or written.
base::Status checkRegularFile(const std::string& path, mode_t mode) {
  if (S_ISREG(mode) || S_ISDIR(mode)) return base::Ok();
  return base::Error(path + " is " + fileKind(mode) + ", not a regular file");
}

// Follows symbolic links from `path` to the file they end at (which may
// not exist yet).
base::Result<std::string> resolveLinks(std::string path) {
  constexpr int kMaxLinks = 40;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return base::SystemError("lstat", path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return base::SystemError("readlink", path, ec.value());
    path = target.is_absolute() ? target.string() : (fs::path(path).parent_path() / target).string();
  }
  return base::SystemError("open", path, ELOOP);
}

// Closes a descriptor when it goes out of scope; -1 holds none.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The existing file at `target`, opened for writing without changing it;
// -1 when there is none. Fails where writing it in place would fail (a
// file that its owner made read-only: "open <path>: permission denied"),
// and for anything but a regular file.
base::Result<int> openForRewrite(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return -1;
    return base::SystemError("stat", target, errno);
  }
  if (auto regular = checkRegularFile(target, st.st_mode); !regular.ok()) return regular.error();
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::SystemError("open", target, errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Error(target + " is not a regular file");
  }
  return fd;
}

// Writes `data` over the content of the open file: for a directory that
// takes no new files while the file itself may be written.
base::Status rewriteInPlace(int fd, const std::string& target, std::string_view data) {
  ::fchmod(fd, 0600);  // best effort: the file may belong to someone else
  if (auto failed = base::RewriteInPlace(fd, data)) return base::SystemError(failed->op, target, failed->err);
  return base::Ok();
}

}  // namespace

base::Result<std::optional<std::string>> ReadIfExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto regular = checkRegularFile(path, st.st_mode); !regular.ok()) return regular.error();
  }
  // Should the file change into a named pipe meanwhile, opening it still
  // does not wait, and the check after opening refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::SystemError("open", path, errno);
  }
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return base::SystemError("stat", path, err);
  }
  if (auto regular = checkRegularFile(path, st.st_mode); !regular.ok()) {
    ::close(fd);
    return regular.error();
  }
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::SystemError("read", path, err);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

base::Status ReplaceFile(const std::string& path, std::string_view data, base::FileSystem& files) {
  auto target = resolveLinks(path);
  if (!target) return target.error();
  auto existing = openForRewrite(*target);
  if (!existing) return existing.error();
  const FdGuard existingFile(*existing);
  base::StagedFile staged(*target, files);
  if (auto failed = staged.Write(data, 0600)) {
    const bool cannotCreate = std::string_view(failed->op) == "create" &&
                              (failed->err == EACCES || failed->err == EPERM);
    if (cannotCreate && existingFile.get() >= 0) return rewriteInPlace(existingFile.get(), *target, data);
    return base::SystemError(failed->op, staged.path(), failed->err);
  }
  if (auto failed = staged.Place()) return base::SystemError("rename", staged.path() + " " + *target, failed->err);
  std::string dir = fs::path(*target).parent_path().string();
  base::SyncDirectory(dir.empty() ? "." : dir, files);  // best effort: the rename is done either way
  return base::Ok();
}

}  // namespace orvane::config
