// Shell completion of orvane's own words: the shell commands, and the names
// and IDs that come live from the service.
#pragma once

#include "cli/internal/cmd/root.h"
#include "cli/internal/command/command.h"

namespace orvane::cmd {

// Adds `completion` and its request commands to `root`, then the hooks that
// complete organisation slugs, router and policy names, record IDs,
// --status and --output values of the commands already registered. The
// live lookups go where the global flags of the line being completed point.
void addCompletion(command::Command& root, const RunContext& global);

}  // namespace orvane::cmd
