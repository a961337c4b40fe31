#include "cli/internal/base/process_start.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace orvane::base {
namespace {

void turnOffCoreDumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// open() takes the lowest free descriptor: with the lower standard ones
// open, that is `fd` itself.
void occupyStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (isOpen(fd)) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened != fd && opened >= 0) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

void PrepareProcess() {
  turnOffCoreDumps();
  occupyStandardDescriptors();
}

}  // namespace orvane::base
