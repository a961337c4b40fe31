/*
 * Builds the `site` command group, whose one subcommand lists sites. Its callback passes the run
 * context to runSiteList, which gives runList the client method and the table columns; runList
 * makes the client, fetches and prints, and returns the first error it meets.
 */
#include "cli/internal/cmd/list_show.h"
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
base::Status runSiteList(std::ostream& out, const RunContext& global);
}  // namespace

// The callback runs after this function has returned and reads flag values parsed later, so it
// refers to `global`, which must live as long as the command.
std::unique_ptr<command::Command> siteCmd(const RunContext& global) {
  return groupCommand(
      {"site", "Manage sites",
       {{"List the sites of the default organisation:",
         "orvane site list"},
        {"List the sites of another organisation as JSON:",
         "orvane site list --org acme -o json"}}},
      listCommand({"list", "List sites in the active org",
                   {{"List the sites of the default organisation:",
                     "orvane site list"},
                    {"List the sites of another organisation as JSON:",
                     "orvane site list --org acme -o json"}}},
                  [&global](std::ostream& out) { return runSiteList(out, global); }));
}

namespace {

base::Status runSiteList(std::ostream& out, const RunContext& global) {
  return runList<api::Site>(out, global, &api::Client::ListSiteRecords,
                            {{{"ID", &api::Site::ID, Shown::ShortID},
                              {"NAME", &api::Site::Name},
                              {"CITY", &api::Site::City},
                              {"COUNTRY", &api::Site::Country}},
                             "\n{} site(s)\n"});
}

}  // namespace

}  // namespace orvane::cmd
