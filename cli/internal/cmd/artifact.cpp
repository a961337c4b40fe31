#include "cli/internal/cmd/sequences.h"

namespace orvane::cmd {

namespace {
std::unique_ptr<command::Command> artifactPreviewCmd(const RunContext& global);
base::Status runArtifactPreview(std::ostream& out, const RunContext& global,
                                const std::string& routerNameOrID);
}  // namespace

std::unique_ptr<command::Command> artifactCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "artifact";
  cmd->Short = "Inspect configuration artifacts";
  cmd->Examples = {
      {"Render the configuration of a router without deploying it:",
       "orvane artifact preview edge-1"},
      {"The same, with the artifact as JSON:",
       "orvane artifact preview edge-1 -o json"},
  };
  cmd->AddCommand(artifactPreviewCmd(global));
  return cmd;
}

namespace {

std::unique_ptr<command::Command> artifactPreviewCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "preview <router-name-or-id>";
  cmd->Short = "Render and display the config for a router without deploying";
  cmd->Examples = {
      {"Render the configuration of a router without deploying it:",
       "orvane artifact preview edge-1"},
      {"The same, with the artifact as JSON:",
       "orvane artifact preview edge-1 -o json"},
      {"Save the rendered configuration to a file:",
       "orvane artifact preview edge-1 > edge-1.conf"},
  };
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [&global](command::Command& self, const command::Args& args) {
    return runArtifactPreview(self.Out(), global, args[0]);
  };
  return cmd;
}

base::Status runArtifactPreview(std::ostream& out, const RunContext& global,
                                const std::string& routerNameOrID) {
  auto sink = JsonSink::Start(global);
  if (!sink.ok()) return sink.error();
  auto connected = mustClient(global);
  if (!connected.ok()) return connected.error();
  const std::shared_ptr<api::Client> client = *connected;
  auto router = client->FindRouterByName(routerNameOrID);
  if (!router.ok()) return router.error();

  sink->progress(out, fmt::format("Rendering config for {} ({})...\n", global.displayed(router->Name),
                                  global.displayed(router->Platform)));
  auto artifact = client->GenerateArtifact(router->ID, "preview");
  if (!artifact.ok()) return artifact.error();
  auto rendered = client->GetArtifactWithConfig(artifact->ID);
  if (!rendered.ok()) return rendered.error();

  if (outFormat(global) == output::Format::Json) return sink->write(out, *rendered);
  out << fmt::format("\nArtifact: {}\n", global.displayed(rendered->ID));
  out << fmt::format("Policy version: {}\n", global.displayed(rendered->PolicyVersion));
  out << fmt::format("Content hash:   {}\n", global.displayed(rendered->ContentHash));
  // The configuration is shown as the lines it is made of.
  out << fmt::format("\n--- config ---\n{}\n--- end ---\n",
                     global.displayed(rendered->ConfigText, output::LineBreaks::Keep));
  return base::Ok();
}

}  // namespace

}  // namespace orvane::cmd
