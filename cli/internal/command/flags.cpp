/*
 * Declares, parses and describes command-line flags. Declaring a flag writes the default into the
 * caller's variable and keeps a pointer to it, so that variable must outlive the use of the flag.
 * ParseFlags walks the words with a Cursor, finds each flag through a FlagScope, which searches
 * its sets in order, and calls Flag::Set, which converts the text and writes through the pointer.
 * Parsing stops at the first error, and flags set before it keep their new values. The help
 * functions work from the default's text as it was recorded at declaration, not from the current
 * value.
 */
#include "cli/internal/command/flags.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>

#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/command/text.h"

namespace orvane::command {

using base::Error;
using base::Status;

// ---- Flag ----------------------------------------------------------------

std::string Flag::TypeName() const {
  // The string case leaves the switch for the return below, so every path returns a value. Without
  // a default label the compiler can warn when a new FlagType isn't handled.
  switch (type) {
    case FlagType::kBool:
      return "bool";
    case FlagType::kDuration:
      return "duration";
    case FlagType::kInt:
      return "int";
    case FlagType::kString:
      break;
  }
  return "string";
}

std::string Flag::ValueText() const {
  // Reads through the target pointer, so the text is the current value and follows later changes
  // to the caller's variable. Only the pointer that matches the type is read; the declaring
  // methods on FlagSet set it.
  switch (type) {
    case FlagType::kBool:
      return *boolean ? "true" : "false";
    case FlagType::kDuration:
      return FormatDuration(*duration);
    case FlagType::kInt:
      return std::to_string(*integer);
    case FlagType::kString:
      break;
  }
  return *text;
}

Status Flag::Set(std::string_view value) {
  // Names the flag as the help does, "-o, --output" or just "--output" when it has no shorthand.
  auto invalid = [&](const std::string& reason) {
    const std::string flagName = shorthand != 0 ? std::string("-") + shorthand + ", --" + name : "--" + name;
    return Error("invalid argument " + base::Quote(value) + " for " + base::Quote(flagName) + " flag: " + reason);
  };
  switch (type) {
    case FlagType::kBool: {
      bool parsed = false;
      // Each case parses into a local first, so a rejected value leaves the caller's variable and
      // "changed" as they were.
      if (!ParseBool(value, parsed)) {
        return invalid("strconv.ParseBool: parsing " + base::Quote(value) + ": invalid syntax");
      }
      *boolean = parsed;
      break;
    }
    case FlagType::kDuration: {
      auto parsed = ParseDuration(value);
      if (!parsed.ok()) return invalid(parsed.error().text());
      *duration = *parsed;
      break;
    }
    case FlagType::kInt: {
      int parsed = 0;
      // from_chars reads decimal digits with an optional minus and skips neither spaces nor a plus
      // sign. It also stops quietly at the first character it can't use, so "12x" yields 12 with
      // no error; the comparison of "end" below is what rejects it.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (ec == std::errc::result_out_of_range) {
        return invalid("strconv.ParseInt: parsing " + base::Quote(value) + ": value out of range");
      }
      if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
        return invalid("strconv.ParseInt: parsing " + base::Quote(value) + ": invalid syntax");
      }
      *integer = parsed;
      break;
    }
    case FlagType::kString:
      *text = std::string(value);
      break;
  }
  // Reached only after a successful conversion. It records that a value was given, even one equal
  // to the default.
  changed = true;
  return base::Ok();
}

