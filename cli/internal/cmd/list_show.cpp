/*
 * Builds command objects in layers: helpOnlyCommand fills in the help texts, and listCommand and
 * showCommand add a Run that calls the given function.
 */
#include "cli/internal/cmd/list_show.h"

namespace orvane::cmd {

std::unique_ptr<command::Command> helpOnlyCommand(CommandHelp help) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = std::move(help.use);
  cmd->Short = std::move(help.summary);
  cmd->Examples = std::move(help.examples);
  return cmd;
}

std::unique_ptr<command::Command> listCommand(CommandHelp help, ListRun run) {
  auto cmd = helpOnlyCommand(std::move(help));
  // The closure owns `run`, because the parameter is gone by the time the command is executed.
  cmd->Run = [run = std::move(run)](command::Command& self, const command::Args&) { return run(self.Out()); };
  return cmd;
}

std::unique_ptr<command::Command> showCommand(CommandHelp help, ShowRun run) {
  auto cmd = helpOnlyCommand(std::move(help));
  // Guards the args[0] read in Run.
  cmd->Args = command::ExactArgs(1);
  cmd->Run = [run = std::move(run)](command::Command& self, const command::Args& args) {
    return run(self.Out(), args[0]);
  };
  return cmd;
}

}  // namespace orvane::cmd
