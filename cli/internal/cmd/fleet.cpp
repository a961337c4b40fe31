// The pieces of a fleet deployment that need no service: the selection of
// routers, the progress texts and the summary.
#include "cli/internal/cmd/fleet.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/json/writer.h"

namespace orvane::cmd {

namespace {

// Turns the routers of the org and the flags into a list of fleet entries, and later turns that
// list, with the states the run has written into it, into text. SelectFleet takes one of three
// ways: by names, the whole org or one site; the result carries copies of the routers, so it does
// not depend on the lists it came from. stateWord gives one set of status words to the table, the
// counts line and the JSON. Nothing here sends requests or keeps state between calls; the bar
// texts are computed from the numbers passed in.
constexpr size_t kBarCells = 10;

// The first router in list order whose name or ID is the key.
std::unordered_map<std::string_view, size_t> routersByNameOrID(const std::vector<api::Router>& routers) {
  // The keys are views into the strings of `routers`, so the index must not outlive that vector or
  // see it change.
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(routers.size() * 2);
  for (size_t i = 0; i < routers.size(); ++i) {
    // emplace leaves an existing key alone, which is what makes the earlier router win when a name
    // or ID occurs twice.
    index.emplace(routers[i].Name, i);
    index.emplace(routers[i].ID, i);
  }
  return index;
}

base::Error notFound(const std::vector<std::string>& unknown) {
  if (unknown.size() == 1) return base::Error("router " + base::Quote(unknown.front()) + " not found");
  std::string quoted;
  for (const std::string& name : unknown) quoted += (quoted.empty() ? "" : ", ") + base::Quote(name);
  return base::Error(fmt::format("{} routers not found: {}", unknown.size(), quoted));
}

// Entries come out in the order of `names`, not in list order, and inactive routers are taken too.
// One unknown name makes the whole selection fail, but only after the loop, so that the error can
// list them all.
base::Result<std::vector<FleetEntry>> namedRouters(const std::vector<api::Router>& routers,
                                                   const std::vector<std::string>& names) {
  const auto index = routersByNameOrID(routers);
  std::vector<FleetEntry> entries;
  std::vector<std::string> unknown;
  // Holds list positions rather than names, so a router given once by name and once by ID gets a
  // single entry.
  std::unordered_set<size_t> taken;
  for (const std::string& name : names) {
    auto found = index.find(name);
    if (found == index.end()) {
      unknown.push_back(name);
    } else if (taken.insert(found->second).second) {
      entries.emplace_back(routers[found->second]);
    }
  }
  if (!unknown.empty()) return notFound(unknown);
  return entries;
}

// Resolves to the ID because routers refer to their site by SiteID only; the first match in list
// order wins.
base::Result<std::string> siteIDOf(const std::vector<api::Site>& sites, const std::string& nameOrID) {
  for (const api::Site& site : sites) {
    if (site.Name == nameOrID || site.ID == nameOrID) return site.ID;
  }
  return base::Error("site " + base::Quote(nameOrID) + " not found");
}

// The active routers (of one site, when `siteID` is set) to deploy; the
// inactive ones as skipped.
std::vector<FleetEntry> activeRouters(const std::vector<api::Router>& routers, const std::string* siteID) {
  // Skipped routers stay in the result so that the summary can show them; with a null `siteID` no
  // router is filtered out.
  std::vector<FleetEntry> entries;
  for (const api::Router& router : routers) {
    if (siteID && router.SiteID != *siteID) continue;
    FleetEntry& entry = entries.emplace_back(router);
    if (!router.IsActive) {
      entry.state = FleetState::kSkipped;
      entry.reason = "inactive";
    }
  }
  return entries;
}

// The STATUS cell and JSON "status" of an entry.
std::string_view stateWord(FleetState state, bool dryRun) {
  // Only kSelected depends on `dryRun`: after a real run it means that no deployment was accepted
  // or refused, for example because an interrupt came first.
  switch (state) {
    case FleetState::kSelected: return dryRun ? "would deploy" : "not started";
    case FleetState::kSkipped: return "skipped";
    case FleetState::kQueued: return "queued";
    case FleetState::kFailed: return "failed";
    case FleetState::kAbandoned: return "unknown";
    case FleetState::kSucceeded: return "succeeded";
    case FleetState::kJobFailed: return "job failed";
    case FleetState::kTimedOut: return "timed out";
  }
  return "";
}

// Joins word and reason, as in "skipped: inactive" or "timed out: still running"; without a reason
// the word stands alone.
std::string statusCell(const FleetEntry& entry, bool dryRun) {
  const std::string_view word = stateWord(entry.state, dryRun);
  if (entry.reason.empty()) return std::string(word);
  return fmt::format("{}: {}", word, entry.reason);
}

// The JSON summary: one {"router", "artifact", "job", "status", "error"}
// object a router; an empty text is null.
struct FleetSummary {
  // A reference, not a copy: the summary is meant to live only as long as the call that writes it.
  const std::vector<FleetEntry>& entries;
  bool dryRun;

