#include "cli/internal/command/flags.h"

#include <algorithm>
#include <cassert>

#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/command/text.h"

namespace orvane::command {

using base::Error;
using base::Status;

// ---- Flag ----------------------------------------------------------------

std::string Flag::TypeName() const { return IsBool() ? "bool" : "string"; }

std::string Flag::ValueText() const {
  if (IsBool()) return *boolean ? "true" : "false";
  return *text;
}

Status Flag::Set(std::string_view value) {
  if (IsBool()) {
    bool parsed = false;
    if (!ParseBool(value, parsed)) {
      const std::string flagName =
          shorthand != 0 ? std::string("-") + shorthand + ", --" + name : "--" + name;
      return Error("invalid argument " + base::Quote(value) + " for " + base::Quote(flagName) +
                   " flag: strconv.ParseBool: parsing " + base::Quote(value) +
                   ": invalid syntax");
    }
    *boolean = parsed;
  } else {
    *text = std::string(value);
  }
  changed = true;
  return base::Ok();
}

bool ParseBool(std::string_view text, bool& value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    value = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    value = false;
    return true;
  }
  return false;
}

// ---- FlagSet -------------------------------------------------------------

Flag& FlagSet::String(std::string* target, std::string name, char shorthand,
                      std::string defaultValue, std::string usage) {
  *target = defaultValue;
  Flag flag;
  flag.type = FlagType::kString;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.defaultValue = std::move(defaultValue);
  flag.usage = std::move(usage);
  flag.text = target;
  return add(std::move(flag));
}

Flag& FlagSet::Bool(bool* target, std::string name, char shorthand, bool defaultValue,
                    std::string usage) {
  *target = defaultValue;
  Flag flag;
  flag.type = FlagType::kBool;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.defaultValue = defaultValue ? "true" : "false";
  flag.usage = std::move(usage);
  flag.boolean = target;
  return add(std::move(flag));
}

Flag& FlagSet::add(Flag flag) {
  assert(Lookup(flag.name) == nullptr && "flag declared twice");
  flags_.push_back(std::make_unique<Flag>(std::move(flag)));
  return *flags_.back();
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->name == name) return flag.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char shorthand) const {
  if (shorthand == 0) return nullptr;
  for (const auto& flag : flags_) {
    if (flag->shorthand == shorthand) return flag.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::List() const {
  std::vector<Flag*> all;
  for (const auto& flag : flags_) all.push_back(flag.get());
  return all;
}

// ---- FlagScope -----------------------------------------------------------

Flag* FlagScope::Lookup(std::string_view name) const {
  for (const FlagSet* set : sets_) {
    if (Flag* flag = set->Lookup(name)) return flag;
  }
  return nullptr;
}

Flag* FlagScope::LookupShorthand(char shorthand) const {
  for (const FlagSet* set : sets_) {
    Flag* flag = set->LookupShorthand(shorthand);
    // A flag whose long name is hidden by a nearer one is out of reach.
    if (flag != nullptr && Lookup(flag->name) == flag) return flag;
  }
  return nullptr;
}

bool FlagScope::TakesNextWord(std::string_view word) const {
  if (word.find('=') != std::string_view::npos) return false;
  if (word.starts_with("--")) {
    const Flag* flag = Lookup(word.substr(2));
    return flag == nullptr || !flag->IsBool();
  }
  if (word.size() == 2 && word[0] == '-') {
    const Flag* flag = LookupShorthand(word[1]);
    return flag == nullptr || !flag->IsBool();
  }
  return false;
}

// ---- parsing -------------------------------------------------------------

namespace {

// The words of a command line and the position of the next unread one.
struct Cursor {
  const Args& args;
  size_t next = 0;

  bool done() const { return next >= args.size(); }
  const std::string& take() { return args[next++]; }
};

// "--name", "--name=value" or "--name value".
Status parseLongFlag(const FlagScope& scope, const std::string& word, Cursor& cursor) {
  const std::string_view body = std::string_view(word).substr(2);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return Error("bad flag syntax: " + word);
  }
  const size_t eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  Flag* flag = scope.Lookup(name);
  if (flag == nullptr) return Error("unknown flag: --" + std::string(name));

  if (eq != std::string_view::npos) return flag->Set(body.substr(eq + 1));
  if (flag->IsBool()) return flag->Set("true");
  if (!cursor.done()) return flag->Set(cursor.take());
  return Error("flag needs an argument: " + word);
}

// One letter of a shorthand group such as "-o json", "-ojson", "-o=json"
// or "-abc". Consumes what it used of `group` (the letters after the dash).
Status parseShorthand(const FlagScope& scope, std::string_view& group, Cursor& cursor) {
  const char letter = group[0];
  Flag* flag = scope.LookupShorthand(letter);
  if (flag == nullptr) {
    return Error("unknown shorthand flag: " + QuoteChar(static_cast<unsigned char>(letter)) +
                 " in -" + std::string(group));
  }
  std::string value;
  std::string_view rest = group.substr(1);
  if (group.size() > 2 && group[1] == '=') {
    value = std::string(group.substr(2));
    rest = {};
  } else if (flag->IsBool()) {
    value = "true";
  } else if (group.size() > 1) {
    value = std::string(group.substr(1));
    rest = {};
  } else if (!cursor.done()) {
    value = cursor.take();
  } else {
    return Error("flag needs an argument: " + QuoteChar(static_cast<unsigned char>(letter)) +
                 " in -" + std::string(group));
  }
  group = rest;
  return flag->Set(value);
}

Status parseShorthandGroup(const FlagScope& scope, const std::string& word, Cursor& cursor) {
  std::string_view group = std::string_view(word).substr(1);
  while (!group.empty()) {
    if (Status status = parseShorthand(scope, group, cursor); !status.ok()) return status;
  }
  return base::Ok();
}

}  // namespace

base::Result<Args> ParseFlags(const FlagScope& scope, const Args& args) {
  Args positional;
  Cursor cursor{args};
  while (!cursor.done()) {
    const std::string& word = cursor.take();
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(cursor.next),
                        args.end());
      break;
    }
    const Status status = word[1] == '-' ? parseLongFlag(scope, word, cursor)
                                         : parseShorthandGroup(scope, word, cursor);
    if (!status.ok()) return status.error();
  }
  return positional;
}

