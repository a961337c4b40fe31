#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> orgListCmd(const RunContext& global);
base::Status runOrgList(std::ostream& out, const RunContext& global);
}  // namespace

std::unique_ptr<command::Command> orgCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "org";
  cmd->Short = "Manage organizations";
  cmd->Examples = {
      {"List the organisations the token may see:",
       "orvane org list"},
      {"The same as JSON:",
       "orvane org list -o json"},
  };
  cmd->AddCommand(orgListCmd(global));
  return cmd;
}

namespace {

std::unique_ptr<command::Command> orgListCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List organizations";
  cmd->Examples = {
      {"List the organisations the token may see:",
       "orvane org list"},
      {"The same as JSON:",
       "orvane org list -o json"},
  };
  cmd->Run = [&global](command::Command& self, const command::Args&) {
    return runOrgList(self.Out(), global);
  };
  return cmd;
}

base::Status runOrgList(std::ostream& out, const RunContext& global) {
  return runList<api::Org>(out, global, &api::Client::ListOrgRecords,
                           {{{"ID", &api::Org::ID, Shown::ShortID},
                             {"SLUG", &api::Org::Slug},
                             {"NAME", &api::Org::Name},
                             {"PLAN", &api::Org::PlanTier}},
                            "\n{} org(s)\n"});
}

}  // namespace

}  // namespace orvane::cmd
