// Command-line flags: text, boolean, whole-number and duration options with a long name
// and an optional one-letter shorthand, their parsing and their help lines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/base/result.h"

namespace orvane::command {

class Command;
using Args = std::vector<std::string>;

// Answers of a completion hook. `directive` is a bit set of the values
// below, which the shell-completion scripts understand.
enum CompletionDirective : unsigned {
  kCompDefault = 0,
  kCompError = 1,
  kCompNoSpace = 2,
  kCompNoFileComp = 4,
  kCompFilterFileExt = 8,
  kCompFilterDirs = 16,
  kCompKeepOrder = 32,
};
struct Completion {
  std::vector<std::string> candidates;  // "value" or "value\tdescription"
  unsigned directive = kCompDefault;
};
// Lists candidates for the word being typed (`toComplete`), given the
// command and the positional arguments before that word.
using CompleteFunc =
    std::function<Completion(Command& cmd, const Args& args, const std::string& toComplete)>;

enum class FlagType { kString, kBool, kDuration, kInt };

struct Flag {
  FlagType type = FlagType::kString;
  std::string name;           // long name, without "--"
  char shorthand = 0;         // one letter, 0 for none
  std::string defaultValue;   // as text: "table", "true", "false", "10m0s", ""
  std::string usage;
  bool hidden = false;        // left out of help and completion
  bool changed = false;       // set from the command line
  CompleteFunc complete;      // candidates for the flag's value; may be empty

  std::string* text = nullptr;    // value of a kString flag
  bool* boolean = nullptr;        // value of a kBool flag
  std::chrono::nanoseconds* duration = nullptr;  // value of a kDuration flag
  int* integer = nullptr;                         // value of a kInt flag

  bool IsBool() const { return type == FlagType::kBool; }
  // "string", "bool", "duration" or "int".
  std::string TypeName() const;
  // The current value as text.
  std::string ValueText() const;
  // Sets the value from its text form, marking the flag changed. A bad
  // boolean or duration fails with
  // `invalid argument "<v>" for "<flag>" flag: <reason>`.
  base::Status Set(std::string_view value);
};

// The flags declared on one command, in the order of declaration.
class FlagSet {
 public:
  // Declares a text flag stored in *target, which is set to `defaultValue`.
  Flag& String(std::string* target, std::string name, char shorthand,
               std::string defaultValue, std::string usage);
  // Declares a boolean flag stored in *target, which is set to `defaultValue`.
  Flag& Bool(bool* target, std::string name, char shorthand, bool defaultValue,
             std::string usage);
  // Declares a duration flag ("90s", "1h30m", see ParseDuration) stored in
  // *target, which is set to `defaultValue`.
  Flag& Duration(std::chrono::nanoseconds* target, std::string name, char shorthand,
                 std::chrono::nanoseconds defaultValue, std::string usage);

  // Declares a whole-number flag stored in *target, which is set to
  // `defaultValue`.
  Flag& Int(int* target, std::string name, char shorthand, int defaultValue, std::string usage);
  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char shorthand) const;
  // Every flag, in the order of declaration.
  std::vector<Flag*> List() const;

 private:
  Flag& add(Flag flag);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The flags one command understands: several flag sets searched in order
// (its own flags first, then those inherited from the nearest ancestor
// outwards). A name found in an earlier set hides the same name later on.
class FlagScope {
 public:
  explicit FlagScope(std::vector<const FlagSet*> sets) : sets_(std::move(sets)) {}

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char shorthand) const;

  // Whether `word` is a flag that would take the following word as its
  // value ("--name" or "-x" of a non-boolean or unknown flag).
  bool TakesNextWord(std::string_view word) const;

 private:
  std::vector<const FlagSet*> sets_;
};

// Sets the flags found in `args` and returns the remaining positional
// arguments in order. Flags and positional arguments may be mixed; "--"
// ends the flags.
base::Result<Args> ParseFlags(const FlagScope& scope, const Args& args);

// Parses a boolean as 1, t, T, TRUE, true, True, 0, f, F, FALSE, false,
// False. Returns false for any other text.
bool ParseBool(std::string_view text, bool& value);

// Parses a duration written as a signed sequence of decimal numbers, each
// with an optional fraction and a unit: "300ms", "-1.5h", "2h45m". Units:
// ns, us (or µs), ms, s, m, h; "0" needs none. Errors:
// `time: invalid duration "<text>"`, `time: missing unit in duration
// "<text>"`, `time: unknown unit "<unit>" in duration "<text>"`.
base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The duration in the form ParseDuration reads: "10m0s", "1h30m0s", "2s",
// "1.5s", "250ms", "0s"; below a second in the largest unit that keeps an
// integer part ("1.5ms", "800ns").
std::string FormatDuration(std::chrono::nanoseconds duration);

// The value name shown after a flag in help ("string", or a word that the
// usage text puts in back quotes; none for booleans) and the usage text
// without those quotes.
std::pair<std::string, std::string> FlagValueNameAndUsage(const Flag& flag);

// The default as help shows it after the usage, " (default \"table\")",
// or "" when the default is the type's zero value.
std::string FlagDefaultNote(const Flag& flag);

// The help lines of the visible `flags`, sorted by long name, each ending
// in a newline; "" when none is visible.
std::string FlagUsages(std::vector<Flag*> flags);

}  // namespace orvane::command
