/*
 * Passes file calls on to the real file system while logging them, and fails one chosen call on
 * request. The overrides go through note(), which both writes the log line and decides on the
 * failure. Creating a file enters its descriptor in a map that names later calls on it, and
 * closing removes the entry.
 */
#include "support/recording_file_system.h"

#include <cerrno>
#include <utility>

namespace orvane::testing {

void RecordingFileSystem::FailNext(std::string kind, int err, int skip) {
  failKind_ = std::move(kind);
  failErr_ = err;
  failSkip_ = skip;
}

bool RecordingFileSystem::note(const std::string& kind, const std::string& what) {
  // The countdown moves only for calls of the armed kind. After FailNext("write", ENOSPC, 1) the
  // first write finds 1 and leaves 0, and the second finds 0 and fails.
  const bool fail = kind == failKind_ && failSkip_-- == 0;
  calls_.push_back(kind + " " + what + (fail ? " (failed)" : ""));
  if (!fail) return false;
  failKind_.clear();
  errno = failErr_;
  return true;
}

std::string RecordingFileSystem::pathOf(int fd) const {
  const auto found = paths_.find(fd);
  return found == paths_.end() ? "fd " + std::to_string(fd) : found->second;
}

int RecordingFileSystem::CreateUnique(std::string& pathTemplate) {
  // The same test as in note(), made without counting down, so the note() inside is sure to fail
  // and set errno.
  if (failKind_ == "create" && failSkip_ == 0) {
    note("create", pathTemplate);
    return -1;
  }
  // Noted after the call, which fills in the unique part.
  const int fd = system_.CreateUnique(pathTemplate);
  note("create", pathTemplate);
  if (fd >= 0) paths_[fd] = pathTemplate;
  return fd;
}

ssize_t RecordingFileSystem::Write(int fd, const char* data, size_t size) {
  if (note("write", pathOf(fd))) return -1;
  return system_.Write(fd, data, size);
}

int RecordingFileSystem::ChangeMode(int fd, mode_t mode) {
  if (note("chmod", pathOf(fd))) return -1;
  return system_.ChangeMode(fd, mode);
}

int RecordingFileSystem::Sync(int fd) {
  if (note("sync", pathOf(fd))) return -1;
  return system_.Sync(fd);
}

int RecordingFileSystem::Close(int fd) {
  const bool fail = note("close", pathOf(fd));
  // The real close may change errno, so the injected value is saved here and put back after it.
  const int err = errno;
  // Erased before the close, since the system may hand out the same number again afterwards.
  paths_.erase(fd);
  const int closed = system_.Close(fd);
  if (!fail) return closed;
  errno = err;
  return -1;
}

int RecordingFileSystem::Rename(const std::string& from, const std::string& to) {
  if (note("rename", from + " " + to)) return -1;
  return system_.Rename(from, to);
}

int RecordingFileSystem::Unlink(const std::string& path) {
  if (note("unlink", path)) return -1;
  return system_.Unlink(path);
}

int RecordingFileSystem::SyncDirectory(const std::string& dir) {
  if (note("sync-dir", dir)) return -1;
  return system_.SyncDirectory(dir);
}

}  // namespace orvane::testing
