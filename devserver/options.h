// Command-line options of orvane-devserver.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::devserver {

// Where a listener binds; port 0 asks the system for a free port.
struct Endpoint {
  std::string host;
  int port = 0;
  bool enabled = true;
};

struct Options {
  Endpoint http{"127.0.0.1", 8080, true};
  Endpoint https{"127.0.0.1", 8443, true};
  bool requireClientCert = false;
  std::string stateDir;  // empty: a temporary directory, removed at exit
  std::string dataFile;  // empty: the built-in sample data
  size_t extraRouters = 0;
  std::string routerListFile;  // empty: the first organisation's routers, rendered
  bool quiet = false;
  bool autoApprove = false;
  std::optional<int> approveAfterSeconds;
  std::string deviceUser = "alice";
  int deviceExpiresSeconds = 600;
  int jobStepMs = 1000;
  int jobListDelayMs = 0;
  std::vector<std::string> failJobsOf;     // router names or IDs
  std::vector<std::string> endlessJobsOf;  // router names or IDs
  int unavailableJobReads = 0;
  int busyGenerations = 0;
  int tokenLifetimeSeconds = 12 * 60 * 60;
  std::string passwordFile;
  std::string apiKey;  // empty: ORVANE_DEV_API_KEY, the state directory, or a new one
  bool printData = false;
  bool help = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws UsageError with a one-line reason.
Options parseOptions(int argc, const char* const* argv);

// "127.0.0.1:8080", "[::1]:0", "8443" (loopback), or "off".
Endpoint parseEndpoint(const std::string& text);

const char* usageText();

}  // namespace orvane::devserver
