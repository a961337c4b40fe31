#include "cli/internal/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>
#include <fstream>
#include <sstream>
#include <system_error>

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
  text << in.rdbuf();
  if (in.bad()) return Error("read " + path + ": " + std::strerror(errno));
  return text.str();
}

namespace {

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

std::optional<FileFailure> FinishFile(int fd, std::string_view data, mode_t mode) {
  std::optional<FileFailure> failure;
  if (const int err = writeAll(fd, data); err != 0) failure = FileFailure{"write", err};
  if (!failure && ::fchmod(fd, mode) != 0) failure = FileFailure{"chmod", errno};
  if (!failure && ::fsync(fd) != 0) failure = FileFailure{"sync", errno};
  if (::close(fd) != 0 && !failure) failure = FileFailure{"close", errno};
  return failure;
}

std::optional<FileFailure> RewriteInPlace(int fd, std::string_view data) {
  if (::ftruncate(fd, 0) != 0) return FileFailure{"truncate", errno};
  if (::lseek(fd, 0, SEEK_SET) < 0) return FileFailure{"write", errno};
  if (const int err = writeAll(fd, data); err != 0) return FileFailure{"write", err};
  if (::fsync(fd) != 0) return FileFailure{"sync", errno};
  return std::nullopt;
}

int CreateSibling(const std::string& target, std::string_view tag, std::string* path) {
  const std::filesystem::path file(target);
  std::string name = ".";
  name += file.filename().string();
  name += tag;
  name += "XXXXXX";
  *path = (file.parent_path() / name).string();
  return ::mkostemp(path->data(), O_CLOEXEC);
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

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

EndingSignalsHeld::~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

RemovedOnSignal::RemovedOnSignal(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  const EndingSignalsHeld held;
  for (size_t i = 0; i < std::size(removalSlots); ++i) {
    if (removalSlots[i].used) continue;
    std::memcpy(removalSlots[i].path, path.c_str(), path.size() + 1);
    removalSlots[i].used = 1;
    slot_ = static_cast<int>(i);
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

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      pending_(std::exchange(other.pending_, false)),
      removedOnSignal_(std::move(other.removedOnSignal_)) {}

StagedFile::~StagedFile() {
  if (pending_) ::unlink(temp_.c_str());
}

std::optional<FileFailure> StagedFile::Write(std::string_view data, mode_t mode) {
  int fd = -1;
  {
    const EndingSignalsHeld held;  // until the new file is covered
    fd = CreateSibling(target_, ".tmp-", &temp_);
    if (fd < 0) return FileFailure{"create", errno};
    pending_ = true;
    removedOnSignal_.emplace(temp_);
  }
  if (auto failed = FinishFile(fd, data, mode)) {
    ::unlink(temp_.c_str());
    pending_ = false;
    removedOnSignal_.reset();
    return failed;
  }
  return std::nullopt;
}

std::optional<FileFailure> StagedFile::Place() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return FileFailure{"rename", errno};
  pending_ = false;
  removedOnSignal_.reset();
  return std::nullopt;
}

}  // namespace orvane::base
