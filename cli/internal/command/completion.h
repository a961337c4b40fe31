// Shell completion for a command tree: the `completion` command, which
// prints a script for bash, zsh, fish or PowerShell, and the hidden request
// command that those scripts run with the words typed so far. The scripts
// know nothing about the tree but the program's name: every candidate comes
// from the program, so new commands and flags complete without new scripts.
#pragma once

#include <string>
#include <string_view>

#include "cli/internal/command/command.h"

namespace orvane::command {

// The request commands the scripts call: with descriptions and without.
inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteRequestNoDesc = "__completeNoDesc";

// Adds `completion` with its four shells and the two hidden request
// commands below `root`.
void AddCompletionCommands(Command& root);

// The candidates for the last of `words` (the command line after the
// program's name; the last word is the one being completed and may be
// empty). Flags typed before it are set on the way, so that hooks see them.
Completion Complete(Command& root, const Args& words);

// The answer as the scripts read it: one candidate a line (a tab and its
// description after it when `withDescriptions`), then ":" and the directive.
std::string FormatCompletion(const Completion& completion, bool withDescriptions);

// The scripts for `program`. `withDescriptions` chooses the request command
// the script calls.
std::string BashCompletionScript(const std::string& program);
std::string ZshCompletionScript(const std::string& program, bool withDescriptions);
std::string FishCompletionScript(const std::string& program, bool withDescriptions);
std::string PowerShellCompletionScript(const std::string& program, bool withDescriptions);

// A hook for commands and flags that take nothing worth completing: no
// candidates and no file names.
Completion NoCompletions(Command& cmd, const Args& args, const std::string& toComplete);

// Candidates among `values` ("value" or "value\tdescription") whose value
// begins with `prefix`, in the order given.
std::vector<std::string> WithPrefix(const std::vector<std::string>& values, std::string_view prefix);

}  // namespace orvane::command
