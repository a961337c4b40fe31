// What one run of the command tree works with, handed to every command:
// the values of the global flags, what the environment set, the request
// set-up, the build's version and update-check address, whether standard
// output and standard error are terminals, the clock, the configuration
// store and the maker of API clients. The process's
// entry point fills it in once; tests fill in their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/internal/api/client.h"
#include "cli/internal/base/clock.h"
#include "cli/internal/config/store.h"
#include "cli/internal/output/output.h"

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

  std::string version = "dev";  // the running build's version
  std::string updateCheckURL{};  // where the update check reads the latest released version
  bool stdoutIsTerminal = false;
  bool stderrIsTerminal = false;
  std::shared_ptr<base::MonotonicClock> clock = std::make_shared<base::SteadyClock>();
  std::shared_ptr<config::Store> config = config::FileStore();  // server, token and organisation kept between runs
  std::shared_ptr<api::ClientFactory> clients = api::DefaultClientFactory();

  // Text from the service as it goes to standard output (see
  // output::Displayed).
  std::string displayed(std::string_view text,
                        ::orvane::output::LineBreaks breaks = ::orvane::output::LineBreaks::Escape) const {
    return ::orvane::output::Displayed(text, stdoutIsTerminal, breaks);
  }
};

}  // namespace orvane::cmd
