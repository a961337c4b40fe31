/*
 * Turns a requested format name into a Format; an unknown name comes back as an error quoting the
 * input, not as a default.
 */
#include "cli/internal/output/format.h"

#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"

namespace orvane::output {

base::Result<Format> ParseFormat(std::string_view raw) {
  if (raw.empty() || base::EqualsIgnoringAsciiCase(raw, "table")) return Format::Table;
  if (base::EqualsIgnoringAsciiCase(raw, "json")) return Format::Json;
  return base::Error("unknown output format " + base::Quote(raw) + " (use: table, json)");
}

}  // namespace orvane::output
