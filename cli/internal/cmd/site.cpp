#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> siteListCmd();
base::Status runSiteList();
}  // namespace

std::unique_ptr<command::Command> siteCmd() {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "site";
  cmd->Short = "Manage sites";
  cmd->AddCommand(siteListCmd());
  return cmd;
}

namespace {

std::unique_ptr<command::Command> siteListCmd() {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List sites in the active org";
  cmd->Run = [](command::Command&, const command::Args&) { return runSiteList(); };
  return cmd;
}

base::Status runSiteList() {
  return runList<api::Site>(&api::Client::ListSites,
                            {{"ID", "NAME", "CITY", "COUNTRY"},
                             [](const api::Site& s) {
                               return output::Row{output::Short(s.ID), s.Name, s.City, s.Country};
                             },
                             "\n{} site(s)\n"});
}

}  // namespace

}  // namespace orvane::cmd
