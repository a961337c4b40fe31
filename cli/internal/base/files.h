// File helpers shared by the configuration store, enrollment and the
// transport: system error texts, whole-file reading and synced writing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "cli/internal/base/result.h"

namespace orvane::base {

// "<op> <path>: <reason>", the reason being the system's text for `err`
// starting in lower case ("open /x/config.yaml: permission denied").
Error SystemError(std::string_view op, const std::string& path, int err);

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

// Syncs the directory entry changes in `dir` (a rename into it) to disk.
// Best effort: a failure changes nothing for the caller.
void SyncDirectory(const std::string& dir);

}  // namespace orvane::base
