#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> peeringListCmd(const GlobalOptions& global);
std::unique_ptr<command::Command> peeringApproveCmd(const GlobalOptions& global);
std::unique_ptr<command::Command> peeringRejectCmd(const GlobalOptions& global);
base::Status runPeeringList(std::ostream& out, const GlobalOptions& global, const std::string& statusFilter);
base::Status runPeeringApprove(std::ostream& out, const GlobalOptions& global, const std::string& requestID);
base::Status runPeeringReject(std::ostream& out, const GlobalOptions& global, const std::string& requestID);
api::List<api::PeeringRequest> withStatus(api::List<api::PeeringRequest> requests, const std::string& status);
}  // namespace

std::unique_ptr<command::Command> peeringCmd(const GlobalOptions& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "peering";
  cmd->Short = "Manage peering requests";
  cmd->Examples = {
      {"List the peering requests that wait for a decision:",
       "orvane peering request list --status pending"},
      {"Approve one of them:",
       "orvane peering request approve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
  };
  auto request = std::make_unique<command::Command>();
  request->Use = "request";
  request->Short = "Manage peering requests";
  request->Examples = {
      {"List the peering requests that wait for a decision:",
       "orvane peering request list --status pending"},
      {"Approve one:",
       "orvane peering request approve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
      {"Reject one:",
       "orvane peering request reject 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
  };
  request->AddCommand(peeringListCmd(global));
  request->AddCommand(peeringApproveCmd(global));
  request->AddCommand(peeringRejectCmd(global));
  cmd->AddCommand(std::move(request));
  return cmd;
}

namespace {

std::unique_ptr<command::Command> peeringListCmd(const GlobalOptions& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List peering requests";
  cmd->Examples = {
      {"List all peering requests:",
       "orvane peering request list"},
      {"List those that wait for a decision, as JSON:",
       "orvane peering request list --status pending -o json"},
  };
  auto status = std::make_shared<std::string>();
  cmd->Flags().String(status.get(), "status", 0, "", "filter by status (pending, approved, rejected)");
  cmd->Run = [&global, status](command::Command& self, const command::Args&) {
    return runPeeringList(self.Out(), global, *status);
  };
  return cmd;
}

std::unique_ptr<command::Command> peeringApproveCmd(const GlobalOptions& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "approve <request-id>";
  cmd->Short = "Approve a peering request";
  cmd->Examples = {
      {"Approve a peering request:",
       "orvane peering request approve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
      {"Approve it on behalf of another organisation:",
       "orvane peering request approve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 --org acme"},
  };
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runPeeringApprove(self.Out(), global, args[0]);
  };
  return cmd;
}

std::unique_ptr<command::Command> peeringRejectCmd(const GlobalOptions& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "reject <request-id>";
  cmd->Short = "Reject a peering request";
  cmd->Examples = {
      {"Reject a peering request:",
       "orvane peering request reject 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
      {"Reject it on behalf of another organisation:",
       "orvane peering request reject 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 --org acme"},
  };
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runPeeringReject(self.Out(), global, args[0]);
  };
  return cmd;
}

base::Status runPeeringList(std::ostream& out, const GlobalOptions& global, const std::string& statusFilter) {
  auto client = mustClient(global);
  auto requests = client->ListPeeringRequests();
  if (!requests.ok()) return requests.error();
  return printList<api::PeeringRequest>(out, global, withStatus(std::move(*requests), statusFilter),
                                        {{{"ID", &api::PeeringRequest::ID, Shown::ShortID},
                                          {"ASN", &api::PeeringRequest::PeerASN, Shown::ASNumber},
                                          {"NAME", &api::PeeringRequest::PeerName},
                                          {"TYPE", &api::PeeringRequest::SessionType},
                                          {"STATUS", &api::PeeringRequest::Status},
                                          {"CREATED", &api::PeeringRequest::CreatedAt}},
                                         "\n{} request(s)\n"});
}

base::Status runPeeringApprove(std::ostream& out, const GlobalOptions& global, const std::string& requestID) {
  auto client = mustClient(global);
  if (auto done = client->ApprovePeeringRequest(requestID); !done.ok()) return done;
  out << fmt::format("Peering request {} approved.\n", requestID);
  return base::Ok();
}

base::Status runPeeringReject(std::ostream& out, const GlobalOptions& global, const std::string& requestID) {
  auto client = mustClient(global);
  if (auto done = client->RejectPeeringRequest(requestID); !done.ok()) return done;
  out << fmt::format("Peering request {} rejected.\n", requestID);
  return base::Ok();
}

// The requests whose status is exactly `status`; all of them when it is empty.
api::List<api::PeeringRequest> withStatus(api::List<api::PeeringRequest> requests, const std::string& status) {
  if (status.empty() || !requests) return requests;
  std::vector<api::PeeringRequest> kept;
  for (auto& request : *requests) {
    if (request.Status == status) kept.push_back(std::move(request));
  }
  return kept;
}

}  // namespace

}  // namespace orvane::cmd
