/*
 * Decides when a failed lookup deserves a second try and finds the full ID for it; withShortID
 * calls isNotFound first, then resolveShortID.
 */
#include "cli/internal/cmd/short_ids.h"

namespace orvane::cmd {

// The text must begin with this, so an error wrapped in a prefix does not count as not found.
bool isNotFound(const base::Error& error) { return error.text().starts_with("API error 404:"); }

std::string joinNonEmpty(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += part;
  }
  return joined;
}

base::Result<std::optional<std::string>> resolveShortID(const std::string& arg, const CandidateLister& list) {
  auto candidates = list();
  // The service's own answer stands when its list cannot be had.
  if (!candidates.ok()) return std::optional<std::string>();
  auto picked = api::PickByIDPrefix(arg, *candidates);
  if (!picked.ok()) return picked.error();
  if (!*picked) return std::optional<std::string>();
  return std::optional<std::string>((*picked)->id);
}

}  // namespace orvane::cmd
