/*
 * Walks a tree of commands to the one a command line names, then runs it or prints help built from
 * the tree. Execute drives it: it adds the help command and the help flags, lets Find strip the
 * command words level by level, and hands the rest to runCommand, which parses flags, checks the
 * argument rule and calls the action. Errors carry a mark that reportError turns into text and an
 * exit status. Parent pointers tie the tree together: paths, inherited flags and the output
 * streams kept on the root are found by walking upwards.
 */
#include "cli/internal/command/command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "cli/internal/base/quote.h"
#include "cli/internal/command/text.h"

namespace orvane::command {

using base::Error;
using base::Status;

namespace {

// Names in a command list are padded to at least this width.
constexpr size_t kMinNamePadding = 11;
constexpr size_t kMinPathPadding = 11;
// Largest edit distance at which a command name is suggested.
constexpr size_t kSuggestionDistance = 2;

std::vector<const Command*> sortedByName(const std::vector<std::unique_ptr<Command>>& commands) {
  std::vector<const Command*> sorted;
  for (const auto& cmd : commands) sorted.push_back(cmd.get());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

bool anyVisible(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
}

}  // namespace

ArgsRule ExactArgs(int n) {
  return [n](const Args& args) -> Status {
    if (args.size() != static_cast<size_t>(n)) {
      return Error("accepts " + std::to_string(n) + " arg(s), received " +
                   std::to_string(args.size()));
    }
    return base::Ok();
  };
}

// ---- the tree ------------------------------------------------------------

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The parent must be set before the measuring below, since CommandPath climbs through it;
  // otherwise the path would be the bare name and the topic column too narrow.
  child->parent_ = this;
  // Hidden commands are never listed, so they do not widen the list.
  if (!child->Hidden) longestChildName_ = std::max(longestChildName_, child->Name().size());
  longestChildPath_ = std::max(longestChildPath_, child->CommandPath().size());
  commands_.push_back(std::move(child));
  // The reference stays valid when further children are added, because the vector moves only the
  // owning pointers and not the commands.
  return *commands_.back();
}

std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  return parent_ != nullptr ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + Use : Use;
  const bool hasFlags = anyVisible(LocalFlags()) || anyVisible(InheritedFlags());
  if (hasFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::Root() { return parent_ != nullptr ? parent_->Root() : *this; }
const Command& Command::Root() const { return parent_ != nullptr ? parent_->Root() : *this; }

Command* Command::FindChild(std::string_view name) const {
  for (const auto& child : commands_) {
    if (child->Name() == name) return child.get();
  }
  return nullptr;
}

bool Command::IsHelpCommand() const {
  return parent_ != nullptr && parent_->helpCommand_ == this;
}

// Recurses through HasAvailableSubCommands, so a group counts only when a visible, runnable
// command can be reached below it through visible groups. The help command is excluded, which
// keeps it from making an otherwise empty root look populated.
bool Command::IsAvailableCommand() const {
  if (Hidden || IsHelpCommand()) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [](const auto& child) { return child->IsAvailableCommand(); });
}

// The longest sibling sets the width, so the descriptions line up: with a longest name of 14
// characters the names are padded to 14, with one of 6 to the minimum of 11.
size_t Command::namePadding() const {
  if (parent_ == nullptr) return kMinNamePadding;
  return std::max(kMinNamePadding, parent_->longestChildName_);
}

size_t Command::pathPadding() const {
  if (parent_ == nullptr) return kMinPathPadding;
  return std::max(kMinPathPadding, parent_->longestChildPath_);
}

// A command without action whose sub-commands (if any) are all such
// topics: listed under "Additional help topics".
bool Command::isHelpTopic() const {
  if (Runnable() || Hidden) return false;
  // For a command without children all_of is true, so a leaf with no action is a topic.
  return std::all_of(commands_.begin(), commands_.end(),
                     [](const auto& child) { return child->isHelpTopic(); });
}

// ---- flags ---------------------------------------------------------------

FlagScope Command::AllFlags() const {
  std::vector<const FlagSet*> sets = {&flags_, &persistentFlags_};
  for (const Command* up = parent_; up != nullptr; up = up->parent_) {
    sets.push_back(&up->persistentFlags_);
  }
  return FlagScope(std::move(sets));
}

std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> local = flags_.List();
  for (Flag* flag : persistentFlags_.List()) {
    if (flags_.Lookup(flag->name) == nullptr) local.push_back(flag);
  }
  return local;
}

