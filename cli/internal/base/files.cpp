/*
 * Replaces files whole or in place, reads them, locks their directory and clears away abandoned
 * temporaries. In StagedFile, Write creates a sibling of the target, registers it for removal on a
 * signal and fills it through FinishFile; Place or PlaceAt then renames it, leaving the directory
 * itself to SyncDirectory. The process ID that TemporaryTag puts into the name lets a later run
 * tell leftovers from files still in use. Registrations share static slots, a counter and the
 * saved handlers, and change them only while EndingSignalsHeld blocks the ending signals.
 */
#include "cli/internal/base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace orvane::base {

Error SystemReason(int err) {
  std::string reason = std::system_category().message(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return Error(std::move(reason));
}

Error SystemError(std::string_view op, const std::string& path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += SystemReason(err).message();
  return Error(std::move(text));
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file makes this set failbit on `text` and not badbit on `in`, so it yields an empty
  // string and no error.
  text << in.rdbuf();
  if (in.bad()) return Error("read " + path + ": " + std::strerror(errno));
  return text.str();
}

namespace {

// Returns 0 or the errno of the failed write. One write may take only part of the data: of 10
// bytes with 6 taken, the next call gets the last 4.
int writeAll(FileSystem& fs, int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = fs.Write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

std::optional<FileFailure> FinishFile(int fd, std::string_view data, mode_t mode, FileSystem& fs) {
  std::optional<FileFailure> failure;
  if (const int err = writeAll(fs, fd, data); err != 0) failure = FileFailure{"write", err};
  if (!failure && fs.ChangeMode(fd, mode) != 0) failure = FileFailure{"chmod", errno};
  if (!failure && fs.Sync(fd) != 0) failure = FileFailure{"sync", errno};
  // Close stands first in the condition so that it runs after an earlier failure too; its own
  // error never hides that one.
  if (fs.Close(fd) != 0 && !failure) failure = FileFailure{"close", errno};
  return failure;
}

std::optional<FileFailure> RewriteInPlace(int fd, std::string_view data) {
  if (::ftruncate(fd, 0) != 0) return FileFailure{"truncate", errno};
  // Truncating leaves the offset where it was: after a read of 100 bytes, writing without this
  // seek would start at offset 100, behind 100 zero bytes.
  if (::lseek(fd, 0, SEEK_SET) < 0) return FileFailure{"write", errno};
  if (const int err = writeAll(SystemFileSystem(), fd, data); err != 0) return FileFailure{"write", err};
  if (::fsync(fd) != 0) return FileFailure{"sync", errno};
  return std::nullopt;
}

int CreateSibling(const std::string& target, std::string_view tag, std::string* path, FileSystem& fs) {
  const std::filesystem::path file(target);
  // For "/x/config.yaml" and ".tmp-4711-" the template is "/x/.config.yaml.tmp-4711-XXXXXX".
  // Staying in the target's directory keeps the later rename within one file system.
  std::string name = ".";
  name += file.filename().string();
  name += tag;
  name += "XXXXXX";
  *path = (file.parent_path() / name).string();
  return fs.CreateUnique(*path);
}

std::string TemporaryTag(std::string_view kind) {
  std::string tag(kind);
  tag += '-';
  tag += std::to_string(::getpid());
  tag += '-';
  return tag;
}

namespace {

constexpr auto kLegacyTemporaryAge = std::chrono::minutes(10);

// The process ID in a temporary's name after its tag ("4711-abcdef"), 0
// for a name without one.
pid_t writerOf(std::string_view afterTag) {
  const size_t dash = afterTag.find('-');
  if (dash == std::string_view::npos || dash == 0) return 0;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(afterTag.data(), afterTag.data() + dash, pid);
  // The number must fill everything before the dash: "47x-abcdef" parses as 47 but stops at the x,
  // so it counts as a name without a process ID.
  return ec == std::errc() && end == afterTag.data() + dash ? pid : 0;
}

// Signal 0 only asks whether the process exists. A refusal such as EPERM still proves that it
// does, so ESRCH alone means gone. An ID since reused by another process also counts as running,
// which keeps the leftover.
bool processRuns(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH; }

// What follows ".<name>.tmp-" or ".<name>.old-" in `entry` for one of
// `names`; none when the entry is no temporary of theirs.
std::optional<std::string_view> afterTemporaryTag(std::string_view entry,
                                                  std::initializer_list<std::string_view> names) {
  if (!entry.starts_with('.')) return std::nullopt;
  entry.remove_prefix(1);
  for (std::string_view name : names) {
    if (!entry.starts_with(name)) continue;
    const std::string_view tag = entry.substr(name.size());
    // Both tags are five characters long, hence the 5. When one name is the start of another, as
    // "a" is of "a.b", the entry ".a.b.tmp-1-x" fails here for "a" and the loop goes on to "a.b".
    if (tag.starts_with(".tmp-") || tag.starts_with(".old-")) return tag.substr(5);
  }
  return std::nullopt;
}

bool isStale(const std::filesystem::path& path, std::string_view afterTag) {
  // A known writer decides alone, whatever the file's age. Age counts only for names without an
  // ID, and a time that can't be read keeps the entry.
  if (const pid_t writer = writerOf(afterTag); writer > 0) return !processRuns(writer);
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  return !ec && std::filesystem::file_time_type::clock::now() - written > kLegacyTemporaryAge;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& dir, std::initializer_list<std::string_view> names) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    const std::string name = entry.path().filename().string();
    const auto afterTag = afterTemporaryTag(name, names);
    if (!afterTag || !isStale(entry.path(), *afterTag)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// ---- locks ----

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

Result<DirectoryLock> DirectoryLock::Acquire(const std::string& dir, std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kRetryPause = std::chrono::milliseconds(20);
  DirectoryLock lock(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.fd_ < 0) return SystemError("open", dir, errno);
  bool onLockFile = false;
  const auto deadline = Clock::now() + patience;
  // flock has no timeout of its own, so the lock is polled without blocking. The first try comes
  // before the deadline check, so even a patience of zero gets one attempt.
  while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    // Where a directory can't be locked itself (NFS locks only what is
    // open for writing), a lock file in it stands for it.
    if ((err == EBADF || err == ENOLCK) && !onLockFile) {
      const std::string lockFile = (std::filesystem::path(dir) / ".lock").string();
      ::close(lock.fd_);
      lock.fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (lock.fd_ < 0) return SystemError("open", lockFile, errno);
      onLockFile = true;
      continue;
    }
    if (err != EWOULDBLOCK) return SystemError("lock", dir, err);
    if (Clock::now() >= deadline) {
      // Rounded up, so that a patience of 1500 ms reads "2 s" and a short one never "0 s".
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(patience).count();
      return Error(dir + " is locked by another process (gave up after " + std::to_string(seconds) + " s)");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  // The move leaves -1 in the local object, whose destructor would otherwise close the descriptor
  // and drop the lock.
  return Result<DirectoryLock>(std::move(lock));
}

void SyncDirectory(const std::string& dir, FileSystem& fs) { fs.SyncDirectory(dir); }

// ---- files removed when a signal ends the process ----

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

// A signal handler reaches nothing but static storage, so the registered
// paths live here, and with them the handlers that were there before.
struct RemovalSlot {
  char path[PATH_MAX];
  volatile sig_atomic_t used;
};
RemovalSlot removalSlots[8];
int registeredRemovals = 0;
struct sigaction handlersBefore[std::size(kEndingSignals)];
bool handlerInstalled[std::size(kEndingSignals)];

void removeFilesAndResignal(int signal) {
  for (const RemovalSlot& slot : removalSlots) {
    if (slot.used) ::unlink(slot.path);
  }
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    // The earlier handling must be back before the raise, or the signal would come straight back
    // to this handler. The signal is blocked while its handler runs, so the raised one waits until
    // the return.
    if (kEndingSignals[i] == signal && handlerInstalled[i]) ::sigaction(signal, &handlersBefore[i], nullptr);
  }
  ::raise(signal);  // delivered to the earlier handling once this handler returns
}

void installRemovalHandlers() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    handlerInstalled[i] = false;
    if (::sigaction(kEndingSignals[i], nullptr, &handlersBefore[i]) != 0) continue;
    if (handlersBefore[i].sa_handler == SIG_IGN) continue;
    struct sigaction remove {};
    remove.sa_handler = removeFilesAndResignal;
    sigemptyset(&remove.sa_mask);
    // True only where the handler was really replaced, so that restoring leaves ignored signals
    // and failed installations alone.
    handlerInstalled[i] = ::sigaction(kEndingSignals[i], &remove, nullptr) == 0;
  }
}

void restoreHandlers() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (handlerInstalled[i]) ::sigaction(kEndingSignals[i], &handlersBefore[i], nullptr);
    handlerInstalled[i] = false;
  }
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() {
  const sigset_t ending = endingSignals();
  ::sigprocmask(SIG_BLOCK, &ending, &previous_);
}

// Puts back the earlier mask instead of unblocking the signals, so that holds can nest: the one in
// RemovedOnSignal's constructor ends inside the one in StagedFile::Write, and the signals stay
// blocked until the outer one ends.
EndingSignalsHeld::~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

RemovedOnSignal::RemovedOnSignal(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  const EndingSignalsHeld held;
  for (size_t i = 0; i < std::size(removalSlots); ++i) {
    if (removalSlots[i].used) continue;
    std::memcpy(removalSlots[i].path, path.c_str(), path.size() + 1);
    removalSlots[i].used = 1;
    slot_ = static_cast<int>(i);
    // The first registration installs the handlers and the release of the last one restores them,
    // so the counter must match the number of used slots.
    if (registeredRemovals++ == 0) installRemovalHandlers();
    return;
  }
}

RemovedOnSignal::RemovedOnSignal(RemovedOnSignal&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

RemovedOnSignal::~RemovedOnSignal() {
  if (slot_ < 0) return;
  const EndingSignalsHeld held;
  removalSlots[slot_].used = 0;
  if (--registeredRemovals == 0) restoreHandlers();
}

// ---- new versions of files ----

StagedFile::StagedFile(std::string target, FileSystem& fs) : fs_(&fs), target_(std::move(target)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fs_(other.fs_),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      pending_(std::exchange(other.pending_, false)),
      removedOnSignal_(std::move(other.removedOnSignal_)) {}

StagedFile::~StagedFile() {
  // Runs before the members are destroyed, so the file is still covered against signals while it
  // is being removed.
  if (pending_) fs_->Unlink(temp_);
}

std::optional<FileFailure> StagedFile::Write(std::string_view data, mode_t mode) {
  int fd = -1;
  {
    const EndingSignalsHeld held;  // until the new file is covered
    fd = CreateSibling(target_, TemporaryTag(".tmp"), &temp_, *fs_);
    if (fd < 0) return FileFailure{"create", errno};
    pending_ = true;
    removedOnSignal_.emplace(temp_);
  }
  if (auto failed = FinishFile(fd, data, mode, *fs_)) {
    fs_->Unlink(temp_);
    pending_ = false;
    removedOnSignal_.reset();
    return failed;
  }
  return std::nullopt;
}

std::optional<FileFailure> StagedFile::Place() { return PlaceAt(target_); }

std::optional<FileFailure> StagedFile::PlaceAt(const std::string& path) {
  // After a failed rename the file stays pending and covered: the caller may try again, or the
  // destructor removes it.
  if (fs_->Rename(temp_, path) != 0) return FileFailure{"rename", errno};
  pending_ = false;
  removedOnSignal_.reset();
  return std::nullopt;
}

}  // namespace orvane::base
