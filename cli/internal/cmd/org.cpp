#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> orgListCmd();
base::Status runOrgList();
}  // namespace

std::unique_ptr<command::Command> orgCmd() {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "org";
  cmd->Short = "Manage organizations";
  cmd->AddCommand(orgListCmd());
  return cmd;
}

namespace {

std::unique_ptr<command::Command> orgListCmd() {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List organizations";
  cmd->Run = [](command::Command&, const command::Args&) { return runOrgList(); };
  return cmd;
}

base::Status runOrgList() {
  return runList<api::Org>(&api::Client::ListOrgs,
                           {{"ID", "SLUG", "NAME", "PLAN"},
                            [](const api::Org& o) {
                              return output::Row{output::Short(o.ID), o.Slug, o.Name, o.PlanTier};
                            },
                            "\n{} org(s)\n"});
}

}  // namespace

}  // namespace orvane::cmd
