// The command tree of a command-line program: nested commands with local
// and inherited (persistent) flags, positional-argument rules, generated
// help and usage pages, name suggestions for mistyped commands, and the
// dispatch of one command line.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/internal/base/result.h"
#include "cli/internal/command/flags.h"

namespace orvane::command {

// The action of a runnable command, called with the positional arguments
// left after the flags were removed.
using RunFunc = std::function<base::Status(Command& cmd, const Args& args)>;
// A rule on the positional arguments, checked before the action runs.
using ArgsRule = std::function<base::Status(const Args& args)>;

// Accepts exactly `n` positional arguments; otherwise fails with
// "accepts <n> arg(s), received <count>".
ArgsRule ExactArgs(int n);

// Errors that an action returns for an outcome of its work rather than a
// mistake on the command line; Execute reports them without the usage.
// A failed outcome ("job ... failed"): "Error: " and the text, status 1.
base::Error OutcomeError(std::string text);
// The user interrupted the action (Ctrl-C) and it stopped cleanly: the
// text alone, status 130 as after an interrupt.
base::Error InterruptedError(std::string text);
inline constexpr int kInterruptedStatus = 130;
// The action could not start (no configuration, no organisation): what it
// wrote to the output stream goes on first, then "error: " and the text,
// status 1.
base::Error FatalError(base::Error cause);

class Command;

// One invocation for the EXAMPLES section of a manual page: what it does,
// and the command line.
struct Example {
  std::string what;
  std::string commandLine;
};

// Where a command line leads: the command reached, the words that command
// parses (all but the command words on the way), and the unknown-command
// error when the root was reached with words left over.
struct FindResult {
  Command* command = nullptr;
  Args args;
  base::Status status;
};

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;     // the name, then an optional argument synopsis
  std::string Short;   // one line for the parent's command list
  std::string Long;    // the text of its help page; Short when empty
  bool Hidden = false; // left out of help, suggestions and completion
  RunFunc Run;         // empty: a group, which shows its help
  ArgsRule Args;       // empty: any positional arguments are accepted
  CompleteFunc CompleteArgs;  // completion candidates for positional args
  // The action receives every word after the command words as typed:
  // flags are neither parsed nor checked, -h/--help included.
  bool DisableFlagParsing = false;
  // Invocations shown in the command's manual page only; help and usage
  // texts never show them.
  std::vector<Example> Examples;

  // Flags of this command only.
  FlagSet& Flags() { return flags_; }
  // Flags of this command that every descendant inherits.
  FlagSet& PersistentFlags() { return persistentFlags_; }

  // Adds `child` below this command and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);

  // ---- the tree ----
  std::string Name() const;         // first word of Use
  std::string CommandPath() const;  // names from the root, space-separated
  std::string UseLine() const;      // parent's path, Use, and " [flags]"
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  // Sub-commands in the order they were added (hidden ones included).
  const std::vector<std::unique_ptr<Command>>& Commands() const { return commands_; }
  // The sub-command called exactly `name` (hidden ones included), or null.
  Command* FindChild(std::string_view name) const;

  bool Runnable() const { return static_cast<bool>(Run); }
  bool HasSubCommands() const { return !commands_.empty(); }
  // Not hidden, not the help command, and runnable or a group with an
  // available sub-command.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  // Whether this is the `help` command that Execute adds to the root.
  bool IsHelpCommand() const;

  // ---- flags as this command sees them ----
  // Own flags, then own persistent flags, then the persistent flags of the
  // ancestors, nearest first (a name hides the same name further out).
  FlagScope AllFlags() const;
  // Own flags and own persistent flags.
  std::vector<Flag*> LocalFlags() const;
  // Persistent flags of the ancestors not hidden by a local flag.
  std::vector<Flag*> InheritedFlags() const;
  // Declares -h/--help ("help for <name>") unless a flag "help" is known.
  void EnsureHelpFlag();
  // Whether -h/--help was given.
  bool HelpRequested() const;

  // ---- command-line handling (usable without running anything) ----
  // Follows the command words in `args` from this command downwards.
  FindResult Find(const command::Args& args);
  // Sets this command's flags (own and inherited) from `args` and returns
  // the positional arguments.
  base::Result<command::Args> ParseFlags(const command::Args& args) const;
  // Names of available sub-commands similar to `word` (edit distance <= 2
  // or starting with `word`, letter case ignored), in the order added.
  std::vector<std::string> SuggestionsFor(const std::string& word) const;

  // ---- help ----
  std::string UsageString() const;
  std::string HelpString() const;

  // The output streams of the running Execute (std::cout / std::cerr
  // outside of it).
  std::ostream& Out() const;
  std::ostream& Err() const;

 private:
  friend int Execute(Command& root, const command::Args& args, std::ostream& out,
                     std::ostream& err);

  // Strips flags (and their values) and returns the remaining words that
  // may name sub-commands; words after "--" are not among them.
  command::Args commandWords(const command::Args& args) const;
  // `args` without the first command word equal to `word`.
  command::Args withoutCommandWord(const command::Args& args, const std::string& word) const;
  base::Status checkUnknownCommand(const command::Args& words) const;
  // The padding width of this command's name in its parent's list.
  size_t namePadding() const;
  size_t pathPadding() const;
  bool isHelpTopic() const;
  std::string commandListSection() const;
  std::string helpTopicsSection() const;
  void addDefaultHelpCommand();
  void measureChildren();
  void ensureHelpFlags();

  FlagSet flags_;
  FlagSet persistentFlags_;
  std::vector<std::unique_ptr<Command>> commands_;
  Command* parent_ = nullptr;
  Command* helpCommand_ = nullptr;  // on the root, once Execute added it
  size_t longestChildName_ = 0;
  size_t longestChildPath_ = 0;
  bool help_ = false;
  std::ostream* out_ = nullptr;  // on the root, during Execute
  std::ostream* err_ = nullptr;
};

// Runs one command line (the arguments without the program name) on the
// tree of `root`: adds the `help` command, finds the command, parses its
// flags, shows help or checks the arguments and runs it. Help and the
// command's output go to `out`, error reports to `err`. Returns the exit
// status: 0 on success and after help, 1 after a reported error.
int Execute(Command& root, const Args& args, std::ostream& out, std::ostream& err);

}  // namespace orvane::command
