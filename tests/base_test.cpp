// The small text and file helpers everything else leans on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli/internal/base/files.h"
#include "cli/internal/base/pieces.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/base/url_passwords.h"
#include "cli/internal/base/words.h"
#include "support/temp_dir.h"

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
  EXPECT_EQ(ToLowerAscii("HTTPS://Api.EXAMPLE/[@`]\xc3\x89"), "https://api.example/[@`]\xc3\x89");
}

TEST(StringsTest, StripsEveryTrailingSlash) {
  EXPECT_EQ(StripTrailingSlashes("https://api.example//"), "https://api.example");
  EXPECT_EQ(StripTrailingSlashes("https://api.example/v1"), "https://api.example/v1");
  EXPECT_EQ(StripTrailingSlashes("///"), "");
}

TEST(StringsTest, ReplacesEveryOccurrenceWithoutSearchingTheReplacements) {
  struct Case {
    const char *text, *from, *to, *want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a\nb\n", "\n", "\n  ", "a\n  b\n  "},  // the replacement holds what is replaced
           {"@X@@X@", "@X@", "", ""},
           {"aaa", "aa", "b", "ba"},
           {"none", "@X@", "y", "none"},
           {"", "x", "y", ""},
       }) {
    EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.want) << c.text;
  }
}

TEST(UrlPasswordsTest, OneUrlKeepsItsUserAndLosesItsPassword) {
  struct Case {
    const char *url, *want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://bob:S3cret@host", "http://bob:***@host"},
           {"https://bob:S3cret@host:8443/api?x=1#f", "https://bob:***@host:8443/api?x=1#f"},
           {"socks9://u:pw@127.0.0.1:1", "socks9://u:***@127.0.0.1:1"},
           {"http://u:pw@[bad", "http://u:***@[bad"},                        // does not parse
           {"u:pw@[bad", "u:***@[bad"},                                      // no scheme
           {"http://u:p/w@host", "http://u:***@host"},                       // "/" in the password
           {"http://u:my pw@host", "http://u:***@host"},                     // a blank in it
           {"http://u:p@ss:w@host/x", "http://u:***@host/x"},                // "@" and ":" in it
           {"http://u:pw@host/a?mail=a@b", "http://u:***@host/a?mail=a@b"},  // "@" in the query
           {"http://host/a?mail=a@b", "http://host/a?mail=a@b"},
           {"http://bob@host", "http://bob@host"},  // no password
           {"http://bob:@host", "http://bob:@host"},
           {"http://host:8080/x", "http://host:8080/x"},
           {"", ""},
       }) {
    EXPECT_EQ(MaskUrlPassword(c.url), c.want) << c.url;
  }
}

TEST(UrlPasswordsTest, EveryUrlInATextLosesItsPassword) {
  struct Case {
    const char *text, *want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"request failed: GET \"http://bob:S3cret@host/api/v1/orgs/\": refused",
            "request failed: GET \"http://bob:***@host/api/v1/orgs/\": refused"},
           {"Unsupported proxy scheme for 'socks9://u:pw@127.0.0.1:1'",
            "Unsupported proxy scheme for 'socks9://u:***@127.0.0.1:1'"},
           {"Unsupported proxy syntax in 'http://u:pw@[bad'", "Unsupported proxy syntax in 'http://u:***@[bad'"},
           {"parse \"http://a:1@x\": bad; and https://b:2@y\nServer: ftp://c:3@z",
            "parse \"http://a:***@x\": bad; and https://b:***@y\nServer: ftp://c:***@z"},
           {"GET \"http://host:80/x\": mail me at bob@example.org", "GET \"http://host:80/x\": mail me at bob@example.org"},
           {"http://host:80 bob@example.org", "http://host:80 bob@example.org"},
           {"no URL: user:pw@host", "no URL: user:pw@host"},
           {"://", "://"},
       }) {
    EXPECT_EQ(MaskUrlPasswords(c.text), c.want) << c.text;
  }
  EXPECT_EQ(MaskUrlPasswordIn("proxy 'u:my pw@[bad' refused", "u:my pw@[bad"), "proxy 'u:***@[bad' refused");
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WordsTest, PrintableAsciiAtEveryPositionAndSize) {
  for (const char odd : {'\x00', '\t', '\x1f', '\x7f', '\x80', '\xC3', '\xff'}) {
    for (size_t size = 1; size < 20; ++size) {
      const std::string plain(size, '~');
      EXPECT_TRUE(IsPrintableAscii(plain)) << size;
      for (size_t pos = 0; pos < size; ++pos) {
        std::string text = plain;
        text[pos] = odd;
        EXPECT_FALSE(IsPrintableAscii(text)) << size << " " << pos << " " << int{odd};
      }
    }
  }
  EXPECT_TRUE(IsPrintableAscii(""));
  EXPECT_TRUE(IsPrintableAscii(" !09AZaz~"));
}

