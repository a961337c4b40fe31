// The small text helpers everything else leans on.

#include <gtest/gtest.h>

#include <string>

#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"

namespace orvane::base {
namespace {

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"fra-edge-01", R"("fra-edge-01")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"zürich 東京 😀", R"("zürich 東京 😀")"},
      {"\xc2\x85|\xe2\x80\xa8|\xef\xbb\xbf", R"("\u0085|\u2028|\ufeff")"},
      {"\xee\x80\x80|\xf0\x9f\xbf\xbe", R"("\ue000|\U0001fffe")"},  // private use, non-character
      {"bad\xff|\xc3|\xed\xa0\x80", R"("bad\xff|\xc3|\xed\xa0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(TrimSpaceTest, TrimsAsciiAndUnicodeSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},        // no-break space, ideographic space
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero-width space is not white space
      {"\xff x \xff", "\xff x \xff"},      // broken bytes stay
      {"a\n\nb", "a\n\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(StringsTest, CaseInsensitiveOnlyForAsciiLetters) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Json", "jSON"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("json", "json "));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xc3\xa9", "\xc3\x89"));  // é, É
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));                // 0x5B vs 0x7B
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));
}

TEST(StringsTest, StripsEveryTrailingSlash) {
  EXPECT_EQ(StripTrailingSlashes("https://api.example//"), "https://api.example");
  EXPECT_EQ(StripTrailingSlashes("https://api.example/v1"), "https://api.example/v1");
  EXPECT_EQ(StripTrailingSlashes("///"), "");
}

}  // namespace
}  // namespace orvane::base