bool ParseBool(std::string_view text, bool& value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  // Only these exact spellings count: "yes" or "tRUE" returns false, and "value" is then left
  // untouched.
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

// ---- durations -----------------------------------------------------------

namespace {

// Equals 2^63 nanoseconds. The sum is built without its sign, and a negative duration may reach
// exactly this size, so the helpers accept it and ParseDuration refuses it for positive input.
constexpr uint64_t kDurationLimit = uint64_t{1} << 63;  // one past the largest duration

struct DurationUnit {
  std::string_view name;
  uint64_t nanoseconds;
};

// Names are compared whole, so the order of the entries doesn't matter and "m" can't be taken for
// the start of "ms". Both code points that look like a micro sign are accepted.
constexpr DurationUnit kDurationUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leading digits of `s` as an integer, consumed; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& value) {
  size_t i = 0;
  value = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Checked before multiplying so that the product can't wrap: the largest value let through is
    // 922337203685477580, which with another 9 gives 9223372036854775809, well within 64 bits. The
    // second check then rejects that result, as it is one above the limit.
    if (value > kDurationLimit / 10) return false;
    value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (value > kDurationLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// The leading digits of `s` as a fraction value/scale, consumed; digits
// past what fits are consumed and dropped.
void leadingFraction(std::string_view& s, uint64_t& value, double& scale) {
  size_t i = 0;
  value = 0;
  scale = 1;
  bool full = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // The loop goes on after the precision is used up, because digits left in "s" would be taken
    // for the next part of the duration. For "25" the result is value 25 and scale 100.
    if (full) continue;
    if (value > (kDurationLimit - 1) / 10) {
      full = true;
      continue;
    }
    const uint64_t next = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kDurationLimit) {
      full = true;
      continue;
    }
    value = next;
    scale *= 10;
  }
  s.remove_prefix(i);
}

const DurationUnit* findUnit(std::string_view name) {
  for (const DurationUnit& unit : kDurationUnits) {
    if (unit.name == name) return &unit;
  }
  return nullptr;
}

// One "<number><unit>" element of a duration, consumed from `s` and added
// to `total`.
Status addDurationElement(std::string_view& s, std::string_view whole, uint64_t& total) {
  const Error invalid("time: invalid duration " + base::Quote(whole));
  // Needs a non-empty "s"; the loop in ParseDuration guarantees it.
  if (s[0] != '.' && !isDigit(s[0])) return invalid;
  const size_t before = s.size();
  uint64_t integer = 0;
  if (!leadingInt(s, integer)) return invalid;
  // Whether digits were present is read from the length, because the value 0 can't tell "0" from
  // nothing. This accepts "5.s" and ".5s" but refuses ".s".
  const bool hasInteger = s.size() != before;
  uint64_t fraction = 0;
  double scale = 1;
  bool hasFraction = false;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    const size_t digitsBefore = s.size();
    leadingFraction(s, fraction, scale);
    hasFraction = s.size() != digitsBefore;
  }
  if (!hasInteger && !hasFraction) return invalid;

  // The unit runs to the next digit or dot, which is how "1h30m" falls into "1h" and "30m". Other
  // characters become part of the name, so "1h-5m" fails with the unknown unit "h-".
  size_t unitEnd = 0;
  while (unitEnd < s.size() && s[unitEnd] != '.' && !isDigit(s[unitEnd])) ++unitEnd;
  if (unitEnd == 0) return Error("time: missing unit in duration " + base::Quote(whole));
  const std::string_view unitName = s.substr(0, unitEnd);
  s.remove_prefix(unitEnd);
  const DurationUnit* unit = findUnit(unitName);
  if (unit == nullptr) {
    return Error("time: unknown unit " + base::Quote(unitName) + " in duration " + base::Quote(whole));
  }
  // Dividing the limit avoids an overflowing product. For hours the largest whole number accepted
  // is 2562047.
  if (integer > kDurationLimit / unit->nanoseconds) return invalid;
  uint64_t value = integer * unit->nanoseconds;
  if (fraction > 0) {
    // For "1.5h" this adds 5 * (3.6e12 / 10) = 1.8e12 to the 3.6e12 of the whole hour. The cast
    // cuts off parts of a nanosecond, so "0.5ns" gives 0.
    value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                   (static_cast<double>(unit->nanoseconds) / scale));
    if (value > kDurationLimit) return invalid;
  }
  total += value;
  if (total > kDurationLimit) return invalid;
  return base::Ok();
}

// `value` / 10^digits as ".ddd" without trailing zeros ("" for no
// fraction), and `value` divided by 10^digits.
std::string fractionText(uint64_t& value, int digits) {
  // Goes from the last digit to the first and starts collecting at the first one that isn't zero,
  // which drops trailing zeros but keeps inner ones. With value 1050 and 3 digits it returns ".05"
  // and leaves 1 in "value"; with 0 digits it returns "" and changes nothing.
  std::string text;
  bool significant = false;
  for (int i = 0; i < digits; ++i) {
    const auto digit = static_cast<char>('0' + value % 10);
    significant = significant || digit != '0';
    if (significant) text.insert(text.begin(), digit);
    value /= 10;
  }
  return significant ? "." + text : "";
}

}  // namespace

