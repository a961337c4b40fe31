// The configuration file on disk: read whole, and replaced whole so that
// every reader finds the old text or the new one, never a part.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/internal/base/file_system.h"
#include "cli/internal/base/result.h"

namespace orvane::config {

// The whole file, or nothing when it does not exist. Anything but a
// regular file is refused before it is read ("<path> is a named pipe, not
// a regular file"); a directory fails as reading it does.
base::Result<std::optional<std::string>> ReadIfExists(const std::string& path);

// Replaces the file at `path` (or the file its symbolic links lead to) with
// one of mode 0600 holding `data`: written in full under a temporary name
// beside it, synced, renamed over it, and the directory synced, each step
// through `files`. Readers see either the old or the new text; a failed
// step leaves the old file and no temporary one. Where the directory takes
// no new file, an existing file is rewritten in place instead, so that a
// change (a removed token) is never lost.
base::Status ReplaceFile(const std::string& path, std::string_view data,
                         base::FileSystem& files = base::SystemFileSystem());

}  // namespace orvane::config
