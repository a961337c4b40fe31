/*
 * Decides whether an argument can be a short ID, and resolves one by comparing its bytes with the
 * start of each candidate's ID.
 */
#include "cli/internal/api/id_prefix.h"

#include "cli/internal/base/quote.h"

namespace orvane::api {

bool MayBeShortID(std::string_view arg) { return arg.size() >= kShortestIDPrefix && arg.size() < kFullIDBytes; }

base::Result<std::optional<IDCandidate>> PickByIDPrefix(std::string_view prefix,
                                                         const std::vector<IDCandidate>& candidates) {
  std::vector<const IDCandidate*> matches;
  for (const IDCandidate& c : candidates) {
    if (std::string_view(c.id).starts_with(prefix)) matches.push_back(&c);
  }
  // No match is a success that holds an empty optional, so callers must tell it apart from the
  // ambiguity error.
  if (matches.empty()) return std::optional<IDCandidate>();
  if (matches.size() == 1) return std::optional<IDCandidate>(*matches.front());
  std::string text = "ambiguous ID prefix " + base::Quote(prefix) + ": matches";
  for (const IDCandidate* c : matches) text += "\n  " + c->id + "  " + c->name;
  return base::Error(text);
}

}  // namespace orvane::api
