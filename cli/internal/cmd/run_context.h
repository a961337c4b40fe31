// What one run of the command tree works with, handed to every command:
// the values of the global flags, what the environment set and the request
// set-up.
#pragma once

#include <string>

#include "cli/internal/api/client.h"

namespace orvane::cmd {

// What the environment sets for a run, read once at start: the stand-ins
// for --server, --token and --org (ORVANE_SERVER, ORVANE_TOKEN,
// ORVANE_ORG; an empty variable counts as unset), and whether requests are
// logged on standard error (ORVANE_DEBUG not empty).
struct Environment {
  std::string server{}, token{}, org{};
  bool logRequests = false;
};
Environment ReadEnvironment();

// The values of the global flags are written only by the command-line
// parser; the rest is set before the tree is built and not changed after.
struct RunContext {
  std::string server, token, org, output;
  Environment env{};
  api::HttpSetup http{};  // what every request of the run carries (its User-Agent, the request log)
  std::string jq{};  // --jq: a jq expression for the JSON output, "" for none
};

}  // namespace orvane::cmd
