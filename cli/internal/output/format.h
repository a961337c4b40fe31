// The output formats a command can be asked for.
#pragma once

#include <string_view>

#include "cli/internal/base/result.h"

namespace orvane::output {

enum class Format { Table, Json };

// "table" or "json" in any letter case; "" is table. Anything else is the
// error `unknown output format "<raw>" (use: table, json)`.
base::Result<Format> ParseFormat(std::string_view raw);

}  // namespace orvane::output
