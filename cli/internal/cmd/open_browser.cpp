// The desktop's URL opener, started for the browser device authorization
// and left to run on its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/root.h"

extern char** environ;

namespace orvane::cmd {

namespace {

constexpr const char* kURLOpener = "xdg-open";

bool isWebURL(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

// Starts argv[0] (found on PATH, no shell) in a session of its own, its
// standard streams on /dev/null, and does not wait for it. A short-lived
// intermediate process starts it, so that it is adopted by init and never
// becomes our zombie; only the intermediate is waited for. A program that
// cannot be started is ignored.
void startDetached(std::vector<std::string> argv) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  const pid_t intermediate = ::fork();
  if (intermediate == 0) {
    pid_t started = 0;
    const int failed = posix_spawnp(&started, args[0], &files, &attributes, args.data(), environ);
    ::_exit(failed == 0 ? 0 : 1);
  }
  if (intermediate > 0) {
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
}

}  // namespace

void openBrowser(const std::string& url) {
  // Anything but a web address could make the desktop start some other
  // program or open a local file; such a URL is only shown.
  if (!isWebURL(url)) return;
  startDetached({kURLOpener, url});
}

}  // namespace orvane::cmd
