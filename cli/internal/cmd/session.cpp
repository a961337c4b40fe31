/*
 * Builds the `session` command group and prints BGP sessions, either as a list or one at a time.
 * Both subcommands hand a client method and a layout to the shared sequences, which make the
 * client and send the request. Showing one session also supplies a lister of candidates, so an ID
 * that the service does not know can be matched against the beginnings of listed IDs.
 */
#include "cli/internal/cmd/list_show.h"
#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
// Declared ahead because the callbacks in sessionCmd name them; the definitions further down
// reopen the same unnamed namespace.
base::Status runSessionList(std::ostream& out, const RunContext& global);
base::Status runSessionShow(std::ostream& out, const RunContext& global, const std::string& id);
}  // namespace

std::unique_ptr<command::Command> sessionCmd(const RunContext& global) {
  return groupCommand(
      {"session", "Manage BGP sessions",
       {{"List the BGP sessions:",
         "orvane session list"},
        {"Show one session:",
         "orvane session show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"}}},
      listCommand({"list", "List BGP sessions in the active org",
                   {{"List the BGP sessions:",
                     "orvane session list"},
                    {"List them as JSON:",
                     "orvane session list -o json"}}},
                  [&global](std::ostream& out) { return runSessionList(out, global); }),
      showCommand({"show <id>", "Show BGP session details",
                   {{"Show a session:",
                     "orvane session show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40"},
                    {"Show it as JSON:",
                     "orvane session show 0b7e5c2a-4d1f-4e8a-9c3b-6a2f1d8e7c40 -o json"}}},
                  [&global](std::ostream& out, const std::string& id) { return runSessionShow(out, global, id); }));
}

namespace {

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

// The second lambda is called only when GetSession answers 404 and `id` has 4 to 35 bytes. For
// "0b7e5c2a" (8 bytes) that means GetSession, then ListSessions, then GetSession again with the
// full ID if exactly one session matches. A full 36-byte ID is too long for this, so its 404 is
// returned at once.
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
