// File helpers shared by the configuration store, enrollment and the
// transport: system error texts, whole-file reading and synced writing,
// and new versions of files that replace the old ones whole.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "cli/internal/base/file_system.h"
#include "cli/internal/base/result.h"

namespace orvane::base {

// "<op> <path>: <reason>", the reason being the system's text for `err`
// starting in lower case ("open /x/config.yaml: permission denied").
Error SystemError(std::string_view op, const std::string& path, int err);

// The system's text for `err` alone, starting in lower case ("no space
// left on device").
Error SystemReason(int err);

// The whole content of a file. Error: "open <path>: <reason>" or
// "read <path>: <reason>" with the C library's reason as it stands.
Result<std::string> ReadFile(const std::string& path);

// The step of FinishFile that failed and its errno.
struct FileFailure {
  const char* op;  // "write", "chmod", "sync" or "close"
  int err;
};

// Writes all of `data` to the new file `fd`, sets its permission bits to
// exactly `mode`, syncs it to disk and closes it; the descriptor is closed
// also when a step fails. Nothing when all went well.
std::optional<FileFailure> FinishFile(int fd, std::string_view data, mode_t mode,
                                      FileSystem& fs = SystemFileSystem());

// Replaces the content of the open file `fd` with `data`: truncates it,
// writes from the start and syncs it to disk. The descriptor stays open.
// Nothing when all went well; "truncate", "write" or "sync" otherwise.
std::optional<FileFailure> RewriteInPlace(int fd, std::string_view data);

// A new file beside `target`, created with a unique name made from the
// target's file name and `tag` ("<dir>/.<name><tag>XXXXXX"); -1 with errno
// set when it can't be created. `path` receives the name (the template, on
// failure).
int CreateSibling(const std::string& target, std::string_view tag, std::string* path,
                  FileSystem& fs = SystemFileSystem());

// The tag that marks a temporary file of this process: "<kind>-<pid>-",
// for example ".tmp-4711-". RemoveStaleTemporaries reads the process ID
// back.
std::string TemporaryTag(std::string_view kind);

// Removes what runs that ended without cleaning up (killed) left beside
// the files `names` in `dir`: entries ".<name>.tmp-<pid>-*" and
// ".<name>.old-<pid>-*" (a directory with what is in it) whose process no
// longer runs. Those of a process that still runs stay. Entries from before
// the process ID was part of the name (".<name>.tmp-XXXXXX") are removed
// once they are ten minutes old. Best effort: failures are ignored.
void RemoveStaleTemporaries(const std::string& dir, std::initializer_list<std::string_view> names);

// An exclusive advisory lock (flock) on a directory, held by the writers
// of the files in it while they read, change and write them; released when
// the object goes away (or the process ends). A file system that can't lock
// a directory gets a lock file ".lock" in it instead (mode 0600).
class DirectoryLock {
 public:
  // Waits at most `patience` for a lock that another process holds.
  // Errors: "<dir> is locked by another process (gave up after <n> s)", or
  // the system's error ("open <dir>: ...").
  static Result<DirectoryLock> Acquire(const std::string& dir, std::chrono::milliseconds patience);

  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Syncs the directory entry changes in `dir` (a rename into it) to disk.
// Best effort: a failure changes nothing for the caller.
void SyncDirectory(const std::string& dir, FileSystem& fs = SystemFileSystem());

// While it lives, the file at `path` is removed should SIGINT, SIGTERM,
// SIGHUP or SIGQUIT end the process (signals the process ignores stay
// ignored); the signal then takes the course it would have taken. For
// temporary files that must not outlive an interrupted run. A few such
// files can be registered at a time; beyond that, or for a path too long,
// the file is simply not covered.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::string& path);
  RemovedOnSignal(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal& operator=(RemovedOnSignal&&) = delete;
  ~RemovedOnSignal();

 private:
  int slot_ = -1;
};

// Holds back SIGINT, SIGTERM, SIGHUP and SIGQUIT while it lives: a file can
// be created and registered with RemovedOnSignal before one of them lands.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The new version of a file: written in full and synced under a temporary
// name beside the file ("<dir>/.<name>.tmp-<pid>-XXXXXX"), then renamed over it,
// so that a reader finds the old file or the new one, never a part. Until it
// is placed, the temporary file is removed when this object goes away, and
// also when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process. Every
// step goes through `fs`.
class StagedFile {
 public:
  explicit StagedFile(std::string target, FileSystem& fs = SystemFileSystem());
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Creates the temporary file and writes `data` to it with the permission
  // bits `mode` (see FinishFile); call once. Nothing when all went well,
  // else the step that failed: "create", or one of FinishFile's. Nothing is
  // left behind after a failure.
  std::optional<FileFailure> Write(std::string_view data, mode_t mode);

  // Moves the written file over the target. Nothing when it was moved,
  // else "rename" and why.
  std::optional<FileFailure> Place();
  // Moves the written file to `path` instead, in the same file system.
  std::optional<FileFailure> PlaceAt(const std::string& path);

  const std::string& target() const { return target_; }
  // The temporary file's name (after a failed creation, the name tried).
  const std::string& path() const { return temp_; }

 private:
  FileSystem* fs_;
  std::string target_;
  std::string temp_;
  bool pending_ = false;  // the temporary file exists and was not placed
  std::optional<RemovedOnSignal> removedOnSignal_;
};

}  // namespace orvane::base
