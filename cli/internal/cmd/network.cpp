/*
 * Defines the network command group with its list and show subcommands. networkCmd only assembles
 * help texts and closures; when a subcommand runs, its closure passes the output stream and the
 * shared RunContext to runNetworkList or runNetworkShow. Those two describe what to fetch and
 * which fields to print, and leave the work to the runList and runShow templates.
 */
#include "cli/internal/cmd/list_show.h"
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
base::Status runNetworkList(std::ostream& out, const RunContext& global);
base::Status runNetworkShow(std::ostream& out, const RunContext& global, const std::string& id);
}  // namespace

// The closures hold `global` by reference, so it must outlive the returned command tree.
std::unique_ptr<command::Command> networkCmd(const RunContext& global) {
  return groupCommand(
      {"network", "Manage external networks (ASNs)",
       {{"List the external networks:",
         "orvane network list"},
        {"Show one network:",
         "orvane network show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"}}},
      listCommand({"list", "List networks in the active org",
                   {{"List the external networks:",
                     "orvane network list"},
                    {"List them as JSON:",
                     "orvane network list -o json"}}},
                  [&global](std::ostream& out) { return runNetworkList(out, global); }),
      showCommand({"show <id>", "Show network details",
                   {{"Show a network:",
                     "orvane network show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
                    {"Show it as JSON:",
                     "orvane network show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 -o json"}}},
                  [&global](std::ostream& out, const std::string& id) { return runNetworkShow(out, global, id); }));
}

namespace {

base::Status runNetworkList(std::ostream& out, const RunContext& global) {
  // Each column names its field by pointer to member, so a renamed field fails to compile here.
  // The optional third entry selects a special rendering, as for the ID and the AS number.
  return runList<api::Network>(out, global, &api::Client::ListNetworkRecords,
                               {{{"ID", &api::Network::ID, Shown::ShortID},
                                 {"ASN", &api::Network::ASN, Shown::ASNumber},
                                 {"NAME", &api::Network::Name},
                                 {"IRR AS-SET", &api::Network::IRRAsSet}},
                                "\n{} network(s)\n"});
}

base::Status runNetworkShow(std::ostream& out, const RunContext& global, const std::string& id) {
  // Turns one network into rows of text, which is why the numbers go through fmt::format: an ASN
  // of 64500 becomes "AS64500".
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
