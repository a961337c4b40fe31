/*
 * Defines the org command group, whose one subcommand prints the organisations the token may see;
 * orgCmd wires the closure and runOrgList hands the request and the columns to runList.
 */
#include "cli/internal/cmd/list_show.h"
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
base::Status runOrgList(std::ostream& out, const RunContext& global);
}  // namespace

// `global` is captured by reference and has to outlive the command.
std::unique_ptr<command::Command> orgCmd(const RunContext& global) {
  return groupCommand(
      {"org", "Manage organizations",
       {{"List the organisations the token may see:",
         "orvane org list"},
        {"The same as JSON:",
         "orvane org list -o json"}}},
      listCommand({"list", "List organizations",
                   {{"List the organisations the token may see:",
                     "orvane org list"},
                    {"The same as JSON:",
                     "orvane org list -o json"}}},
                  [&global](std::ostream& out) { return runOrgList(out, global); }));
}

namespace {

base::Status runOrgList(std::ostream& out, const RunContext& global) {
  // Only the ID has a special rendering, the short form; the other columns name just a header and
  // a field.
  return runList<api::Org>(out, global, &api::Client::ListOrgRecords,
                           {{{"ID", &api::Org::ID, Shown::ShortID},
                             {"SLUG", &api::Org::Slug},
                             {"NAME", &api::Org::Name},
                             {"PLAN", &api::Org::PlanTier}},
                            "\n{} org(s)\n"});
}

}  // namespace

}  // namespace orvane::cmd
