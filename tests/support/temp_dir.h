// Temporary directories and small file helpers for tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// on destruction, even when a test took permissions away from its entries.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "orvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Whole content of a file, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// Creates missing parent directories (0700), then writes the file and sets
// its permission bits to `mode` exactly. Aborts the test process on failure.
void WriteFile(const std::string& path, std::string_view content, int mode = 0644);

// Permission bits (st_mode & 07777) of a path, or -1 when it does not exist.
int FileMode(const std::string& path);

// The names of the entries of a directory, sorted; none when it cannot be read.
std::vector<std::string> DirEntries(const std::string& dir);

}  // namespace orvane::testing
