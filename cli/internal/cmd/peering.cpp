/*
 * Defines the peering command, whose request subcommand holds list, approve and reject. Each
 * leaf's Run forwards the output stream, the shared RunContext and its flag or argument to a run
 * function. Listing fetches all requests, filters them by status in this process and prints them.
 * Approving and rejecting share runPeeringDecision, which differs only in the client method it
 * calls and the word it prints, and which looks up short IDs among the listed requests.
 */
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> peeringListCmd(const RunContext& global);
std::unique_ptr<command::Command> peeringApproveCmd(const RunContext& global);
std::unique_ptr<command::Command> peeringRejectCmd(const RunContext& global);
base::Status runPeeringList(std::ostream& out, const RunContext& global, const std::string& statusFilter);
base::Status runPeeringApprove(std::ostream& out, const RunContext& global, const std::string& requestID);
base::Status runPeeringReject(std::ostream& out, const RunContext& global, const std::string& requestID);
api::List<api::PeeringRequest> withStatus(api::List<api::PeeringRequest> requests, const std::string& status);
CandidateLister peeringCandidates(api::Client& client);
}  // namespace

// Builds two levels: peering holds request, and request holds the three actions. Neither level
// gets a Run of its own.
std::unique_ptr<command::Command> peeringCmd(const RunContext& global) {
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
  // The three actions are attached before `request` is moved into `cmd`; after that move the local
  // pointer is null.
  request->AddCommand(peeringListCmd(global));
  request->AddCommand(peeringApproveCmd(global));
  request->AddCommand(peeringRejectCmd(global));
  cmd->AddCommand(std::move(request));
  return cmd;
}

namespace {

std::unique_ptr<command::Command> peeringListCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List peering requests";
  cmd->Examples = {
      {"List all peering requests:",
       "orvane peering request list"},
      {"List those that wait for a decision, as JSON:",
       "orvane peering request list --status pending -o json"},
  };
  // The flag writes through a raw pointer after this function has returned. The copy of the
  // shared_ptr inside Run keeps the string alive until then.
  auto status = std::make_shared<std::string>();
  cmd->Flags().String(status.get(), "status", 0, "", "filter by status (pending, approved, rejected)");
  // The string is read when Run executes, not when the closure is made, so it holds the parsed
  // value, or "" without the flag.
  cmd->Run = [&global, status](command::Command& self, const command::Args&) {
    return runPeeringList(self.Out(), global, *status);
  };
  return cmd;
}

std::unique_ptr<command::Command> peeringApproveCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "approve <request-id>";
  cmd->Short = "Approve a peering request";
  cmd->Examples = {
      {"Approve a peering request:",
       "orvane peering request approve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
      {"Approve it on behalf of another organisation:",
       "orvane peering request approve 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 --org acme"},
  };
  // Run reads args[0] without checking the count and relies on this rule.
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runPeeringApprove(self.Out(), global, args[0]);
  };
  return cmd;
}

std::unique_ptr<command::Command> peeringRejectCmd(const RunContext& global) {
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

base::Status runPeeringList(std::ostream& out, const RunContext& global, const std::string& statusFilter) {
  // The JSON sink is started before the client is made, so a failure there ends the command before
  // anything is requested from the server.
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  auto requests = client->ListPeeringRequests();
  if (!requests.ok()) return requests.error();
  // The status filter runs here, on the full reply, so the rows passed to printList are already
  // the filtered ones. The list is moved because `requests` is not needed again.
  return printList<api::PeeringRequest>(out, global, *sink, withStatus(std::move(*requests), statusFilter),
                                        {{{"ID", &api::PeeringRequest::ID, Shown::ShortID},
                                          {"ASN", &api::PeeringRequest::PeerASN, Shown::ASNumber},
                                          {"NAME", &api::PeeringRequest::PeerName},
                                          {"TYPE", &api::PeeringRequest::SessionType},
                                          {"STATUS", &api::PeeringRequest::Status},
                                          {"CREATED", &api::PeeringRequest::CreatedAt}},
                                         "\n{} request(s)\n"});
}

// Approves or rejects the request with `decide`, then says what it did
// ("approved", "rejected") to the request's full ID.
base::Status runPeeringDecision(std::ostream& out, const RunContext& global, const std::string& requestID,
                                base::Status (api::Client::*decide)(const std::string&), const char* done) {
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  // Starts as typed and is overwritten on each attempt, so after a success it holds the ID that
  // was really decided. If 0b7e5c2a is resolved to a full ID, the message names the full one.
  std::string used = requestID;
  // The candidates are handed over as a function, not as a list, so they are fetched only if
  // withShortID calls for them. The closure refers to *client, which the local shared_ptr keeps
  // alive during the call.
  auto decided = withShortID(requestID, peeringCandidates(*client), [&](const std::string& id) {
    used = id;
    // The outer parentheses are needed: a call binds tighter than .*, so without them this would
    // try to call `decide` itself.
    return ((*client).*decide)(id);
  });
  // On failure nothing is printed, so the success line appears only once the server has accepted
  // the decision.
  if (!decided.ok()) return decided;
  out << fmt::format("Peering request {} {}.\n", used, done);
  return base::Ok();
}

// Passes the method and its matching word together; swapping either alone would make the message
// contradict the action.
base::Status runPeeringApprove(std::ostream& out, const RunContext& global, const std::string& requestID) {
  return runPeeringDecision(out, global, requestID, &api::Client::ApprovePeeringRequest, "approved");
}

base::Status runPeeringReject(std::ostream& out, const RunContext& global, const std::string& requestID) {
  return runPeeringDecision(out, global, requestID, &api::Client::RejectPeeringRequest, "rejected");
}

// The requests whose status is exactly `status`; all of them when it is empty.
api::List<api::PeeringRequest> withStatus(api::List<api::PeeringRequest> requests, const std::string& status) {
  // A missing list is returned as missing, not turned into an empty one, so printList still sees
  // the difference.
  if (status.empty() || !requests) return requests;
  std::vector<api::PeeringRequest> kept;
  for (auto& request : *requests) {
    // The comparison is case-sensitive and the filter is not checked against the values in the
    // flag's help: "Pending" does not match "pending" and gives an empty list. Moving the entries
    // out is fine because `requests` is this function's own copy.
    if (request.Status == status) kept.push_back(std::move(request));
  }
  return kept;
}

// Every peering request, shown by the requesting network's name.
CandidateLister peeringCandidates(api::Client& client) {
  // Captures the client by reference, so the returned function must not be called after the client
  // is gone.
  return [&client] {
    return candidatesOf<api::PeeringRequest>(client.ListPeeringRequests(),
                                             [](const api::PeeringRequest& r) { return r.PeerName; });
  };
}

}  // namespace

}  // namespace orvane::cmd