// ---- help lines ----------------------------------------------------------

// The value name shown after the flag and the usage text: a name in back
// quotes inside the usage is taken as the value name (quotes removed);
// otherwise the type name, none for booleans.
std::pair<std::string, std::string> FlagValueNameAndUsage(const Flag& flag) {
  const size_t open = flag.usage.find('`');
  if (open != std::string::npos) {
    const size_t close = flag.usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = flag.usage.substr(open + 1, close - open - 1);
      std::string usage = flag.usage.substr(0, open) + name + flag.usage.substr(close + 1);
      return {name, usage};
    }
  }
  return {flag.IsBool() ? "" : flag.TypeName(), flag.usage};
}

std::string FlagDefaultNote(const Flag& flag) {
  if (flag.IsBool()) return flag.defaultValue == "false" ? "" : " (default " + flag.defaultValue + ")";
  return flag.defaultValue.empty() ? "" : " (default " + base::Quote(flag.defaultValue) + ")";
}

std::string FlagUsages(std::vector<Flag*> flags) {
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;  // (flag part, usage part)
  size_t widest = 0;
  for (const Flag* flag : flags) {
    if (flag->hidden) continue;
    std::string head = flag->shorthand != 0
                           ? std::string("  -") + flag->shorthand + ", --" + flag->name
                           : "      --" + flag->name;
    auto [valueName, usage] = FlagValueNameAndUsage(*flag);
    if (!valueName.empty()) head += " " + valueName;
    usage += FlagDefaultNote(*flag);
    widest = std::max(widest, head.size());
    lines.emplace_back(std::move(head), std::move(usage));
  }
  // The usage column starts two characters after the widest flag part plus
  // one; continuation lines of a usage are indented to that column.
  const std::string indent(widest + 3, ' ');
  std::string out;
  for (const auto& [head, usage] : lines) {
    out += head + " " + std::string(widest + 1 - head.size(), ' ') + " " +
           base::ReplaceAll(usage, "\n", "\n" + indent) + "\n";
  }
  return out;
}

}  // namespace orvane::command
