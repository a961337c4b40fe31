/*
 * Works out what a shell may offer for a half-typed command line and prints it for the shell
 * scripts to read. Complete finds the command that the typed words lead to, lets readTypedLine
 * sort the earlier words into flags and positional arguments, and then offers a flag's values,
 * flag names, or sub-commands and arguments. Hidden request commands pass a line through Complete
 * and FormatCompletion, which ends its output with the directive. AddCompletionCommands hangs
 * these on the root, along with the `completion` command, whose children print one script per
 * shell.
 */
#include "cli/internal/command/completion.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

namespace orvane::command {

namespace {

// ---- reading the words typed so far -----------------------------------------

// What the words before the one being completed amount to.
struct TypedLine {
  Args positional;               // positional arguments, in order
  Flag* awaitingValue = nullptr; // the last word is this flag, without its value
  bool flagsEnded = false;       // "--" was typed: no flags from here on
};

// A lone "-" is not a flag and counts as a positional argument; "--" does pass, so callers have to
// deal with it themselves.
bool isFlagWord(const std::string& word) { return word.size() >= 2 && word[0] == '-'; }

// The flag that `word` names when it takes the next word as its value
// ("--name" or "-x" of a known text flag), else null.
Flag* flagTakingValue(const FlagScope& scope, const std::string& word) {
  // A word with "=" already carries its value, so it does not wait for the next one; "--" would
  // otherwise be looked up as an empty name.
  if (!isFlagWord(word) || word == "--" || word.find('=') != std::string::npos) return nullptr;
  Flag* flag = nullptr;
  if (word[1] == '-') {
    flag = scope.Lookup(std::string_view(word).substr(2));
  } else if (word.size() == 2) {
    flag = scope.LookupShorthand(word[1]);
  }
  return flag != nullptr && !flag->IsBool() ? flag : nullptr;
}

// Reads `words` like the parser would, but a flag that does not parse is
// skipped instead of ending the line: a half-typed line still completes.
TypedLine readTypedLine(const FlagScope& scope, const Args& words) {
  TypedLine line;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      line.flagsEnded = true;
      line.positional.insert(line.positional.end(), words.begin() + static_cast<long>(i) + 1,
                             words.end());
      break;
    }
    if (!isFlagWord(word)) {
      line.positional.push_back(word);
      continue;
    }
    // Only the last word can still be waiting for a value. A word taken as a value below is never
    // looked at here, because ++i steps over it: after "--name --out" with a text flag --name,
    // "--out" is the value and nothing is awaited.
    if (i + 1 == words.size()) line.awaitingValue = flagTakingValue(scope, word);
    if (line.awaitingValue != nullptr) break;
    // Each flag is parsed on its own, so a failure does not stop the words after it. The result is
    // ignored: the call is made for its effect on the flags themselves, whose state
    // completeFlagNames and the completion hooks can look at afterwards.
    Args flagWords{word};
    if (scope.TakesNextWord(word) && i + 1 < words.size()) flagWords.push_back(words[++i]);
    (void)ParseFlags(scope, flagWords);
  }
  return line;
}

// ---- candidates ---------------------------------------------------------------

std::string valueOf(const std::string& candidate) { return candidate.substr(0, candidate.find('\t')); }

void sortByValue(std::vector<std::string>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& a, const std::string& b) { return valueOf(a) < valueOf(b); });
}

Completion completeFlagNames(const Command& cmd, const std::string& toComplete) {
  Completion completion{{}, kCompNoFileComp};
  auto offer = [&](const Flag* flag) {
    if (flag->hidden || flag->changed) return;
    // A single "-" matches both the long and the short form, "--" only long names, and "-v" only
    // that shorthand.
    const std::string longName = "--" + flag->name;
    if (longName.starts_with(toComplete)) completion.candidates.push_back(longName + "\t" + flag->usage);
    if (flag->shorthand == 0) return;
    const std::string shortName = std::string("-") + flag->shorthand;
    if (shortName.starts_with(toComplete)) completion.candidates.push_back(shortName + "\t" + flag->usage);
  };
  for (const Flag* flag : cmd.LocalFlags()) offer(flag);
  for (const Flag* flag : cmd.InheritedFlags()) offer(flag);
  sortByValue(completion.candidates);
  return completion;
}

Completion completeFlagValue(Command& cmd, const Flag& flag, const Args& positional,
                             const std::string& toComplete) {
  if (!flag.complete) return {};  // nothing known: the shell offers file names
  return flag.complete(cmd, positional, toComplete);
}

