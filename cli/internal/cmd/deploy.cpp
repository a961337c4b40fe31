#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
base::Status runDeploy(std::ostream& out, const GlobalOptions& global, const std::string& routerNameOrID);
}  // namespace

std::unique_ptr<command::Command> deployCmd(const GlobalOptions& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "deploy <router-name-or-id>";
  cmd->Short = "Generate and deploy a configuration artifact to a router";
  cmd->Long =
      "Render the current policy set as a configuration artifact and\n"
      "dispatch a deployment job for the agent to pick up and apply.";
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runDeploy(self.Out(), global, args[0]);
  };
  return cmd;
}

namespace {

base::Status runDeploy(std::ostream& out, const GlobalOptions& global, const std::string& routerNameOrID) {
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto client = mustClient(global);
  auto router = client->FindRouterByName(routerNameOrID);
  if (!router.ok()) return router.error();

  sink->progress(out, fmt::format("Generating artifact for {} ({})...\n", output::Displayed(router->Name),
                                  output::Displayed(router->Platform)));
  auto artifact = client->GenerateArtifact(router->ID, "deploy_policy");
  if (!artifact.ok()) return artifact.error();

  if (outFormat(global) == output::Format::Json) return sink->write(out, *artifact);
  out << fmt::format("Artifact:      {}\n", output::Displayed(artifact->ID));
  out << fmt::format("Policy ver:    {}\n", output::Displayed(artifact->PolicyVersion));
  out << fmt::format("Content hash:  {}\n", output::Displayed(artifact->ContentHash));
  out << "\nDeployment job queued. The agent will pick it up on next poll.\n";
  out << "Track progress: orvane job list\n";
  return base::Ok();
}

}  // namespace

}  // namespace orvane::cmd
