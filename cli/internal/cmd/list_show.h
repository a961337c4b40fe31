// The command objects of the inventory commands: a group that only shows
// its help, a list command that takes no argument and a show command that
// takes one. Each runs a function on its command's output stream.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/base/result.h"
#include "cli/internal/command/command.h"

namespace orvane::cmd {

// What a command's help says about it.
struct CommandHelp {
  std::string use;      // "show <name-or-id>"
  std::string summary;  // the one-line description
  std::vector<command::Example> examples;
};

using ListRun = std::function<base::Status(std::ostream& out)>;
using ShowRun = std::function<base::Status(std::ostream& out, const std::string& arg)>;

// A command with no positional argument.
std::unique_ptr<command::Command> listCommand(CommandHelp help, ListRun run);

// A command with exactly one positional argument.
std::unique_ptr<command::Command> showCommand(CommandHelp help, ShowRun run);

// A command that groups `children`, in this order, and shows its help.
std::unique_ptr<command::Command> helpOnlyCommand(CommandHelp help);
template <std::same_as<std::unique_ptr<command::Command>>... Children>
std::unique_ptr<command::Command> groupCommand(CommandHelp help, Children... children) {
  auto group = helpOnlyCommand(std::move(help));
  (group->AddCommand(std::move(children)), ...);
  return group;
}

}  // namespace orvane::cmd
