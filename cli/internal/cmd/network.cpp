#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> networkListCmd(const RunContext& global);
std::unique_ptr<command::Command> networkShowCmd(const RunContext& global);
base::Status runNetworkList(std::ostream& out, const RunContext& global);
base::Status runNetworkShow(std::ostream& out, const RunContext& global, const std::string& id);
}  // namespace

std::unique_ptr<command::Command> networkCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "network";
  cmd->Short = "Manage external networks (ASNs)";
  cmd->Examples = {
      {"List the external networks:",
       "orvane network list"},
      {"Show one network:",
       "orvane network show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
  };
  cmd->AddCommand(networkListCmd(global));
  cmd->AddCommand(networkShowCmd(global));
  return cmd;
}

namespace {

std::unique_ptr<command::Command> networkListCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List networks in the active org";
  cmd->Examples = {
      {"List the external networks:",
       "orvane network list"},
      {"List them as JSON:",
       "orvane network list -o json"},
  };
  cmd->Run = [&global](command::Command& self, const command::Args&) {
    return runNetworkList(self.Out(), global);
  };
  return cmd;
}

std::unique_ptr<command::Command> networkShowCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "show <id>";
  cmd->Short = "Show network details";
  cmd->Examples = {
      {"Show a network:",
       "orvane network show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
      {"Show it as JSON:",
       "orvane network show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 -o json"},
  };
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runNetworkShow(self.Out(), global, args[0]);
  };
  return cmd;
}

base::Status runNetworkList(std::ostream& out, const RunContext& global) {
  return runList<api::Network>(out, global, &api::Client::ListNetworkRecords,
                               {{{"ID", &api::Network::ID, Shown::ShortID},
                                 {"ASN", &api::Network::ASN, Shown::ASNumber},
                                 {"NAME", &api::Network::Name},
                                 {"IRR AS-SET", &api::Network::IRRAsSet}},
                                "\n{} network(s)\n"});
}

base::Status runNetworkShow(std::ostream& out, const RunContext& global, const std::string& id) {
  return runShow<api::Network>(out, global, &api::Client::GetNetwork, id, [](const api::Network& n) {
    return LabelValues{{"ID", n.ID},
                       {"ASN", fmt::format("AS{}", n.ASN)},
                       {"Name", n.Name},
                       {"IRR AS-SET", n.IRRAsSet},
                       {"Max prefixes IPv4", fmt::format("{}", n.MaxPrefixesIPv4)},
                       {"Max prefixes IPv6", fmt::format("{}", n.MaxPrefixesIPv6)},
                       {"PeeringDB ID", fmt::format("{}", n.PeeringDBID)},
                       {"Created", n.CreatedAt}};
  }, [](api::Client& client) {
    return candidatesOf<api::Network>(client.ListNetworks(), [](const api::Network& n) { return n.Name; });
  });
}

}  // namespace

}  // namespace orvane::cmd
