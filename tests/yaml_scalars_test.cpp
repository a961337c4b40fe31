// The recogniser of plain scalars that YAML readers take as something other
// than text, against the regular expression it stands for.
#include "cli/internal/config/yaml_scalars.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cli/internal/config/config.h"

namespace orvane::config {
namespace {

// What the classifier replaced, for texts short enough for the regex
// matcher: the plain scalars that YAML 1.1 and 1.2 readers take as
// something other than text.
bool ReadsAsNonTextByRegex(const std::string& s) {
  static const std::regex pattern(
      "~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|"
      "Off|OFF"
      "|[-+]?(0|[1-9][0-9_]*)|[-+]?[0-9]+|[-+]?0b[01_]+|[-+]?0[0-7_]+|0o[0-7]+|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?|[-+]?([0-9][0-9_]*)?\\.[0-9._]*([eE][-+]?[0-9]+)?"
      "|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|=|<<|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?");
  return std::regex_match(s, pattern);
}

TEST(ReadsAsNonTextTest, AgreesWithTheRegularExpressionOnShortTexts) {
  // Every text of up to four characters from the characters that matter,
  // then longer random ones.
  const std::string alphabet = "0159_.:+-eEbxo";
  std::vector<std::string> texts = {""};
  for (size_t start = 0, length = 0; length < 4; ++length) {
    const size_t end = texts.size();
    for (size_t i = start; i < end; ++i) {
      for (const char c : alphabet) texts.push_back(texts[i] + c);
    }
    start = end;
  }
  std::mt19937 random(20261216);
  const std::string wider = alphabet + "aAfFiInNtT ~=<yYsSlu-";
  for (int i = 0; i < 20000; ++i) {
    std::string text(5 + random() % 8, ' ');
    for (char& c : text) c = wider[random() % wider.size()];
    texts.push_back(text);
  }
  for (const char* text : {"2024-05-01", "2024-5-1", "2024-05-01T10:00:00Z", "2024-05-01 x", "2024-05-011",
                           "2024-05-01x", "20240-05-01", "1:20", "1:60", "190:20:30.5", "1:2:", "-1:05",
                           "01:20", ".inf", "-.Inf", "+.INF", ".nan", "-.nan", ".NaN", "<<", "=", "~", "yes",
                           "Yes", "yES", "0o17", "0o", "-0o1", "0b", "0b1_0", "0x_", "+0xF", "1e3", "1E+3",
                           "1e", ".5", "5.", "._", "1_000.5e-3", "+.e1"}) {
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(ReadsAsNonText(text), ReadsAsNonTextByRegex(text)) << '"' << text << '"';
  }
}

TEST(ReadsAsNonTextTest, LongTextsAreJudgedWhole) {
  struct Case {
    std::string text;
    bool nonText;
  };
  const std::string many = std::string(60000, '7');
  const Case cases[] = {
      {std::string(60000, 'o'), false},
      {"0x" + std::string(60000, 'f'), true},
      {many, true},
      {many + "x", false},
      {"1" + std::string(60000, '_'), true},
      {many + "." + many + "e-" + many, true},
      {many + "." + many + "e-", false},
      {"2024-05-01 " + std::string(60000, 'x'), true},
      {"2024-05-01 " + std::string(60000, 'x') + "\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadsAsNonText(c.text), c.nonText) << c.text.substr(0, 40);

  // The slug stays plain however long it is.
  const Config cfg{"s", "t", std::string(60000, 'o')};
  EXPECT_EQ(Encode(cfg).value(), "server: s\ntoken: t\norg: " + cfg.Org + "\n");
}

}  // namespace
}  // namespace orvane::config