base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  // Keeps the text with its sign for error messages, as "text" is consumed piece by piece.
  const std::string_view whole = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit. The sign is already gone, so "-0" and "+0" pass
  // as well.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return Error("time: invalid duration " + base::Quote(whole));
  uint64_t total = 0;
  while (!text.empty()) {
    if (Status status = addDurationElement(text, whole, total); !status.ok()) return status.error();
  }
  // Negates in unsigned arithmetic, where a total of 2^63 is no overflow and becomes the smallest
  // int64_t.
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  if (total > kDurationLimit - 1) return Error("time: invalid duration " + base::Quote(whole));
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const int64_t count = duration.count();
  // Takes the magnitude as unsigned, because negating the smallest int64_t as a signed number
  // would overflow.
  uint64_t u = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string text;
  if (u == 0) return "0s";
  if (u < 1'000'000'000) {
    std::string unit = "ms";
    int digits = 6;
    if (u < 1'000) {
      unit = "ns";
      digits = 0;
    } else if (u < 1'000'000) {
      unit = "\u00b5s";
      digits = 3;
    }
    // Needs its own statement: fractionText divides "u" down to the whole units that the next line
    // prints, and inside one expression the order of the two wouldn't be certain.
    const std::string fraction = fractionText(u, digits);
    text = std::to_string(u) + fraction + unit;
  } else {
    // Builds the text from the right. For 90.5 seconds the fraction is ".5" and "u" becomes 90,
    // giving "30.5s" and then "1m30.5s". Smaller units stay even when zero, so one hour reads
    // "1h0m0s".
    const std::string fraction = fractionText(u, 9);
    text = std::to_string(u % 60) + fraction + "s";
    u /= 60;
    if (u > 0) {
      text = std::to_string(u % 60) + "m" + text;
      u /= 60;
      if (u > 0) text = std::to_string(u) + "h" + text;
    }
  }
  return count < 0 ? "-" + text : text;
}

// ---- FlagSet -------------------------------------------------------------

namespace {

// Fills the fields that all types share. The caller must still set the one target pointer that
// matches the type, since Set and ValueText dereference it unchecked.
Flag declared(FlagType type, std::string name, char shorthand, std::string defaultValue, std::string usage) {
  Flag flag;
  flag.type = type;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.defaultValue = std::move(defaultValue);
  flag.usage = std::move(usage);
  return flag;
}

}  // namespace

Flag& FlagSet::String(std::string* target, std::string name, char shorthand,
                      std::string defaultValue, std::string usage) {
  *target = defaultValue;
  // The default is moved into the flag here, so the target has to receive its copy before this
  // line.
  Flag flag = declared(FlagType::kString, std::move(name), shorthand, std::move(defaultValue), std::move(usage));
  flag.text = target;
  return add(std::move(flag));
}

Flag& FlagSet::Bool(bool* target, std::string name, char shorthand, bool defaultValue,
                    std::string usage) {
  *target = defaultValue;
  // The default is stored as text in the form FlagDefaultNote compares with; "false" there means
  // no note.
  Flag flag = declared(FlagType::kBool, std::move(name), shorthand, defaultValue ? "true" : "false", std::move(usage));
  flag.boolean = target;
  return add(std::move(flag));
}

Flag& FlagSet::Duration(std::chrono::nanoseconds* target, std::string name, char shorthand,
                        std::chrono::nanoseconds defaultValue, std::string usage) {
  *target = defaultValue;
  // A zero default becomes "0s" here, the text for which FlagDefaultNote shows nothing.
  Flag flag =
      declared(FlagType::kDuration, std::move(name), shorthand, FormatDuration(defaultValue), std::move(usage));
  flag.duration = target;
  return add(std::move(flag));
}

Flag& FlagSet::Int(int* target, std::string name, char shorthand, int defaultValue, std::string usage) {
  *target = defaultValue;
  Flag flag = declared(FlagType::kInt, std::move(name), shorthand, std::to_string(defaultValue), std::move(usage));
  flag.integer = target;
  return add(std::move(flag));
}