  void writeJson(json::JsonWriter& w) const {
    auto textOrNull = [&w](const std::string& text) { text.empty() ? w.null() : w.string(text); };
    w.beginArray();
    for (const FleetEntry& entry : entries) {
      w.beginObject();
      w.key("router");
      w.string(entry.router.Name);
      w.key("artifact");
      textOrNull(entry.artifactID);
      w.key("job");
      textOrNull(entry.jobID);
      w.key("status");
      w.string(stateWord(entry.state, dryRun));
      w.key("error");
      textOrNull(entry.reason);
      w.endObject();
    }
    w.endArray();
  }

  // Builds the same objects as writeJson, as a jq value that the caller then owns. A key added to
  // one of the two must be added to the other, or filtered and plain JSON differ.
  jv toJv() const {
    auto text = [](std::string_view value) { return jv_string_sized(value.data(), static_cast<int>(value.size())); };
    auto textOrNull = [&text](const std::string& value) { return value.empty() ? jv_null() : text(value); };
    // The size only reserves room; the array starts with length 0 and grows by the appends below.
    jv array = jv_array_sized(static_cast<int>(entries.size()));
    for (const FleetEntry& entry : entries) {
      // jv_object_set and jv_array_append consume their arguments and return the new value, so the
      // result must be assigned back and nothing here is freed by hand.
      jv object = jv_object_set(jv_object(), jv_string("router"), text(entry.router.Name));
      object = jv_object_set(object, jv_string("artifact"), textOrNull(entry.artifactID));
      object = jv_object_set(object, jv_string("job"), textOrNull(entry.jobID));
      object = jv_object_set(object, jv_string("status"), text(stateWord(entry.state, dryRun)));
      object = jv_object_set(object, jv_string("error"), textOrNull(entry.reason));
      array = jv_array_append(array, object);
    }
    return array;
  }
};

// "1240 router(s): 1237 queued, 3 failed": every state that occurs, in a
// fixed order.
std::string countsLine(const std::vector<FleetEntry>& entries, bool dryRun) {
  // Lists all eight states, so the counts add up to the number of entries. A new state has to be
  // added here as well, or its routers go uncounted.
  static constexpr FleetState kOrder[] = {FleetState::kSucceeded, FleetState::kQueued,   FleetState::kSelected,
                                          FleetState::kJobFailed, FleetState::kTimedOut, FleetState::kFailed,
                                          FleetState::kAbandoned, FleetState::kSkipped};
  std::string line = fmt::format("{} router(s)", entries.size());
  const char* separator = ": ";
  for (FleetState state : kOrder) {
    const auto count = std::count_if(entries.begin(), entries.end(), [state](const FleetEntry& e) { return e.state == state; });
    if (count == 0) continue;
    line += fmt::format("{}{} {}", separator, count, stateWord(state, dryRun));
    separator = ", ";
  }
  return line;
}

}  // namespace

// The flags are bound to the fields of `values` by pointer, so `values` must stay in place until
// parsing is done. The default of 8 for --parallel is also the initial value in FleetFlags; keep
// the two equal.
void AddFleetFlags(command::FlagSet& flags, FleetFlags& values) {
  flags.Bool(&values.all, "all", 0, false, "deploy to every active router of the org");
  flags.String(&values.site, "site", 0, "", "deploy to the active routers of a site (name or ID)");
  flags.String(&values.routersFrom, "routers-from", 0, "",
               "deploy to the routers named in a file, one name or ID per line (- for standard input)");
  flags.Int(&values.parallel, "parallel", 0, 8, "deployments in flight at once");
  flags.Bool(&values.dryRun, "dry-run", 0, false, "list the routers that would be deployed, and deploy nothing");
  flags.Bool(&values.yes, "yes", 0, false, "do not ask for confirmation");
}

base::Result<std::vector<FleetEntry>> SelectFleet(const std::vector<api::Router>& routers,
                                                  const std::vector<api::Site>& sites, const FleetFlags& flags,
                                                  const std::vector<std::string>& names) {
  // `names` counts only with --routers-from, which goes before --all, and --all before --site.
  // `sites` is looked at only in the last case.
  if (!flags.routersFrom.empty()) return namedRouters(routers, names);
  if (flags.all) return activeRouters(routers, nullptr);
  auto siteID = siteIDOf(sites, flags.site);
  if (!siteID) return siteID.error();
  return activeRouters(routers, &*siteID);
}

std::vector<std::string> RouterNamesIn(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    // Without a further newline find gives npos, and min turns that into the rest of the text, so
    // a last line without a line end still counts.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string name = base::TrimSpace(std::string(text.substr(0, end)));
    if (!name.empty()) names.push_back(std::move(name));
    // Skips the newline too, but never past the end. For "a\nb" the first round drops 2
    // characters; in the second, end is 1 and the cut is limited to the 1 that is left.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return names;
}

std::string DeployBarText(size_t done, size_t total, size_t failed, WatchClock::duration elapsed) {
  // Both values round down, so 100% shows only when all are done: 312 of 1240 gives 25% and 2
  // filled cells, 1239 of 1240 gives 99% and 9. A total of 0 shows as complete and avoids the
  // division by zero.
  const size_t percent = total == 0 ? 100 : done * 100 / total;
  const size_t filled = total == 0 ? kBarCells : done * kBarCells / total;
  std::string bar = "▕";
  for (size_t i = 0; i < kBarCells; ++i) bar += i < filled ? "█" : "░";
  bar += "▏";
  std::string text = fmt::format("deploying  {}/{} {} {}%", done, total, bar, percent);
  if (failed > 0) text += fmt::format("  {} failed", failed);
  if (done > 0 && done < total) {
    // Assumes that the rest goes at the average pace so far: 20 of 100 done after 10 s gives 10 s
    // * 80 / 20 = 40 s. The condition above keeps the divisor from being 0 and the subtraction
    // from wrapping.
    const auto left = elapsed * static_cast<long>(total - done) / static_cast<long>(done);
    text += "  ETA " + ElapsedText(left);
  }
  return text;
}

std::string JobsBarText(size_t succeeded, size_t failed, size_t running) {
  return fmt::format("jobs  {} succeeded  {} failed  {} running", succeeded, failed, running);
}

base::Status WriteFleetSummary(std::ostream& out, bool terminal, const std::vector<FleetEntry>& entries,
                               output::Format format, bool dryRun, const JsonSink& sink) {
  // JSON carries the full artifact and job IDs, while the table below shortens them and adds the
  // platform and the counts line.
  if (format == output::Format::Json) return sink.write(out, FleetSummary{entries, dryRun});
  output::TableBuilder table({"ROUTER", "PLATFORM", "ARTIFACT", "JOB", "STATUS"}, terminal, entries.size());
  for (const FleetEntry& entry : entries) {
    table.add({entry.router.Name, entry.router.Platform, output::Short(entry.artifactID), output::Short(entry.jobID),
               statusCell(entry, dryRun)});
  }
  table.write(out);
  out << "\n" << countsLine(entries, dryRun) << "\n";
  return base::Ok();
}

}  // namespace orvane::cmd
