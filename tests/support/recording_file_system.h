// A file system for tests that makes the real calls and notes each one, and
// can make the first call of one kind fail instead, as a full disk or a
// failing device would.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/internal/base/file_system.h"

namespace orvane::testing {

class RecordingFileSystem : public base::FileSystem {
 public:
  // Makes a call of `kind` fail with `err` without making it (a close
  // still releases its descriptor): the next one, or the one after `skip`
  // more. Kinds: "create", "write", "chmod", "sync", "close", "rename",
  // "unlink", "sync-dir".
  void FailNext(std::string kind, int err, int skip = 0);

  // The calls made so far, each its kind and path: "sync <path>",
  // "rename <from> <to>", "sync-dir <dir>". A failed call ends in " (failed)".
  const std::vector<std::string>& calls() const { return calls_; }

  int CreateUnique(std::string& pathTemplate) override;
  ssize_t Write(int fd, const char* data, size_t size) override;
  int ChangeMode(int fd, mode_t mode) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int SyncDirectory(const std::string& dir) override;

 private:
  // Notes the call; true when it is to fail (errno is then set).
  bool note(const std::string& kind, const std::string& what);
  std::string pathOf(int fd) const;

  base::FileSystem& system_ = base::SystemFileSystem();
  std::map<int, std::string> paths_;  // open descriptor -> its file
  std::vector<std::string> calls_;
  std::string failKind_;
  int failErr_ = 0;
  int failSkip_ = 0;
};

}  // namespace orvane::testing