Flag& FlagSet::add(Flag flag) {
  // The check exists only in builds with assertions. Without them a second flag of the same name
  // would be stored, but Lookup would keep returning the first.
  assert(Lookup(flag.name) == nullptr && "flag declared twice");
  // Flags are held by pointer so that the returned reference, and those from Lookup and List, stay
  // valid when the vector grows.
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
  // Zero marks a flag without a shorthand; without this test a search for it would return the
  // first such flag.
  if (shorthand == 0) return nullptr;
  for (const auto& flag : flags_) {
    if (flag->shorthand == shorthand) return flag.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::List() const {
  std::vector<Flag*> all;
  // The pointers are in declaration order and still belong to the set.
  for (const auto& flag : flags_) all.push_back(flag.get());
  return all;
}

// ---- FlagScope -----------------------------------------------------------

Flag* FlagScope::Lookup(std::string_view name) const {
  // The first set with the name wins, so the order of the sets decides which of two flags with the
  // same name is seen.
  for (const FlagSet* set : sets_) {
    if (Flag* flag = set->Lookup(name)) return flag;
  }
  return nullptr;
}

Flag* FlagScope::LookupShorthand(char shorthand) const {
  for (const FlagSet* set : sets_) {
    // Say a nearer set has "--output" without a shorthand and a farther one has "-o, --output":
    // the letter "o" finds the farther flag, Lookup returns the nearer, and the search goes on
    // without a match.
    Flag* flag = set->LookupShorthand(shorthand);
    // A flag whose long name is hidden by a nearer one is out of reach.
    if (flag != nullptr && Lookup(flag->name) == flag) return flag;
  }
  return nullptr;
}

bool FlagScope::TakesNextWord(std::string_view word) const {
  // A word such as "--output=json" brings its own value. Otherwise a flag that isn't found is
  // treated as one that takes a value.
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
  // Held by reference, so the words must outlive the cursor; the parsers cut string views straight
  // from them. take() doesn't check the range, so callers ask done() first.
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
  // Splits at the first "=" only: "--set=a=b" gives the name "set" and the value "a=b". Without
  // one, substr(0, npos) takes the whole body as the name.
  const size_t eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  Flag* flag = scope.Lookup(name);
  if (flag == nullptr) return Error("unknown flag: --" + std::string(name));

  if (eq != std::string_view::npos) return flag->Set(body.substr(eq + 1));
  // A boolean doesn't look at the next word, so in "--verbose false" the second word stays
  // positional; turning it off takes "--verbose=false".
  if (flag->IsBool()) return flag->Set("true");
  // The next word is taken whatever it looks like, even when it begins with a dash.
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
  // Tested before the boolean case so that "-v=false" works. Clearing "rest" ends the group, as
  // the value uses up what is left of the word.
  if (group.size() > 2 && group[1] == '=') {
    value = std::string(group.substr(2));
    rest = {};
  } else if (flag->IsBool()) {
    // Leaves "rest" at the following letters, which lets "-abc" continue with "b".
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
  // Ends because each successful step removes at least one letter. If a later letter fails, the
  // earlier ones stay set.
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
    // An empty word and a lone "-" count as positional arguments. Flags may stand between
    // positional words, whose order is kept.
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      // The cursor is already past "--", so the marker itself is dropped and the rest is copied
      // unparsed, dashes included.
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
  // "write to `file`" gives the value name "file" and the usage "write to file". A single back
  // quote without a partner is left in the text.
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
  // The default is left out when it is the type's zero value: false, 0s, 0 or the empty string.
  // String defaults are quoted, the others shown bare.
  if (flag.IsBool()) return flag.defaultValue == "false" ? "" : " (default " + flag.defaultValue + ")";
  if (flag.type == FlagType::kDuration) return flag.defaultValue == "0s" ? "" : " (default " + flag.defaultValue + ")";
  if (flag.type == FlagType::kInt) return flag.defaultValue == "0" ? "" : " (default " + flag.defaultValue + ")";
  return flag.defaultValue.empty() ? "" : " (default " + base::Quote(flag.defaultValue) + ")";
}

std::string FlagUsages(std::vector<Flag*> flags) {
  // Sorts the function's own copy of the list, so the caller's order is not disturbed.
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;  // (flag part, usage part)
  size_t widest = 0;
  for (const Flag* flag : flags) {
    // Skipped before the width is measured, so a hidden flag can't widen the column.
    if (flag->hidden) continue;
    // Both forms put six characters before the long name's dashes, which lines up flags with and
    // without a shorthand.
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
    // The head, one space, widest + 1 - head.size() spaces and one more add up to widest + 3, the
    // same as the indent. The count can't go below 1, since no head is longer than "widest".
    out += head + " " + std::string(widest + 1 - head.size(), ' ') + " " +
           base::ReplaceAll(usage, "\n", "\n" + indent) + "\n";
  }
  return out;
}

}  // namespace orvane::command
