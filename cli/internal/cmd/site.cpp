#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> siteListCmd(const RunContext& global);
base::Status runSiteList(std::ostream& out, const RunContext& global);
}  // namespace

std::unique_ptr<command::Command> siteCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "site";
  cmd->Short = "Manage sites";
  cmd->Examples = {
      {"List the sites of the default organisation:",
       "orvane site list"},
      {"List the sites of another organisation as JSON:",
       "orvane site list --org acme -o json"},
  };
  cmd->AddCommand(siteListCmd(global));
  return cmd;
}

namespace {

std::unique_ptr<command::Command> siteListCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List sites in the active org";
  cmd->Examples = {
      {"List the sites of the default organisation:",
       "orvane site list"},
      {"List the sites of another organisation as JSON:",
       "orvane site list --org acme -o json"},
  };
  cmd->Run = [&global](command::Command& self, const command::Args&) {
    return runSiteList(self.Out(), global);
  };
  return cmd;
}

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
