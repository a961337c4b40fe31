// File helpers shared by the configuration store, enrollment and the
// transport: system error texts, whole-file reading and synced writing.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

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
std::optional<FileFailure> FinishFile(int fd, std::string_view data, mode_t mode);

// Replaces the content of the open file `fd` with `data`: truncates it,
// writes from the start and syncs it to disk. The descriptor stays open.
// Nothing when all went well; "truncate", "write" or "sync" otherwise.
std::optional<FileFailure> RewriteInPlace(int fd, std::string_view data);

// Syncs the directory entry changes in `dir` (a rename into it) to disk.
// Best effort: a failure changes nothing for the caller.
void SyncDirectory(const std::string& dir);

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

}  // namespace orvane::base
