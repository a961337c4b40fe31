// The enrolled credential files (cli.key, cli.crt, ca.crt) are replaced as
// one set, so that a key never stands beside the certificate of another:
// the new files are gathered in a directory beside them, which one rename
// makes the pending switch (".credentials.new"); they are then moved into
// place. A run killed after that rename leaves the switch pending, and the
// next run that uses or writes the files finishes it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/base/files.h"
#include "cli/internal/base/result.h"

namespace orvane::config {

// A new file of the set: written, not yet placed, and the name it takes
// in the directory ("cli.key").
struct NewCredential {
  base::StagedFile* staged;
  std::string name;
};

// Called after each step of a switch with the step's name; tests stop the
// switch there as a killed process would.
using SwitchStepHook = std::function<void(std::string_view step)>;

// Which file a switch failed for (its index in the set) and why.
struct SwitchFailure {
  size_t file;
  base::Error error;
};

// Replaces the files of `dir` named in `files` with the staged ones, all
// together, under the directory's lock (LockForWriting) and with SIGINT,
// SIGTERM, SIGHUP and SIGQUIT held until it is done. A switch left pending
// by an earlier run is finished first. A name taken by a directory fails
// before anything changes ("rename <path>: is a directory"). Files of the
// directory not in the set stay as they are. The renames and directory
// syncs go through `system`.
std::optional<SwitchFailure> SwitchCredentials(const std::string& dir, const std::vector<NewCredential>& files,
                                               const SwitchStepHook& afterStep = {},
                                               base::FileSystem& system = base::SystemFileSystem());

// Finishes a switch that an earlier run left pending in `dir`; does
// nothing (and takes no lock) when there is none.
base::Status FinishCredentialSwitch(const std::string& dir, const SwitchStepHook& afterStep = {});

}  // namespace orvane::config
