/*
 * Puts a new set of credential files in place in two stages, so that a later run can complete what
 * a killed one began. SwitchCredentials gathers the staged files in a fresh directory, renames
 * that to the fixed pending name and calls movePendingIntoPlace; FinishCredentialSwitch enters at
 * that last stage. The pending directory is the state they share, changed only under the
 * directory's lock. A failure before the rename discards the gathered files, while one after it
 * leaves the switch pending.
 */
#include "cli/internal/config/credentials.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/internal/config/config.h"

namespace orvane::config {

namespace fs = std::filesystem;

namespace {

// The names a switch moves, in this order. A file gathered under another name would stay behind
// and make the rmdir in movePendingIntoPlace fail.
constexpr const char* kCredentialNames[] = {"cli.key", "cli.crt", "ca.crt"};

std::string pendingSwitch(const std::string& dir) {
  return (fs::path(dir) / ("." + std::string(kCredentialsGathering) + ".new")).string();
}

void noteStep(const SwitchStepHook& afterStep, std::string_view step) {
  if (afterStep) afterStep(step);
}

// Whether `path` is a directory, not a link to one.
bool isDirectoryItself(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves every file of the pending switch over its namesake in `dir`, then
// removes the switch's directory. A file that is already in place (a
// killed run moved it) is simply not there any more.
base::Status movePendingIntoPlace(const std::string& dir, const SwitchStepHook& afterStep,
                                  base::FileSystem& system) {
  const std::string pending = pendingSwitch(dir);
  for (const char* name : kCredentialNames) {
    const std::string from = (fs::path(pending) / name).string();
    const std::string to = (fs::path(dir) / name).string();
    if (system.Rename(from, to) != 0) {
      // ENOENT also covers a name that the set never held.
      if (errno != ENOENT) return base::SystemError("rename", to, errno);
      continue;
    }
    noteStep(afterStep, std::string("placed ") + name);
  }
  if (::rmdir(pending.c_str()) != 0 && errno != ENOENT) return base::SystemError("remove", pending, errno);
  base::SyncDirectory(dir, system);
  noteStep(afterStep, "done");
  return base::Ok();
}

bool switchPending(const std::string& dir) {
  struct stat st {};
  return ::lstat(pendingSwitch(dir).c_str(), &st) == 0;
}

// A new directory beside the files that receives the new set.
base::Result<std::string> makeGatheringDir(const std::string& dir) {
  std::string path = (fs::path(dir) / ("." + std::string(kCredentialsGathering) +
                                       base::TemporaryTag(".tmp") + "XXXXXX"))
                         .string();
  // mkdtemp fills in the X's within `path` itself, so the returned string is the name really made.
  if (::mkdtemp(path.data()) == nullptr) return base::SystemError("mkdir", path, errno);
  return path;
}

}  // namespace

base::Status FinishCredentialSwitch(const std::string& dir, const SwitchStepHook& afterStep) {
  if (!switchPending(dir)) return base::Ok();
  const base::EndingSignalsHeld held;
  auto lock = LockForWriting(dir);
  if (!lock) return lock.error();
  // The first look was taken without the lock, so it has to be repeated here.
  if (!switchPending(dir)) return base::Ok();  // finished by another run meanwhile
  return movePendingIntoPlace(dir, afterStep, base::SystemFileSystem());
}

std::optional<SwitchFailure> SwitchCredentials(const std::string& dir, const std::vector<NewCredential>& files,
                                               const SwitchStepHook& afterStep, base::FileSystem& system) {
  const base::EndingSignalsHeld held;
  auto lock = LockForWriting(dir);
  if (!lock) return SwitchFailure{0, lock.error()};
  // An older switch must go first: the rename below can't replace a pending directory that still
  // holds files.
  if (switchPending(dir)) {
    if (auto finished = movePendingIntoPlace(dir, afterStep, system); !finished) return SwitchFailure{0, finished.error()};
  }
  // Tested before gathering, since a rename onto a directory would fail only after the switch was
  // made, and would fail again in each run that tried to finish it.
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string target = (fs::path(dir) / files[i].name).string();
    if (isDirectoryItself(target)) return SwitchFailure{i, base::SystemError("rename", target, EISDIR)};
  }

  auto gathering = makeGatheringDir(dir);
  if (!gathering) return SwitchFailure{0, gathering.error()};
  noteStep(afterStep, "gathering");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string into = (fs::path(*gathering) / files[i].name).string();
    if (auto failed = files[i].staged->PlaceAt(into)) {
      std::error_code ignored;
      fs::remove_all(*gathering, ignored);
      return SwitchFailure{i, base::SystemError(failed->op, into, failed->err)};
    }
    noteStep(afterStep, "gathered " + files[i].name);
  }
  // The gathered names are synced before the rename, so that a crash does not leave a pending
  // directory lacking some of them.
  base::SyncDirectory(*gathering, system);
  // The switch is made by this rename; what follows only carries it out.
  if (system.Rename(*gathering, pendingSwitch(dir)) != 0) {
    // Saved first, because remove_all may change errno.
    const int err = errno;
    std::error_code ignored;
    fs::remove_all(*gathering, ignored);
    return SwitchFailure{0, base::SystemError("rename", pendingSwitch(dir), err)};
  }
  base::SyncDirectory(dir, system);
  noteStep(afterStep, "switched");
  // Index 0 here stands for the set as a whole, not for the file that failed.
  if (auto placed = movePendingIntoPlace(dir, afterStep, system); !placed) return SwitchFailure{0, placed.error()};
  return std::nullopt;
}

}  // namespace orvane::config
