/*
 * Defines the policy command group with its list and show subcommands. Listing is a column
 * description given to runList. Showing is written out step by step, because its argument may be a
 * name, an ID or the start of an ID, which findPolicy sorts out, and because the text form ends
 * with a second block for the policy's IR.
 */
#include "cli/internal/base/quote.h"
#include "cli/internal/cmd/list_show.h"
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
base::Status runPolicyList(std::ostream& out, const RunContext& global);
base::Status runPolicyShow(std::ostream& out, const RunContext& global, const std::string& nameOrID);
base::Result<api::Policy> findPolicy(api::Client& client, const std::string& nameOrID);
}  // namespace

// The closures refer to `global`, which must outlive the commands.
std::unique_ptr<command::Command> policyCmd(const RunContext& global) {
  return groupCommand(
      {"policy", "Manage BGP policies",
       {{"List the BGP policies:",
         "orvane policy list"},
        {"Show one policy with its intermediate representation:",
         "orvane policy show transit-in"}}},
      listCommand({"list", "List policies in the active org",
                   {{"List the BGP policies:",
                     "orvane policy list"},
                    {"List them as JSON:",
                     "orvane policy list -o json"}}},
                  [&global](std::ostream& out) { return runPolicyList(out, global); }),
      showCommand({"show <name-or-id>", "Show policy details and IR",
                   {{"Show a policy by name:",
                     "orvane policy show transit-in"},
                    {"Show a policy by ID, as JSON:",
                     "orvane policy show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 -o json"}}},
                  [&global](std::ostream& out, const std::string& nameOrID) {
                    return runPolicyShow(out, global, nameOrID);
                  }));
}

namespace {

base::Status runPolicyList(std::ostream& out, const RunContext& global) {
  return runList<api::Policy>(out, global, &api::Client::ListPolicyRecords,
                              {{{"ID", &api::Policy::ID, Shown::ShortID},
                                {"NAME", &api::Policy::Name},
                                {"DIRECTION", &api::Policy::Direction},
                                {"ACTIVE", &api::Policy::IsActive, Shown::YesNo}},
                               "\n{} policy/policies\n"});
}

base::Status runPolicyShow(std::ostream& out, const RunContext& global, const std::string& nameOrID) {
  // Started before the client, so a sink that cannot be set up fails the command before any
  // request is made.
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  auto policy = findPolicy(*client, nameOrID);
  if (!policy.ok()) return policy.error();
  // Returns right after writing, so the text blocks below do not get mixed into the JSON output.
  if (outFormat(global) == output::Format::Json) return sink->write(out, *policy);
  output::KV(out, {{"ID", policy->ID},
                   {"Name", policy->Name},
                   {"Direction", policy->Direction},
                   {"Active", output::Bool(policy->IsActive)},
                   {"Created", policy->CreatedAt}},
             global.stdoutIsTerminal);
  out << "\nPolicy IR:\n";
  // The IR is printed as JSON in the text form as well, below the label and value rows.
  output::JSON(out, policy->IR);
  return base::Ok();
}

// By ID first; when that fails for any reason, by exact name in the list,
// then as the beginning of one listed ID (a short ID).
base::Result<api::Policy> findPolicy(api::Client& client, const std::string& nameOrID) {
  auto byID = client.GetPolicy(nameOrID);
  if (byID.ok()) return byID;
  auto list = client.ListPolicies();
  // The error of the first lookup is returned, not the list's, since it concerns the policy that
  // was asked for.
  if (!list.ok()) return byID.error();
  if (list->has_value()) {
    for (const api::Policy& p : **list) {
      // Names are tried before ID beginnings, so a policy named "0b7e5c2a" wins over another whose
      // ID starts that way. If two share a name, the first listed is taken.
      if (p.Name == nameOrID) return p;
    }
  }
  if (api::MayBeShortID(nameOrID)) {
    auto candidates = candidatesOf<api::Policy>(list, [](const api::Policy& p) { return p.Name; });
    auto picked = api::PickByIDPrefix(nameOrID, *candidates);
    // An error from the pick is passed on as it is; a pick of nothing falls through to "not found"
    // below.
    if (!picked.ok()) return picked.error();
    if (*picked) {
      for (const api::Policy& p : **list) {
        // The pick holds only a candidate, so its full ID leads back to the whole record in the
        // list already fetched, without another request.
        if (p.ID == (*picked)->id) return p;
      }
    }
  }
  return base::Error(fmt::format("policy {} not found", base::Quote(nameOrID)));
}

}  // namespace

}  // namespace orvane::cmd
