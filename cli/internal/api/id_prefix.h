// Short IDs: the first bytes of an identifier, as the lists show them,
// standing for the one identifier that begins with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/base/result.h"

namespace orvane::api {

// The service's identifiers are 36 bytes long.
inline constexpr size_t kFullIDBytes = 36;
// A shorter prefix matches too much to be of use.
inline constexpr size_t kShortestIDPrefix = 4;

// A listed object that a short ID may stand for, with the name it is shown
// by when the prefix is ambiguous.
struct IDCandidate {
  std::string id, name;
};

// Whether `arg` may be a short ID: 4 to 35 bytes.
bool MayBeShortID(std::string_view arg);

// The one candidate whose ID begins with `prefix`; none when no ID does;
// when several do, an error that lists them ("ambiguous ID prefix "d644":
// matches" and a line "  <id>  <name>" each).
base::Result<std::optional<IDCandidate>> PickByIDPrefix(std::string_view prefix,
                                                         const std::vector<IDCandidate>& candidates);

}  // namespace orvane::api
