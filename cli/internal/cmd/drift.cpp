#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> driftListCmd(const RunContext& global);
std::unique_ptr<command::Command> driftAckCmd(const RunContext& global);
std::unique_ptr<command::Command> driftResolveCmd(const RunContext& global);
base::Status runDriftList(std::ostream& out, const RunContext& global, const std::string& statusFilter,
                          const std::string& routerFilter);
base::Status runDriftAck(std::ostream& out, const RunContext& global, const std::string& driftID);
CandidateLister driftCandidates(api::Client& client);
base::Status runDriftResolve(std::ostream& out, const RunContext& global, const std::string& driftID);
}  // namespace

std::unique_ptr<command::Command> driftCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "drift";
  cmd->Short = "Inspect configuration drift";
  cmd->Examples = {
      {"List the open drift records:",
       "orvane drift list --status open"},
      {"Acknowledge one:",
       "orvane drift ack 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
  };
  cmd->AddCommand(driftListCmd(global));
  cmd->AddCommand(driftAckCmd(global));
  cmd->AddCommand(driftResolveCmd(global));
  return cmd;
}

namespace {

struct DriftListFlags {
  std::string status;
  std::string router;
};

std::unique_ptr<command::Command> driftListCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List detected drift events";
  cmd->Examples = {
      {"List all drift records:",
       "orvane drift list"},
      {"List the open ones of one router:",
       "orvane drift list --status open --router 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
      {"List them as JSON:",
       "orvane drift list -o json"},
  };
  auto flags = std::make_shared<DriftListFlags>();
  cmd->Flags().String(&flags->status, "status", 0, "", "filter by status: open, acknowledged, resolved");
  cmd->Flags().String(&flags->router, "router", 0, "", "filter by router ID");
  cmd->Run = [&global, flags](command::Command& self, const command::Args&) {
    return runDriftList(self.Out(), global, flags->status, flags->router);
  };
  return cmd;
}

std::unique_ptr<command::Command> driftAckCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "ack <drift-id>";
  cmd->Short = "Acknowledge a drift event";
  cmd->Examples = {
      {"Acknowledge a drift record:",
       "orvane drift ack 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
      {"Acknowledge it, then list what is still open:",
       "orvane drift ack 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 && orvane drift list --status open"},
  };
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runDriftAck(self.Out(), global, args[0]);
  };
  return cmd;
}

std::unique_ptr<command::Command> driftResolveCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "resolve <drift-id>";
  cmd->Short = "Mark a drift event as resolved";
  cmd->Examples = {
      {"Mark a drift record as resolved:",
       "orvane drift resolve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
      {"Resolve it, then list what is still open:",
       "orvane drift resolve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 && orvane drift list --status open"},
  };
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runDriftResolve(self.Out(), global, args[0]);
  };
  return cmd;
}

base::Status runDriftList(std::ostream& out, const RunContext& global, const std::string& statusFilter,
                          const std::string& routerFilter) {
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  auto routerID = routerIDFilter(*client, routerFilter);
  if (!routerID.ok()) return routerID.error();
  auto records = client->ListDrift(statusFilter, *routerID);
  if (!records.ok()) return records.error();
  // The filter sees the empty list: its results are all that is printed.
  if ((!*records || (*records)->empty()) && !sink->filtered()) {
    out << "No drift records found.\n";
    return base::Ok();
  }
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
  auto done = withShortID(driftID, driftCandidates(*client),
                          [&](const std::string& id) { return client->AcknowledgeDrift(id); });
  if (!done.ok()) return done;
  out << "Drift acknowledged.\n";
  return base::Ok();
}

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
  return [&client] {
    return candidatesOf<api::DriftRecord>(client.ListDrift("", ""), [](const api::DriftRecord& d) {
      return joinNonEmpty({d.RouterName, d.DriftType});
    });
  };
}

}  // namespace

}  // namespace orvane::cmd
