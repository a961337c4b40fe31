// Commands that take an ID accept a short one too: the argument goes to
// the service as it is, and only when the service does not know it is it
// looked up as the beginning of a listed ID.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/api/client.h"
#include "cli/internal/api/id_prefix.h"
#include "cli/internal/base/result.h"

namespace orvane::cmd {

using CandidateLister = std::function<base::Result<std::vector<api::IDCandidate>>()>;

// Whether the service answered that what was asked for does not exist.
bool isNotFound(const base::Error& error);

// The full ID that `arg` stands for among what `list` gives: none when no
// listed ID begins with it or the list cannot be had; an error when
// several do.
base::Result<std::optional<std::string>> resolveShortID(const std::string& arg, const CandidateLister& list);

// Calls `call` with `arg`. When the service answers 404 and `arg` may be a
// short ID (4 to 35 bytes), the IDs from `list` are searched for it: with
// one match `call` is made again with the full ID, several give an error
// that lists them, none give the first answer. `call` returns a
// base::Result or a base::Status.
template <typename Call>
auto withShortID(const std::string& arg, const CandidateLister& list, Call&& call) -> decltype(call(arg)) {
  auto first = call(arg);
  if (first.ok() || !api::MayBeShortID(arg) || !isNotFound(first.error())) return first;
  auto full = resolveShortID(arg, list);
  if (!full.ok()) return full.error();
  if (!*full) return first;
  return call(**full);
}

// The non-empty ones of `parts`, a blank between each two: how an object
// without a name of its own is shown among candidates.
std::string joinNonEmpty(std::initializer_list<std::string_view> parts);

// The candidates of a fetched list: each record's ID and what it is shown
// by.
template <typename T, typename Name>
base::Result<std::vector<api::IDCandidate>> candidatesOf(const base::Result<api::List<T>>& list, Name&& name) {
  if (!list.ok()) return list.error();
  std::vector<api::IDCandidate> candidates;
  if (*list) {
    for (const T& record : **list) candidates.push_back({record.ID, name(record)});
  }
  return candidates;
}

}  // namespace orvane::cmd
