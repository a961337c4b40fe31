#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> jobListCmd(const GlobalOptions& global);
std::unique_ptr<command::Command> jobShowCmd(const GlobalOptions& global);
base::Status runJobList(std::ostream& out, const GlobalOptions& global, const std::string& routerFilter,
                        const std::string& statusFilter);
base::Status runJobShow(std::ostream& out, const GlobalOptions& global, const std::string& jobID);
}  // namespace

std::unique_ptr<command::Command> jobCmd(const GlobalOptions& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "job";
  cmd->Short = "Inspect deployment jobs";
  cmd->AddCommand(jobListCmd(global));
  cmd->AddCommand(jobShowCmd(global));
  return cmd;
}

namespace {

struct JobListFlags {
  std::string router;
  std::string status;
};

std::unique_ptr<command::Command> jobListCmd(const GlobalOptions& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "list";
  cmd->Short = "List deployment jobs";
  auto flags = std::make_shared<JobListFlags>();
  cmd->Flags().String(&flags->router, "router", 0, "", "filter by router name or ID");
  cmd->Flags().String(&flags->status, "status", 0, "", "filter by status (pending, running, success, failed)");
  cmd->Run = [&global, flags](command::Command& self, const command::Args&) {
    return runJobList(self.Out(), global, flags->router, flags->status);
  };
  return cmd;
}

std::unique_ptr<command::Command> jobShowCmd(const GlobalOptions& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "show <job-id>";
  cmd->Short = "Show job details";
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runJobShow(self.Out(), global, args[0]);
  };
  return cmd;
}

base::Status runJobList(std::ostream& out, const GlobalOptions& global, const std::string& routerFilter,
                        const std::string& statusFilter) {
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto client = mustClient(global);
  auto routerID = routerIDFilter(*client, routerFilter);
  if (!routerID.ok()) return routerID.error();
  auto jobs = client->ListJobs(*routerID, statusFilter);
  if (!jobs.ok()) return jobs.error();
  return printList<api::Job>(out, global, *sink, *jobs,
                             {{{"ID", &api::Job::ID, Shown::ShortID},
                               {"OPERATION", &api::Job::OperationType, Shown::Text, api::Job::kDeployment},
                               {"STATUS", &api::Job::Status},
                               {"ROUTER", &api::Job::RouterID, Shown::ShortID},
                               {"CREATED", &api::Job::CreatedAt}},
                              "\n{} job(s)\n"});
}

base::Status runJobShow(std::ostream& out, const GlobalOptions& global, const std::string& jobID) {
  return runShow<api::Job>(out, global, &api::Client::GetJob, jobID, [](const api::Job& j) {
    return LabelValues{{"ID", j.ID},
                       {"Operation", j.operation()},
                       {"Status", j.Status},
                       {"Router", j.RouterID},
                       {"Artifact", j.ArtifactID},
                       {"Created", j.CreatedAt},
                       {"Updated", j.UpdatedAt}};
  }, [](api::Client& client) {
    // Jobs have no name: they are shown by what they do and how far they got.
    return candidatesOf<api::Job>(client.ListJobs("", ""), [](const api::Job& j) {
      return joinNonEmpty({j.operation(), j.Status});
    });
  });
}

}  // namespace

}  // namespace orvane::cmd
