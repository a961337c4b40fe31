#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> sessionListCmd(const RunContext& global);
std::unique_ptr<command::Command> sessionShowCmd(const RunContext& global);
base::Status runSessionList(std::ostream& out, const RunContext& global);
base::Status runSessionShow(std::ostream& out, const RunContext& global, const std::string& id);
}  // namespace

std::unique_ptr<command::Command> sessionCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "session";
  cmd->Short = "Manage BGP sessions";
  cmd->Examples = {
      {"List the BGP sessions:",
       "orvane session list"},
      {"Show one session:",
       "orvane session show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
  };
  cmd->AddCommand(sessionListCmd(global));
  cmd->AddCommand(sessionShowCmd(global));
  return cmd;
}

namespace {

std::unique_ptr<command::Command> sessionListCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List BGP sessions in the active org";
  cmd->Examples = {
      {"List the BGP sessions:",
       "orvane session list"},
      {"List them as JSON:",
       "orvane session list -o json"},
  };
  cmd->Run = [&global](command::Command& self, const command::Args&) {
    return runSessionList(self.Out(), global);
  };
  return cmd;
}

std::unique_ptr<command::Command> sessionShowCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "show <id>";
  cmd->Short = "Show BGP session details";
  cmd->Examples = {
      {"Show a session:",
       "orvane session show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
      {"Show it as JSON:",
       "orvane session show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 -o json"},
  };
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runSessionShow(self.Out(), global, args[0]);
  };
  return cmd;
}

base::Status runSessionList(std::ostream& out, const RunContext& global) {
  return runList<api::Session>(out, global, &api::Client::ListSessionRecords,
                               {{{"ID", &api::Session::ID, Shown::ShortID},
                                 {"PEER IP", &api::Session::PeerIP},
                                 {"LOCAL IP", &api::Session::LocalIP},
                                 {"FAMILY", &api::Session::AddressFamily},
                                 {"ENABLED", &api::Session::IsEnabled, Shown::YesNo},
                                 {"DESCRIPTION", &api::Session::Description}},
                                "\n{} session(s)\n"});
}

base::Status runSessionShow(std::ostream& out, const RunContext& global, const std::string& id) {
  return runShow<api::Session>(out, global, &api::Client::GetSession, id, [](const api::Session& s) {
    return LabelValues{{"ID", s.ID},
                       {"Peer IP", s.PeerIP},
                       {"Local IP", s.LocalIP},
                       {"Address family", s.AddressFamily},
                       {"Enabled", output::Bool(s.IsEnabled)},
                       {"Description", s.Description},
                       {"Router", s.RouterID},
                       {"Relationship", s.RelationshipID},
                       {"Created", s.CreatedAt}};
  }, [](api::Client& client) {
    // Sessions have no name: shown by their peer and description.
    return candidatesOf<api::Session>(client.ListSessions(), [](const api::Session& s) {
      return joinNonEmpty({s.PeerIP, s.Description});
    });
  });
}

}  // namespace

}  // namespace orvane::cmd