std::vector<Flag*> Command::InheritedFlags() const {
  // Seeding the set with the local names drops the ancestor flags that a local one hides. After
  // that, insert succeeds once per name, and since the walk goes upwards the nearest ancestor
  // wins.
  std::set<std::string> seen;
  for (const Flag* flag : LocalFlags()) seen.insert(flag->name);
  std::vector<Flag*> inherited;
  for (const Command* up = parent_; up != nullptr; up = up->parent_) {
    for (Flag* flag : up->persistentFlags_.List()) {
      if (seen.insert(flag->name).second) inherited.push_back(flag);
    }
  }
  return inherited;
}

void Command::EnsureHelpFlag() {
  // An own or inherited flag called help is kept. This also makes the call repeatable: a second
  // Execute on the same tree finds the flag of the first and declares nothing.
  if (AllFlags().Lookup("help") != nullptr) return;
  const std::string name = Name();
  // The flag writes into a member of this command, an address that stays valid because Command can
  // be neither copied nor moved.
  flags_.Bool(&help_, "help", 'h', false, "help for " + (name.empty() ? "this command" : name));
}

bool Command::HelpRequested() const {
  // Reads through the flag found by name and not help_, since the flag may belong to an ancestor
  // or have been declared with a variable of its own.
  const Flag* flag = AllFlags().Lookup("help");
  return flag != nullptr && flag->IsBool() && *flag->boolean;
}

// ---- finding the command -------------------------------------------------

Args Command::commandWords(const command::Args& args) const {
  const FlagScope scope = AllFlags();
  command::Args words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    // The value of a flag must not be taken for a command: in "--name build run" with a text flag
    // --name, "build" is skipped and only "run" is a command word.
    if (scope.TakesNextWord(word)) {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') words.push_back(word);
  }
  return words;
}

Args Command::withoutCommandWord(const command::Args& args, const std::string& word) const {
  const FlagScope scope = AllFlags();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    // Skips flag values just as commandWords does. The two must agree, or for "--name run run" the
    // value would be removed in place of the command word.
    if (scope.TakesNextWord(args[i])) {
      ++i;
      continue;
    }
    if (args[i] == word) {
      command::Args rest = args;
      rest.erase(rest.begin() + static_cast<long>(i));
      return rest;
    }
  }
  return args;
}

FindResult Command::Find(const command::Args& args) {
  Command* cmd = this;
  command::Args rest = args;
  // Each pass goes one level down and takes one word out of `rest`, so the loop ends. Flags stay
  // in `rest` wherever they stood, and each level reads the words with its own flag scope. For "-v
  // job show 7" with a bool flag -v, the passes reach job and then show, leaving "-v 7".
  for (;;) {
    const command::Args words = cmd->commandWords(rest);
    if (words.empty()) break;
    Command* next = cmd->FindChild(words.front());
    if (next == nullptr) break;
    rest = cmd->withoutCommandWord(rest, words.front());
    cmd = next;
  }
  FindResult found{cmd, rest, base::Ok()};
  // A command with its own argument rule judges leftover words itself, so they are not reported as
  // unknown commands.
  if (!cmd->Args) found.status = cmd->checkUnknownCommand(cmd->commandWords(rest));
  return found;
}

// Only the root rejects words that name no command; a group below it shows
// its help instead.
Status Command::checkUnknownCommand(const command::Args& words) const {
  if (!HasSubCommands() || parent_ != nullptr || words.empty()) return base::Ok();
  std::string text =
      "unknown command " + base::Quote(words.front()) + " for " + base::Quote(CommandPath());
  const std::vector<std::string> suggestions = SuggestionsFor(words.front());
  if (!suggestions.empty()) {
    text += "\n\nDid you mean this?\n";
    for (const std::string& name : suggestions) text += "\t" + name + "\n";
  }
  return Error(text);
}

std::vector<std::string> Command::SuggestionsFor(const std::string& word) const {
  const std::string typed = LowerAscii(word);
  std::vector<std::string> names;
  for (const auto& child : commands_) {
    if (!child->IsAvailableCommand()) continue;
    const std::string name = LowerAscii(child->Name());
    // "dep" is three edits away from "deploy" but is still suggested as its beginning; "biuld" is
    // close enough to "build" by distance.
    if (EditDistance(typed, name) <= kSuggestionDistance || name.starts_with(typed)) {
      names.push_back(child->Name());
    }
  }
  return names;
}

base::Result<Args> Command::ParseFlags(const command::Args& args) const {
  return command::ParseFlags(AllFlags(), args);
}