TEST(PiecesTest, PutBytesCopiesEverySizeExactly) {
  std::string source;
  for (int i = 0; i < 200; ++i) source += static_cast<char>('!' + i % 90);
  for (size_t size = 0; size <= 150; ++size) {
    for (size_t offset : {size_t{0}, size_t{3}}) {
      std::string target(200, '.');
      char* end = PutBytes(target.data() + offset, std::string_view(source).substr(offset, size));
      EXPECT_EQ(end, target.data() + offset + size) << size;
      EXPECT_EQ(target, std::string(offset, '.') + source.substr(offset, size) +
                            std::string(200 - offset - size, '.'))
          << size;
    }
  }
}

TEST(PiecesTest, PutSpacesPutsEveryCount) {
  for (size_t count = 0; count <= 40; ++count) {
    std::string target(60, '.');
    char* end = PutSpaces(target.data(), count);
    EXPECT_EQ(end, target.data() + count);
    EXPECT_EQ(target.substr(0, count), std::string(count, ' '));
    // Only the promised overrun may have been written over.
    EXPECT_EQ(target.substr(count + kSpacesOverrun), std::string(60 - count - kSpacesOverrun, '.'));
  }
}

TEST(StagedFileTest, TargetChangesOnlyWhenTheWrittenFileIsPlaced) {
  orvane::testing::TempDir dir;
  const std::string target = dir / "config.yaml";
  orvane::testing::WriteFile(target, "old", 0644);
  {
    StagedFile unplaced(target);
    ASSERT_FALSE(unplaced.Write("never placed", 0600));
    EXPECT_THAT(unplaced.path(), ::testing::StartsWith(dir / ".config.yaml.tmp-"));
    EXPECT_EQ(orvane::testing::ReadFile(unplaced.path()), "never placed");
    EXPECT_EQ(orvane::testing::FileMode(unplaced.path()), 0600);
    EXPECT_EQ(orvane::testing::ReadFile(target), "old");
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"config.yaml"});

  StagedFile staged(target);
  ASSERT_FALSE(staged.Write("new", 0640));
  ASSERT_FALSE(staged.Place());
  EXPECT_EQ(orvane::testing::ReadFile(target), "new");
  EXPECT_EQ(orvane::testing::FileMode(target), 0640);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"config.yaml"});
}

TEST(StagedFileTest, FailuresNameTheStepAndLeaveNothingBehind) {
  orvane::testing::TempDir dir;
  StagedFile inMissingDirectory(dir / "missing/config.yaml");
  auto created = inMissingDirectory.Write("x", 0600);
  ASSERT_TRUE(created);
  EXPECT_STREQ(created->op, "create");
  EXPECT_EQ(created->err, ENOENT);
  EXPECT_THAT(inMissingDirectory.path(), ::testing::StartsWith(dir / "missing/.config.yaml.tmp-"));

  const std::string occupied = dir / "cli.crt";
  orvane::testing::WriteFile(occupied + "/inside", "");
  {
    StagedFile blocked(occupied);
    ASSERT_FALSE(blocked.Write("x", 0644));
    auto placed = blocked.Place();
    ASSERT_TRUE(placed);
    EXPECT_STREQ(placed->op, "rename");
    EXPECT_EQ(placed->err, EISDIR);
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"cli.crt"});
}

}  // namespace
}  // namespace orvane::base
