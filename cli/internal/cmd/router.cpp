/*
 * Builds the `router` command group and serves its list and show subcommands. The command objects
 * only hold callbacks; the work starts when one of them calls runRouterList or runRouterShow,
 * which name the client method and the layout and leave the sequence to runList and runShow. There
 * the JSON sink is started first, then the client is made, then the request is sent, and the first
 * failure is returned without going further.
 */
#include "cli/internal/cmd/list_show.h"
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
base::Status runRouterList(std::ostream& out, const RunContext& global);
base::Status runRouterShow(std::ostream& out, const RunContext& global, const std::string& nameOrID);
}  // namespace

// The callbacks keep a reference to `global` because the parser writes the flag values after the
// tree is built, so a copy taken here would miss them. `global` must therefore outlive the
// returned command.
std::unique_ptr<command::Command> routerCmd(const RunContext& global) {
  return groupCommand(
      {"router", "Manage routers",
       {{"List the routers:",
         "orvane router list"},
        {"Show one router by name:",
         "orvane router show edge-1"}}},
      listCommand({"list", "List routers in the active org",
                   {{"List the routers:",
                     "orvane router list"},
                    {"List them as JSON:",
                     "orvane router list -o json"}}},
                  [&global](std::ostream& out) { return runRouterList(out, global); }),
      showCommand({"show <name-or-id>", "Show router details",
                   {{"Show a router by name:",
                     "orvane router show edge-1"},
                    {"Show a router by ID, as JSON:",
                     "orvane router show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 -o json"}}},
                  [&global](std::ostream& out, const std::string& nameOrID) {
                    return runRouterShow(out, global, nameOrID);
                  }));
}

namespace {

base::Status runRouterList(std::ostream& out, const RunContext& global) {
  return runList<api::Router>(out, global, &api::Client::ListRouterRecords,
                              {{{"ID", &api::Router::ID, Shown::ShortID},
                                {"NAME", &api::Router::Name},
                                {"PLATFORM", &api::Router::Platform},
                                {"MGMT IP", &api::Router::ManagementIP},
                                {"ACTIVE", &api::Router::IsActive, Shown::YesNo}},
                               "\n{} router(s)\n"});
}

base::Status runRouterShow(std::ostream& out, const RunContext& global, const std::string& nameOrID) {
  // No candidate lister is passed, so the argument goes to FindRouterByName once, as typed,
  // without a second try as a short ID.
  return runShow<
      api::Router>(out, global, &api::Client::FindRouterByName, nameOrID, [](const api::Router& r) {
    return LabelValues{{"ID", r.ID},
                       {"Name", r.Name},
                       {"Platform", r.Platform},
                       {"Management IP", r.ManagementIP},
                       {"Drift mode", r.DriftMode},
                       {"Active", output::Bool(r.IsActive)},
                       {"Created", r.CreatedAt}};
  });
}

}  // namespace

}  // namespace orvane::cmd
