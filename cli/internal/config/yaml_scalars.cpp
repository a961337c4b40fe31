#include "cli/internal/config/yaml_scalars.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace orvane::config {

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kDigitsAndUnderscore = "0123456789_";

// A reading position in a text, for the recognisers below; each of them
// looks at every character at most once.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool atEnd() const { return i_ == s_.size(); }
  bool peekIn(std::string_view set, size_t ahead = 0) const {
    return i_ + ahead < s_.size() && set.find(s_[i_ + ahead]) != std::string_view::npos;
  }
  bool eat(char c) {
    if (atEnd() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool eatOneOf(std::string_view set) {
    if (!peekIn(set)) return false;
    ++i_;
    return true;
  }
  // Consumes the longest run of characters from `set`; gives its length.
  size_t eatRun(std::string_view set) {
    const size_t start = i_;
    while (peekIn(set)) ++i_;
    return i_ - start;
  }
  void eatSign() { eatOneOf("+-"); }
  std::string_view rest() const { return s_.substr(i_); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// [-+]?(0|[1-9][0-9_]*)
bool decimalWithUnderscores(Cursor c) {
  c.eatSign();
  if (c.eat('0')) return c.atEnd();
  if (!c.eatOneOf("123456789")) return false;
  c.eatRun(kDigitsAndUnderscore);
  return c.atEnd();
}

// [-+]?[0-9]+
bool decimalDigits(Cursor c) {
  c.eatSign();
  return c.eatRun(kDigits) > 0 && c.atEnd();
}

// [-+]?0b[01_]+, [-+]?0x[0-9a-fA-F_]+ and [-+]?0[0-7_]+
bool prefixedInteger(Cursor c) {
  c.eatSign();
  if (!c.eat('0')) return false;
  if (c.eat('b')) return c.eatRun("01_") > 0 && c.atEnd();
  if (c.eat('x')) return c.eatRun("0123456789abcdefABCDEF_") > 0 && c.atEnd();
  return c.eatRun("01234567_") > 0 && c.atEnd();
}

// 0o[0-7]+
bool octal12(Cursor c) { return c.eat('0') && c.eat('o') && c.eatRun("01234567") > 0 && c.atEnd(); }

// [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool sexagesimal(Cursor c) {
  c.eatSign();
  if (!c.eatOneOf("123456789")) return false;
  c.eatRun(kDigitsAndUnderscore);
  size_t groups = 0;
  while (c.eat(':')) {
    // Two digits where they can be a group, else one: a digit after a
    // one-digit group could only be followed by ":", "." or the end.
    if (c.peekIn("012345") && c.peekIn(kDigits, 1)) {
      c.eatOneOf(kDigits);
      c.eatOneOf(kDigits);
    } else if (!c.eatOneOf(kDigits)) {
      return false;
    }
    ++groups;
  }
  if (groups == 0) return false;
  if (c.eat('.')) c.eatRun(kDigitsAndUnderscore);
  return c.atEnd();
}

// ([eE][-+]?[0-9]+)? and the end of the text.
bool optionalExponentThenEnd(Cursor& c) {
  if (c.eatOneOf("eE")) {
    c.eatSign();
    if (c.eatRun(kDigits) == 0) return false;
  }
  return c.atEnd();
}

// [-+]?([0-9][0-9_]*)?\.[0-9._]*([eE][-+]?[0-9]+)?
bool float11(Cursor c) {
  c.eatSign();
  if (c.eatOneOf(kDigits)) c.eatRun(kDigitsAndUnderscore);
  if (!c.eat('.')) return false;
  c.eatRun("0123456789._");
  return optionalExponentThenEnd(c);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool float12(Cursor c) {
  c.eatSign();
  if (c.eat('.')) {
    if (c.eatRun(kDigits) == 0) return false;
  } else {
    if (c.eatRun(kDigits) == 0) return false;
    if (c.eat('.')) c.eatRun(kDigits);
  }
  return optionalExponentThenEnd(c);
}

// [-+]?\.(inf|Inf|INF) and \.(nan|NaN|NAN)
bool infinityOrNaN(Cursor c) {
  const bool signed_ = c.eatOneOf("+-");
  if (!c.eat('.')) return false;
  const std::string_view word = c.rest();
  if (word == "inf" || word == "Inf" || word == "INF") return true;
  return !signed_ && (word == "nan" || word == "NaN" || word == "NAN");
}

// [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)? where "." stands for any
// character but a carriage return or line feed.
bool date(Cursor c) {
  for (int i = 0; i < 4; ++i) {
    if (!c.eatOneOf(kDigits)) return false;
  }
  for (int part = 0; part < 2; ++part) {
    if (!c.eat('-') || !c.eatOneOf(kDigits)) return false;
    c.eatOneOf(kDigits);
  }
  if (c.atEnd()) return true;
  if (!c.eatOneOf("Tt ")) return false;
  return c.rest().find_first_of("\r\n") == std::string_view::npos;
}

bool specialWord(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "~",   "null", "Null", "NULL", "y",     "Y",     "yes",   "Yes", "YES", "n",   "N",  "no",
      "No",  "NO",   "true", "True", "TRUE",  "false", "False", "FALSE", "on", "On", "ON", "off",
      "Off", "OFF",  "=",    "<<"};
  return std::find(std::begin(kWords), std::end(kWords), s) != std::end(kWords);
}

}  // namespace

bool ReadsAsNonText(std::string_view s) {
  const Cursor c(s);
  return specialWord(s) || decimalWithUnderscores(c) || decimalDigits(c) || prefixedInteger(c) ||
         octal12(c) || sexagesimal(c) || float11(c) || float12(c) || infinityOrNaN(c) || date(c);
}

}  // namespace orvane::config
