#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> routerListCmd(const RunContext& global);
std::unique_ptr<command::Command> routerShowCmd(const RunContext& global);
base::Status runRouterList(std::ostream& out, const RunContext& global);
base::Status runRouterShow(std::ostream& out, const RunContext& global, const std::string& nameOrID);
}  // namespace

std::unique_ptr<command::Command> routerCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "router";
  cmd->Short = "Manage routers";
  cmd->Examples = {
      {"List the routers:",
       "orvane router list"},
      {"Show one router by name:",
       "orvane router show edge-1"},
  };
  cmd->AddCommand(routerListCmd(global));
  cmd->AddCommand(routerShowCmd(global));
  return cmd;
}

namespace {

std::unique_ptr<command::Command> routerListCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List routers in the active org";
  cmd->Examples = {
      {"List the routers:",
       "orvane router list"},
      {"List them as JSON:",
       "orvane router list -o json"},
  };
  cmd->Run = [&global](command::Command& self, const command::Args&) {
    return runRouterList(self.Out(), global);
  };
  return cmd;
}

std::unique_ptr<command::Command> routerShowCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "show <name-or-id>";
  cmd->Short = "Show router details";
  cmd->Examples = {
      {"Show a router by name:",
       "orvane router show edge-1"},
      {"Show a router by ID, as JSON:",
       "orvane router show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 -o json"},
  };
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runRouterShow(self.Out(), global, args[0]);
  };
  return cmd;
}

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
