/*
 * Checks whether standard input is a terminal and reads single lines with unbuffered calls,
 * retrying those that a signal interrupts.
 */
#include "cli/internal/terminal/input.h"

#include <unistd.h>

#include <cerrno>

#include "cli/internal/base/files.h"

namespace orvane::terminal {

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

base::Result<std::string> ReadLine(int fd, bool* tooLong) {
  std::string line;
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::SystemReason(errno);
    if (n == 0) {
      if (!any) return base::Error("end of input");
      break;
    }
    any = true;
    if (c == '\n') break;
    // At most 65535 bytes are kept, one being left for the line feed; `tooLong` is only ever set
    // here, so it must be false beforehand.
    if (line.size() + 1 >= kMaxLineBytes) {
      *tooLong = true;
      continue;
    }
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace orvane::terminal