// Sub-command names (the help command included, hidden ones not) and what
// the command's own hook offers for its positional arguments.
Completion completeArgs(Command& cmd, const Args& positional, const std::string& toComplete) {
  Completion completion;
  // Once a positional argument stands on the line no sub-command can follow, so only the hook is
  // asked.
  if (cmd.HasSubCommands() && positional.empty()) {
    completion.directive = kCompNoFileComp;
    for (const auto& child : cmd.Commands()) {
      if (!child->IsAvailableCommand() && !child->IsHelpCommand()) continue;
      if (child->Name().starts_with(toComplete)) {
        completion.candidates.push_back(child->Name() + "\t" + child->Short);
      }
    }
    sortByValue(completion.candidates);
  }
  if (!cmd.CompleteArgs) return completion;
  // The hook's candidates follow the sub-commands in the order it gave them. Directives are joined
  // bit by bit, so the hook cannot take back the kCompNoFileComp set above.
  Completion own = cmd.CompleteArgs(cmd, positional, toComplete);
  completion.candidates.insert(completion.candidates.end(), own.candidates.begin(),
                               own.candidates.end());
  completion.directive |= own.directive;
  return completion;
}

// A description on one line: tabs and line ends become spaces.
std::string oneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
                  ' ');
  return text;
}

// ---- the commands -------------------------------------------------------------

std::unique_ptr<Command> newRequestCommand(std::string_view name, bool withDescriptions) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = std::string(name) + " [command-line]";
  cmd->Short = "Request completion candidates for a command line (used by the shell scripts)";
  cmd->Hidden = true;
  // The words belong to another command's line. Without this, their flags would be parsed as flags
  // of the request command, and a typed --help would show its help.
  cmd->DisableFlagParsing = true;
  cmd->Run = [withDescriptions](Command& self, const Args& words) {
    // Starts as an error without candidates, which is what remains when Complete throws; the
    // action still returns Ok.
    Completion completion{{}, kCompError};
    try {
      completion = Complete(self.Root(), words);
    } catch (const std::exception&) {
      // A broken hook must not break the user's shell: no candidates.
    }
    self.Out() << FormatCompletion(completion, withDescriptions);
    return base::Ok();
  };
  return cmd;
}

// One shell of the `completion` command.
struct Shell {
  std::string name;
  bool offersDescriptions;
  std::string (*longText)(const std::string& program);
  std::function<std::string(const std::string& program, bool withDescriptions)> script;
};

std::string bashHelp(const std::string& p) {
  return "Generate the autocompletion script for " + p + " for the bash shell.\n\n"
         "The script works on its own; with the bash-completion package installed it also\n"
         "handles words with \":\" or \"=\" in them. Install that package with the system's\n"
         "package manager if it is missing.\n\n"
         "To load completions in the current shell session:\n\n"
         "\tsource <(" + p + " completion bash)\n\n"
         "To load completions for every new session, write the script once to the\n"
         "system-wide directory:\n\n"
         "\t" + p + " completion bash > /etc/bash_completion.d/" + p + "\n\n"
         "or, without root privileges, to your own completion directory:\n\n"
         "\tmkdir -p ~/.local/share/bash-completion/completions\n"
         "\t" + p + " completion bash > ~/.local/share/bash-completion/completions/" + p + "\n\n"
         "Start a new shell for the setup to take effect.\n";
}

std::string zshHelp(const std::string& p) {
  return "Generate the autocompletion script for " + p + " for the zsh shell.\n\n"
         "Completion has to be switched on in zsh. If it is not, add this line to\n"
         "~/.zshrc once:\n\n"
         "\tautoload -U compinit; compinit\n\n"
         "To load completions in the current shell session:\n\n"
         "\tsource <(" + p + " completion zsh)\n\n"
         "To load completions for every new session, write the script once into the\n"
         "first directory of $fpath:\n\n"
         "\t" + p + " completion zsh > \"${fpath[1]}/_" + p + "\"\n\n"
         "Start a new shell for the setup to take effect.\n";
}

std::string fishHelp(const std::string& p) {
  return "Generate the autocompletion script for " + p + " for the fish shell.\n\n"
         "To load completions in the current shell session:\n\n"
         "\t" + p + " completion fish | source\n\n"
         "To load completions for every new session, write the script once:\n\n"
         "\t" + p + " completion fish > ~/.config/fish/completions/" + p + ".fish\n\n"
         "Start a new shell for the setup to take effect.\n";
}

std::string powerShellHelp(const std::string& p) {
  return "Generate the autocompletion script for " + p + " for PowerShell.\n\n"
         "To load completions in the current shell session:\n\n"
         "\t" + p + " completion powershell | Out-String | Invoke-Expression\n\n"
         "To load completions for every new session, add the output of the command\n"
         "above to your PowerShell profile (the file named by $PROFILE), for example:\n\n"
         "\t" + p + " completion powershell >> $PROFILE\n";
}