// ---- help ----------------------------------------------------------------

std::string Command::commandListSection() const {
  std::string section = "\n\nAvailable Commands:";
  for (const Command* child : sortedByName(commands_)) {
    // The help command does not count as available, so it is let through by its name.
    if (!child->IsAvailableCommand() && child->Name() != "help") continue;
    section += "\n  " + PadRight(child->Name(), child->namePadding()) + " " + child->Short;
  }
  return section;
}

std::string Command::helpTopicsSection() const {
  std::string section;
  for (const Command* child : sortedByName(commands_)) {
    if (!child->isHelpTopic()) continue;
    section += "\n  " + PadRight(child->CommandPath(), child->pathPadding()) + " " + child->Short;
  }
  return section.empty() ? "" : "\n\nAdditional help topics:" + section;
}

// Each section after the first brings its own leading blank line, so absent sections leave no gap,
// and TrimRightSpace keeps the flag tables from adding space of their own. A group without action
// gets only the [command] line, a runnable leaf only its UseLine.
std::string Command::UsageString() const {
  const bool listsCommands = HasAvailableSubCommands();
  std::string usage = "Usage:";
  if (Runnable()) usage += "\n  " + UseLine();
  if (listsCommands) usage += "\n  " + CommandPath() + " [command]";
  if (listsCommands) usage += commandListSection();
  if (const std::string local = FlagUsages(LocalFlags()); !local.empty()) {
    usage += "\n\nFlags:\n" + TrimRightSpace(local);
  }
  if (const std::string inherited = FlagUsages(InheritedFlags()); !inherited.empty()) {
    usage += "\n\nGlobal Flags:\n" + TrimRightSpace(inherited);
  }
  usage += helpTopicsSection();
  if (listsCommands) {
    usage += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return usage + "\n";
}

std::string Command::HelpString() const {
  const std::string& text = Long.empty() ? Short : Long;
  std::string help = text.empty() ? "" : TrimRightSpace(text) + "\n\n";
  if (Runnable() || HasSubCommands()) help += UsageString();
  return help;
}

std::ostream& Command::Out() const {
  const Command& root = Root();
  return root.out_ != nullptr ? *root.out_ : std::cout;
}

std::ostream& Command::Err() const {
  const Command& root = Root();
  return root.err_ != nullptr ? *root.err_ : std::cerr;
}

// ---- the help command ----------------------------------------------------

namespace {

// An unknown topic is reported on the error stream together with the root's usage, yet counts as
// success, so Execute returns 0. With no words, Find stays at the root and the root's own page is
// shown.
Status showHelpTopic(Command& help, const Args& words) {
  Command& root = help.Root();
  FindResult found = root.Find(words);
  if (found.command == nullptr || !found.status.ok()) {
    help.Err() << "Unknown help topic " << BackquoteList(words) << "\n" << root.UsageString();
    return base::Ok();
  }
  help.Out() << found.command->HelpString();
  return base::Ok();
}

Completion completeHelpTopic(Command& help, const Args& words, const std::string& toComplete) {
  Completion completion;
  completion.directive = kCompNoFileComp;
  const FindResult found = help.Root().Find(words);
  if (!found.status.ok()) return completion;
  for (const Command* child : sortedByName(found.command->Commands())) {
    if (!child->IsAvailableCommand() && !child->IsHelpCommand()) continue;
    if (child->Name().starts_with(toComplete)) {
      completion.candidates.push_back(child->Name() + "\t" + child->Short);
    }
  }
  return completion;
}

std::unique_ptr<Command> newHelpCommand(const std::string& rootName) {
  auto help = std::make_unique<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " + rootName +
               " help [path to command] for full details.";
  help->Run = showHelpTopic;
  help->CompleteArgs = completeHelpTopic;
  return help;
}

}  // namespace

// Name widths of the list are measured again here: paths may have grown
// since the children were added.
void Command::measureChildren() {
  longestChildName_ = 0;
  longestChildPath_ = 0;
  for (const auto& child : commands_) {
    if (!child->Hidden) longestChildName_ = std::max(longestChildName_, child->Name().size());
    longestChildPath_ = std::max(longestChildPath_, child->CommandPath().size());
  }
}

// The help command always comes last among the root's sub-commands.
void Command::addDefaultHelpCommand() {
  if (!HasSubCommands()) return;
  if (helpCommand_ == nullptr) {
    helpCommand_ = &AddCommand(newHelpCommand(Name()));
  } else {
    // On a later Execute the help command already exists. Rotating by one moves it behind commands
    // added since: deploy, help, status becomes deploy, status, help.
    auto at = std::find_if(commands_.begin(), commands_.end(),
                           [this](const auto& child) { return child.get() == helpCommand_; });
    std::rotate(at, at + 1, commands_.end());
  }
  measureChildren();
}

// Every command gets -h/--help before the command line is looked at, so
// that the flag is known wherever it stands, also before command words.
void Command::ensureHelpFlags() {
  EnsureHelpFlag();
  for (const auto& child : commands_) child->ensureHelpFlags();
}

// ---- running a command line ----------------------------------------------

namespace {

enum class Outcome { kRan, kHelp };

// How an action's error is reported (base::Error marks).
enum ErrorMark : int { kUsageMark = 0, kOutcomeMark = 1, kInterruptedMark = 2, kFatalMark = 3 };

// Parses the flags of `cmd`, then shows its help or runs it.
base::Result<Outcome> runCommand(Command& cmd, const Args& args) {
  base::Result<Args> positional = cmd.DisableFlagParsing ? base::Result<Args>(args) : cmd.ParseFlags(args);
  if (!positional.ok()) return positional.error();
  // Help is decided after parsing, which sets the flag, and before the argument rule, so that
  // --help works without the required arguments.
  if (cmd.HelpRequested() || !cmd.Runnable()) return Outcome::kHelp;
  if (cmd.Args) {
    if (Status status = cmd.Args(*positional); !status.ok()) return status.error();
  }
  if (Status status = cmd.Run(cmd, *positional); !status.ok()) return status.error();
  return Outcome::kRan;
}

// Points the tree's output at the given streams for one Execute.
class StreamScope {
 public:
  StreamScope(std::ostream*& out, std::ostream*& err, std::ostream& newOut, std::ostream& newErr)
      : out_(out), err_(err), savedOut_(out), savedErr_(err) {
    out_ = &newOut;
    err_ = &newErr;
  }
  // Restores the pointers on every way out, also when an action throws, so that Out and Err do not
  // keep pointing at streams that may be gone. A nested Execute gives the outer one its streams
  // back.
  ~StreamScope() {
    out_ = savedOut_;
    err_ = savedErr_;
  }
  StreamScope(const StreamScope&) = delete;
  StreamScope& operator=(const StreamScope&) = delete;

 private:
  std::ostream*& out_;
  std::ostream*& err_;
  std::ostream* savedOut_;
  std::ostream* savedErr_;
};

// Reports an error of `cmd` on `err` as its mark asks and returns the exit
// status.
int reportError(const base::Error& error, const Command& cmd, std::ostream& out, std::ostream& err) {
  switch (error.mark()) {
    case kFatalMark:
      // Flushing first puts what the action already wrote ahead of the error text when both
      // streams end up in the same place.
      out.flush();
      err << "error: " << error.text() << "\n";
      return 1;
    case kOutcomeMark:
      err << "Error: " << error.text() << "\n";
      return 1;
    case kInterruptedMark:
      err << error.text() << "\n";
      return kInterruptedStatus;
    default:
      err << "Error: " << error.text() << "\n" << cmd.UsageString() << "\n";
      return 1;
  }
}

}  // namespace

base::Error OutcomeError(std::string text) { return base::Error(std::move(text)).marked(kOutcomeMark); }

base::Error InterruptedError(std::string text) {
  return base::Error(std::move(text)).marked(kInterruptedMark);
}

base::Error FatalError(base::Error cause) { return std::move(cause).marked(kFatalMark); }

int Execute(Command& start, const Args& args, std::ostream& out, std::ostream& err) {
  Command& root = start.Root();
  StreamScope streams(root.out_, root.err_, out, err);
  // Both steps must come before Find: it needs the help command as a child, and complete flag sets
  // to tell values from command words. The help command goes in first so that it receives a help
  // flag too.
  root.addDefaultHelpCommand();
  root.ensureHelpFlags();

  FindResult found = root.Find(args);
  if (!found.status.ok()) {
    err << "Error: " << found.status.error().text() << "\n"
        << "Run '" << found.command->CommandPath() << " --help' for usage.\n";
    return 1;
  }
  Command& cmd = *found.command;
  const base::Result<Outcome> outcome = runCommand(cmd, found.args);
  if (!outcome.ok()) return reportError(outcome.error(), cmd, out, err);
  if (*outcome == Outcome::kHelp) out << cmd.HelpString();
  return 0;
}

}  // namespace orvane::command
