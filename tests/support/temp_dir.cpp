/*
 * Creates uniquely named directories that clean up after themselves, and reads, writes and
 * inspects files for tests. Removal runs in two steps, first restoring the owner's access
 * throughout the tree and then deleting it. Setup errors end the test through DieWithErrno, while
 * errors met in lookups come back as empty or -1 results.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "cli/internal/base/files.h"
#include "support/fatal.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

// An empty TMPDIR counts as unset; otherwise the paths would start at the root directory.
std::string tempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Gives the owner full access to every directory below `path` (symbolic
// links are not followed), so that remove_all can descend everywhere.
void makeRemovable(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Must come before the listing, which needs read and search permission on this directory.
  chmod(path.c_str(), 0700);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path, ec)) makeRemovable(entry.path());
}

// Works upwards until it meets an existing directory or the empty parent of a relative path, then
// creates the missing levels on the way back. EEXIST is accepted because another process may
// create the same level in between.
void createDirectories(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::exists(dir, ec)) return;
  createDirectories(dir.parent_path());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) DieWithErrno("creating " + dir.string());
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = tempRoot() + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) DieWithErrno("mkdtemp " + pattern);
  path_ = buffer.data();
}

TempDir::~TempDir() {
  makeRemovable(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::optional<std::string> ReadFile(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

void WriteFile(const std::string& path, std::string_view content, int mode) {
  createDirectories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so the check below also catches write errors that show up only
  // then. The chmod is needed because the umask limits the mode a new file gets.
  out.close();
  if (!out || chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) DieWithErrno("writing " + path);
}

int FileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  // The mask drops the file type: a regular file with st_mode 0100644 gives 0644.
  return static_cast<int>(st.st_mode & 07777);
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, and sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvane::testing