std::unique_ptr<Command> newShellCommand(const Shell& shell) {
  auto cmd = std::make_unique<Command>();
  // The flag stores into this bool through a bare pointer and the action reads it later; the copy
  // captured by Run keeps it alive as long as the command has that action. Where the flag is not
  // declared it stays false, and the script is asked for descriptions.
  auto noDescriptions = std::make_shared<bool>(false);
  cmd->Use = shell.name;
  cmd->Short = "Generate the autocompletion script for " + shell.name;
  cmd->CompleteArgs = NoCompletions;
  if (shell.offersDescriptions) {
    cmd->Flags().Bool(noDescriptions.get(), "no-descriptions", 0, false,
                      "disable completion descriptions");
  }
  // Copied because the caller's Shell is a local that is gone when the action runs.
  auto script = shell.script;
  cmd->Run = [script, noDescriptions](Command& self, const Args&) {
    self.Out() << script(self.Root().Name(), !*noDescriptions);
    return base::Ok();
  };
  return cmd;
}

std::unique_ptr<Command> newCompletionCommand(const std::string& program) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "completion";
  cmd->Short = "Generate the autocompletion script for the specified shell";
  cmd->Long = "Generate the autocompletion script for " + program +
              " for the specified shell.\n"
              "See each sub-command's help for how to use the generated script.\n";
  // The bash script function takes no choice about descriptions, so its lambda drops the second
  // parameter, matching the false that keeps --no-descriptions away.
  const Shell shells[] = {
      {"bash", false, bashHelp,
       [](const std::string& p, bool) { return BashCompletionScript(p); }},
      {"zsh", true, zshHelp, ZshCompletionScript},
      {"fish", true, fishHelp, FishCompletionScript},
      {"powershell", true, powerShellHelp, PowerShellCompletionScript},
  };
  for (const Shell& shell : shells) {
    Command& child = cmd->AddCommand(newShellCommand(shell));
    child.Long = shell.longText(program);
  }
  return cmd;
}

}  // namespace

Completion NoCompletions(Command&, const Args&, const std::string&) { return {{}, kCompNoFileComp}; }

// Matches only the part before the tab, with letter case counting, and returns each match with its
// description still attached.
std::vector<std::string> WithPrefix(const std::vector<std::string>& values, std::string_view prefix) {
  std::vector<std::string> matching;
  for (const std::string& value : values) {
    if (valueOf(value).starts_with(prefix)) matching.push_back(value);
  }
  return matching;
}

Completion Complete(Command& root, const Args& words) {
  // The last word is the one being completed and may be empty; the words before it decide what is
  // offered. For "job", "--format", "j" with a text flag --format on job, job is found, the flag
  // awaits its value, and its hook is called with "j".
  const std::string toComplete = words.empty() ? "" : words.back();
  const Args before = words.empty() ? Args{} : Args(words.begin(), words.end() - 1);
  const FindResult found = root.Find(before);
  if (!found.status.ok()) return {{}, kCompError};
  Command& cmd = *found.command;
  const TypedLine line = readTypedLine(cmd.AllFlags(), found.args);
  // This check comes first because a value may begin with "-". Once "--" was typed, such a word is
  // completed as a positional argument too.
  if (line.awaitingValue != nullptr) {
    return completeFlagValue(cmd, *line.awaitingValue, line.positional, toComplete);
  }
  if (!line.flagsEnded && toComplete.starts_with("-")) return completeFlagNames(cmd, toComplete);
  return completeArgs(cmd, line.positional, toComplete);
}

std::string FormatCompletion(const Completion& completion, bool withDescriptions) {
  std::string out;
  for (const std::string& candidate : completion.candidates) {
    const size_t tab = candidate.find('\t');
    const std::string value = candidate.substr(0, tab);
    // A line end inside a value would split it into two candidates, so the whole candidate is
    // dropped; in a description it only becomes a space.
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos) continue;
    out += value;
    if (withDescriptions && tab != std::string::npos && tab + 1 < candidate.size()) {
      out += "\t" + oneLine(candidate.substr(tab + 1));
    }
    out += "\n";
  }
  // The directive line is written even without candidates, so a reader always finds it last.
  return out + ":" + std::to_string(completion.directive) + "\n";
}

// The root's Use must be set before this call, because its name is copied into the help texts
// here; the scripts ask for the name only when they are printed.
void AddCompletionCommands(Command& root) {
  root.AddCommand(newCompletionCommand(root.Name()));
  root.AddCommand(newRequestCommand(kCompleteRequest, true));
  root.AddCommand(newRequestCommand(kCompleteRequestNoDesc, false));
}

}  // namespace orvane::command
