// The system calls with which files are written, synced and renamed into
// place, behind an interface: the program makes the real calls, and tests
// put in an implementation that notes their order or makes one of them
// fail, without a real crash or a full disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace orvane::base {

// Each call returns what its system call returns and sets errno as it does.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // mkostemp with O_CLOEXEC: creates a new file from `pathTemplate`, whose
  // last six characters ("XXXXXX") become the unique part.
  virtual int CreateUnique(std::string& pathTemplate) = 0;
  virtual ssize_t Write(int fd, const char* data, size_t size) = 0;
  virtual int ChangeMode(int fd, mode_t mode) = 0;  // fchmod
  virtual int Sync(int fd) = 0;                     // fsync
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  // Syncs the entries of the directory `dir` (a rename into it) to disk:
  // opens it, fsyncs it and closes it.
  virtual int SyncDirectory(const std::string& dir) = 0;
};

// The real calls.
FileSystem& SystemFileSystem();

}  // namespace orvane::base
