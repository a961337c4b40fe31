// The development server as a process of its own, on the ports and with the
// options a test asks for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane::testing {

class DevServer {
 public:
  // Starts orvane-devserver with `args` (listeners and options) and waits
  // up to 30 s for its "ready" line. ORVANE_DEV_* variables of the test's
  // environment are not passed on.
  explicit DevServer(const std::vector<std::string>& args);
  // Stops the server (SIGTERM).
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Whether the server printed its "ready" line.
  bool ready() const { return ready_; }
  // Sends SIGTERM and returns the exit status (-1 if it had to be killed
  // or could not be started).
  int stop();

  // From the start-up lines; empty when a listener is off.
  std::string http, https, caFile, apiKey;
  std::string startupText;

 private:
  void spawn(const std::vector<std::string>& args);
  void readStartup();

  pid_t pid_ = -1;
  int out_ = -1;
  int exitStatus_ = -1;
  bool ready_ = false;
};

}  // namespace orvane::testing
