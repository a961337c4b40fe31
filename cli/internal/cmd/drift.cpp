/*
 * Builds the drift command group, which lists drift records and marks single ones as acknowledged
 * or resolved. Listing turns the router filter into an ID, asks the service for matching records
 * and prints them as a table or through the JSON sink. Acknowledging and resolving share another
 * path: the typed ID, a lister of candidate records and the request to make go to withShortID, and
 * a confirmation is printed only if that succeeds. Each handler connects for itself through
 * mustClient, so building the commands needs no configuration or network.
 */
#include "cli/internal/cmd/list_show.h"
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
// These are defined after driftCmd in a second unnamed-namespace block, which belongs to the same
// namespace as this one.
std::unique_ptr<command::Command> driftListCmd(const RunContext& global);
base::Status runDriftList(std::ostream& out, const RunContext& global, const std::string& statusFilter,
                          const std::string& routerFilter);
base::Status runDriftAck(std::ostream& out, const RunContext& global, const std::string& driftID);
CandidateLister driftCandidates(api::Client& client);
base::Status runDriftResolve(std::ostream& out, const RunContext& global, const std::string& driftID);
}  // namespace

std::unique_ptr<command::Command> driftCmd(const RunContext& global) {
  return groupCommand(
      {"drift", "Inspect configuration drift",
       {{"List the open drift records:",
         "orvane drift list --status open"},
        {"Acknowledge one:",
         "orvane drift ack 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"}}},
      driftListCmd(global),
      showCommand({"ack <drift-id>", "Acknowledge a drift event",
                   {{"Acknowledge a drift record:",
                     "orvane drift ack 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
                    {"Acknowledge it, then list what is still open:",
                     "orvane drift ack 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 && orvane drift list --status open"}}},
                  [&global](std::ostream& out, const std::string& driftID) { return runDriftAck(out, global, driftID); }),
      showCommand({"resolve <drift-id>", "Mark a drift event as resolved",
                   {{"Mark a drift record as resolved:",
                     "orvane drift resolve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
                    {"Resolve it, then list what is still open:",
                     "orvane drift resolve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 && orvane drift list --status open"}}},
                  [&global](std::ostream& out, const std::string& driftID) {
                    return runDriftResolve(out, global, driftID);
                  }));
}

namespace {

// An empty string in either field means that no filter applies.
struct DriftListFlags {
  std::string status;
  std::string router;
};

std::unique_ptr<command::Command> driftListCmd(const RunContext& global) {
  // Shared with the run closure because the flag set only stores raw pointers to the fields, which
  // must stay valid after this function returns.
  auto flags = std::make_shared<DriftListFlags>();
  auto cmd = listCommand({"list", "List detected drift events",
                          {{"List all drift records:",
                            "orvane drift list"},
                           {"List the open ones of one router:",
                            "orvane drift list --status open --router 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
                           {"List them as JSON:",
                            "orvane drift list -o json"}}},
                         [&global, flags](std::ostream& out) {
                           // The fields are read when the command runs, after parsing has filled
                           // them; copying their values while building the command would capture
                           // empty filters.
                           return runDriftList(out, global, flags->status, flags->router);
                         });
  // The value is passed to ListDrift as typed; nothing here compares it with the three listed
  // words.
  cmd->Flags().String(&flags->status, "status", 0, "", "filter by status: open, acknowledged, resolved");
  cmd->Flags().String(&flags->router, "router", 0, "", "filter by router ID");
  return cmd;
}

base::Status runDriftList(std::ostream& out, const RunContext& global, const std::string& statusFilter,
                          const std::string& routerFilter) {
  // A sink that can't be started ends the command before the configuration is loaded or a request
  // is made.
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  // Takes names as well as IDs: an empty filter or a 36-byte value passes through unchanged, and
  // anything else is looked up by name first. So "edge-1" costs one more request, and a failed
  // lookup ends the command before any drift is listed.
  auto routerID = routerIDFilter(*client, routerFilter);
  if (!routerID.ok()) return routerID.error();
  auto records = client->ListDrift(statusFilter, *routerID);
  if (!records.ok()) return records.error();
  // The filter sees the empty list: its results are all that is printed.
  if ((!*records || (*records)->empty()) && !sink->filtered()) {
    // Reached both for an absent list and for an empty one; the absent case is tested first
    // because an empty optional must not be dereferenced.
    out << "No drift records found.\n";
    return base::Ok();
  }
  // The ID column uses the short form, and ack and resolve pass their argument through
  // withShortID, so a change to one side has to consider the other.
  return printList<api::DriftRecord>(out, global, *sink, *records,
                                     {{{"ID", &api::DriftRecord::ID, Shown::ShortID},
                                       {"Router", &api::DriftRecord::RouterName},
                                       {"Type", &api::DriftRecord::DriftType},
                                       {"Severity", &api::DriftRecord::Severity},
                                       {"Status", &api::DriftRecord::Status},
                                       {"Created", &api::DriftRecord::CreatedAt}},
                                      ""});
}

base::Status runDriftAck(std::ostream& out, const RunContext& global, const std::string& driftID) {
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  // The lister holds a reference to the client, which the shared pointer above keeps alive until
  // this function returns. The callback uses the ID that withShortID hands it, not the text that
  // was typed.
  auto done = withShortID(driftID, driftCandidates(*client),
                          [&](const std::string& id) { return client->AcknowledgeDrift(id); });
  if (!done.ok()) return done;
  out << "Drift acknowledged.\n";
  return base::Ok();
}

// Follows the same steps as runDriftAck with a different request. It doesn't look at the record's
// status first, so acknowledging is not a condition imposed here.
base::Status runDriftResolve(std::ostream& out, const RunContext& global, const std::string& driftID) {
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  auto done = withShortID(driftID, driftCandidates(*client),
                          [&](const std::string& id) { return client->ResolveDrift(id); });
  if (!done.ok()) return done;
  out << "Drift resolved.\n";
  return base::Ok();
}

// Every drift record, shown by its router and type.
CandidateLister driftCandidates(api::Client& client) {
  // Nothing is requested until the returned lister is called. It captures the client by reference
  // and so must not outlive it.
  return [&client] {
    // Both filters are left empty so that records of every status can be matched, including those
    // already acknowledged or resolved.
    return candidatesOf<api::DriftRecord>(client.ListDrift("", ""), [](const api::DriftRecord& d) {
      return joinNonEmpty({d.RouterName, d.DriftType});
    });
  };
}

}  // namespace

}  // namespace orvane::cmd
