/*
 * Checks the configuration store from two sides: the text form alone, through Encode and Decode,
 * and the file on disk, through Load, Save and the path functions. Disk tests find their place
 * through HOME, which the fixture points at a temporary directory; they prepare that tree, call
 * the store, and compare contents, modes or error text. System failures are arranged for real,
 * with a file size limit, permission bits or a named pipe. Permission cases run Save in a forked
 * child, because root passes permission checks and a process that has dropped root cannot take it
 * back.
 */
#include "cli/internal/config/config.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/internal/base/quote.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace orvane::config {
namespace {

namespace fs = std::filesystem;
using orvane::testing::FileMode;
using orvane::testing::ReadFile;
using orvane::testing::ScopedEnvironment;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

// Points HOME at a fresh directory for the test and restores it after.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { environment_.Set("HOME", home()); }

  // The home directory as the store spells it (TMPDIR may end in "/").
  std::string home() const { return fs::path(home_.path()).lexically_normal().string(); }
  std::string under(const std::string& relative) const { return home() + "/" + relative; }
  std::string dir() const { return under(".config/orvane"); }
  std::string file() const { return under(".config/orvane/config.yaml"); }

  // Declared before environment_ and so destroyed after it, which keeps the directory in place
  // until HOME no longer points there.
  TempDir home_;
  ScopedEnvironment environment_;
};

TEST_F(ConfigTest, MissingFileLoadsEmptyAndCreatesNothing) {
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  EXPECT_EQ(*cfg, Config{});
  EXPECT_FALSE(fs::exists(under(".config")));
}

TEST_F(ConfigTest, PathsLieInTheConfigDirectory) {
  auto path = Path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, file());
  auto certs = CertPaths();
  ASSERT_TRUE(certs.ok());
  EXPECT_EQ(certs->Cert, dir() + "/cli.crt");
  EXPECT_EQ(certs->Key, dir() + "/cli.key");
  EXPECT_EQ(certs->CA, dir() + "/ca.crt");
}

TEST_F(ConfigTest, HomeIsJoinedAndCleaned) {
  struct Case {
    const char* home;
    const char* want;
  };
  // The joining works on the text alone, and none of these homes needs to exist. Trailing and
  // doubled slashes and /./ steps go, a relative home stays relative, and "." vanishes, leaving
  // .config/orvane/config.yaml without a leading ./.
  const Case cases[] = {
      {"/srv/users/ana/", "/srv/users/ana/.config/orvane/config.yaml"},
      {"/srv//users/./ana", "/srv/users/ana/.config/orvane/config.yaml"},
      {"rel/home", "rel/home/.config/orvane/config.yaml"},
      {".", ".config/orvane/config.yaml"},
  };
  for (const auto& c : cases) {
    ::setenv("HOME", c.home, 1);
    auto path = Path();
    ASSERT_TRUE(path.ok()) << c.home;
    EXPECT_EQ(*path, c.want) << c.home;
  }
}

TEST_F(ConfigTest, MissingHomeIsAnErrorForEveryOperation) {
  for (bool unset : {true, false}) {
    if (unset) {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", "", 1);
    }
    const std::string want = "$HOME is not defined";
    EXPECT_EQ(Load().error().text(), want);
    EXPECT_EQ(Save({"s", "t", "o"}).error().text(), want);
    EXPECT_EQ(Path().error().text(), want);
    EXPECT_EQ(CertPaths().error().text(), want);
  }
}

TEST_F(ConfigTest, WritesTheExactFileForm) {
  struct Case {
    Config cfg;
    std::string want;
  };
  // The three keys come in a fixed order, and an empty value is written as "" rather than left
  // out. The URL stays plain although it holds colons, since in YAML a colon ends a key only
  // before a space or line end; yes and 123 need quotes to stay text.
  const Case cases[] = {
      {{"https://api.orvane.example", "eyJhbGciOi.eyJzdWIi.sig", "acme-isp"},
       "server: https://api.orvane.example\ntoken: eyJhbGciOi.eyJzdWIi.sig\norg: acme-isp\n"},
      {{"https://api.orvane.example", "", "acme-isp"},
       "server: https://api.orvane.example\ntoken: \"\"\norg: acme-isp\n"},
      {{}, "server: \"\"\ntoken: \"\"\norg: \"\"\n"},
      {{"http://127.0.0.1:8080", "yes", "123"},
       "server: http://127.0.0.1:8080\ntoken: \"yes\"\norg: \"123\"\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Save(c.cfg).ok());
    EXPECT_EQ(ReadFile(file()), c.want);
  }
}

TEST(EncodeTest, QuotesOnlyWhatWouldNotReadBackAsTheSameText) {
  struct Case {
    std::string value;
    std::string written;  // the value as it stands after "server: "
  };
  // The rule is stricter than Decode itself needs, which reads 123 as text anyway: other YAML
  // readers must get text too. So 1:20 is quoted, since base sixty in YAML 1.1 makes it 80, while
  // yES, no truth word in that spelling, stays plain. One character that needs an escape puts the
  // whole value in double quotes, and there characters beyond ASCII are escaped as well: é becomes
  // \xe9 beside a line separator, though ü stands plain in zürich.
  const Case cases[] = {
      // Plain where every reader takes the plain form as this text.
      {"https://api.orvane.example/v1?x=1&y=2#frag", "https://api.orvane.example/v1?x=1&y=2#frag"},
      {"acme-isp", "acme-isp"},
      {"zürich — 東京 😀", "zürich — 東京 😀"},
      {"a,b", "a,b"},
      {"it's", "it's"},
      {"yES", "yES"},
      {"a:b", "a:b"},
      {"-a", "-a"},
      // Would read back as a number, truth value, null or date.
      {"123", "\"123\""},
      {"-7", "\"-7\""},
      {"+12", "\"+12\""},
      {"012", "\"012\""},
      {"0x1F", "\"0x1F\""},
      {"0o17", "\"0o17\""},
      {"0b101", "\"0b101\""},
      {"1_000", "\"1_000\""},
      {"1:20", "\"1:20\""},
      {"1e3", "\"1e3\""},
      {".5", "\".5\""},
      {"3.14", "\"3.14\""},
      {".inf", "\".inf\""},
      {".NaN", "\".NaN\""},
      {"yes", "\"yes\""},
      {"No", "\"No\""},
      {"on", "\"on\""},
      {"OFF", "\"OFF\""},
      {"y", "\"y\""},
      {"TRUE", "\"TRUE\""},
      {"False", "\"False\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"", "\"\""},
      {"<<", "\"<<\""},
      {"=", "\"=\""},
      {"2024-05-01", "\"2024-05-01\""},
      {"2024-05-01T10:00:00Z", "\"2024-05-01T10:00:00Z\""},
      // Long texts too, without exhausting the stack.
      {std::string(100000, '7'), "\"" + std::string(100000, '7') + "\""},
      {"2024-05-01 " + std::string(100000, 'x'), "\"2024-05-01 " + std::string(100000, 'x') + "\""},
      {std::string(100000, 'k'), std::string(100000, 'k')},
      // Cannot stand plain for YAML syntax reasons.
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"a: b", "\"a: b\""},
      {"a #b", "\"a #b\""},
      {"#x", "\"#x\""},
      {"- a", "\"- a\""},
      {"*star", "\"*star\""},
      {"&amp", "\"&amp\""},
      {"!bang", "\"!bang\""},
      {"%pct", "\"%pct\""},
      {"@at", "\"@at\""},
      {"[a", "\"[a\""},
      {"|pipe", "\"|pipe\""},
      {"\"double\"", R"("\"double\"")"},
      // Line breaks and control characters as escapes.
      {"x\ny", R"("x\ny")"},
      {"cr\r", R"("cr\r")"},
      {"tab\there", R"("tab\there")"},
      {std::string("\x01") + "ctl", R"("\x01ctl")"},
      {"nel\xc2\x85|ls\xe2\x80\xa8|é", R"("nel\x85|ls\u2028|\xe9")"},
      // Noncharacters: plain where they can be, else escaped, never replaced.
      {"a\xef\xb7\x90", "a\xef\xb7\x90"},
      {" \xef\xb7\x90\"", R"(" \ufdd0\"")"},
  };
  for (const auto& c : cases) {
    const Config cfg{c.value, "t", "o"};
    auto text = Encode(cfg);
    ASSERT_TRUE(text.ok()) << c.value << ": " << text.error().text();
    EXPECT_EQ(*text, "server: " + c.written + "\ntoken: t\norg: o\n");
    auto back = Decode(*text);
    ASSERT_TRUE(back.ok()) << c.value << ": " << back.error().text();
    EXPECT_EQ(*back, cfg);
  }
}

// Each text as server, token and org: written, read back, and the same.
void ExpectRoundTrip(const std::string& value) {
  // The place of a character decides its quoting, so the text is tried alone, at the end and at
  // the start. For # the fields are #, t# and #o: in YAML the first and last would open a comment
  // if plain, the middle one would not.
  const Config cfg{value, "t" + value, value + "o"};
  auto text = Encode(cfg);
  ASSERT_TRUE(text.ok()) << base::Quote(value) << ": " << text.error().text();
  auto back = Decode(*text);
  ASSERT_TRUE(back.ok()) << base::Quote(value) << ": " << back.error().text() << "\n" << *text;
  EXPECT_EQ(*back, cfg) << base::Quote(value) << "\n" << *text;
}

TEST(EncodeTest, EveryUtf8TextComesBackExactly) {
  // Every code point of the first two UTF-8 lengths, the separators and
  // formatting characters, the noncharacters and the ends of the ranges.
  std::vector<int> codePoints;
  for (int cp = 1; cp < 0x800; ++cp) codePoints.push_back(cp);
  for (int cp = 0x2000; cp < 0x2070; ++cp) codePoints.push_back(cp);
  for (int cp = 0xFDD0; cp <= 0xFDEF; ++cp) codePoints.push_back(cp);
  for (int cp = 0xFFF0; cp <= 0xFFFF; ++cp) codePoints.push_back(cp);
  for (int cp : {0x3000, 0xD7FF, 0xE000, 0xF8FF, 0xFEFF, 0x10000, 0x1F600, 0x1FFFE, 0xE0001, 0xEFFFF,
                 0x10FFFE, 0x10FFFF}) {
    codePoints.push_back(cp);
  }
  for (const int cp : codePoints) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string c;
    base::AppendUtf8(c, cp);
    // The leading space and the colon with a space force quotes, so each character is tried inside
    // a quoted text as well as in the form it gets by itself.
    for (const std::string& value : {c, "a" + c + "b", " " + c, c + ": x"}) {
      ExpectRoundTrip(value);
      // An ASSERT in the helper returns from the helper only, so the failure is looked up here;
      // going on could print the same fault thousands of times.
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::string nul("a\0b", 3);
  ExpectRoundTrip(nul);
}

TEST(DecodeTest, QuotedTextThatIsNeverClosedIsAnError) {
  struct Case {
    const char* text;
    const char* error;  // "" for none
  };
  // Lines and columns count from 1 and name where the value starts, not where the text ran out. In
  // token: "abc the quote is character 8; with &a or !!str before it, 8 is the start of that
  // anchor or tag. A byte order mark is not counted, and values of ignored keys are checked too.
  const Case cases[] = {
      {"token: \"abc\norg: acme\n", "line 1, column 8: end of quoted scalar not found"},
      {"server: s\ntoken: 'abc\norg: acme\n", "line 2, column 8: end of quoted scalar not found"},
      {"server: s\nregion: \"eu\ntoken: t\n", "line 2, column 9: end of quoted scalar not found"},
      {"token: &a \"abc\norg: acme\n", "line 1, column 8: end of quoted scalar not found"},
      {"token: !!str \"abc\norg: acme\n", "line 1, column 8: end of quoted scalar not found"},
      {"\xef\xbb\xbftoken: \"abc\norg: acme\n", "line 1, column 8: end of quoted scalar not found"},
      {"extra:\n  - a\n  - \"b\norg: acme\n", "line 3, column 5: end of quoted scalar not found"},
      {"token: \"abc\\\\\"\norg: 'it''s'\nserver: \"a\\\"b\"\n", ""},
      {"token: 'it''s'\n", ""},
      {"\xef\xbb\xbftoken: \"abc\"\norg: x\n", ""},
      {"a: &x \"q\"\nb: *x\nc: [*x, *x]\norg: \"\"\n", ""},
  };
  for (const Case& c : cases) {
    auto got = Decode(c.text);
    if (*c.error == '\0') {
      EXPECT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().text(), c.error) << c.text;
    }
  }
}

TEST_F(ConfigTest, LongValuesStayOnOneLine) {
  // The token has 2009 characters with a single space near the end, the spot where a YAML writer
  // that folds long lines could break it.
  const Config cfg{"https://api.orvane.example", std::string(2000, 'k') + ".sig part", "o"};
  ASSERT_TRUE(Save(cfg).ok());
  EXPECT_EQ(ReadFile(file()), "server: " + cfg.Server + "\ntoken: " + cfg.Token + "\norg: o\n");
  auto back = Load();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, cfg);
}

TEST_F(ConfigTest, ValueThatYamlCannotCarryIsRefused) {
  WriteFile(file(), "server: https://old\ntoken: t\norg: o\n", 0600);
  // 0xFF occurs in no valid UTF-8 text. The error comes from the encoding step and names the field
  // but not its value; the file keeps its old text.
  auto st = Save({"https://new", "bad\xff", "o"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "encoding config: token is not valid UTF-8 text");
  EXPECT_EQ(ReadFile(file()), "server: https://old\ntoken: t\norg: o\n");
}

TEST_F(ConfigTest, ReadsAnyMappingLeniently) {
  struct Case {
    const char* name;
    const char* text;
    Config want;
  };
  // Scalars are kept as written, so 1.50 does not become 1.5. Null is the exception: an absent
  // value, ~ and plain null give empty text, but the quoted word stays a word.
  const Case cases[] = {
      {"empty file", "", {}},
      {"comments only", "# nothing here\n\n", {}},
      {"document marker only", "---\n", {}},
      {"extra key ignored", "server: s\nregion: eu\ntoken: t\norg: o\n", {"s", "t", "o"}},
      {"missing keys empty", "org: acme\n", {"", "", "acme"}},
      {"scalars are texts", "server: 1.50\ntoken: true\norg: 123\n", {"1.50", "true", "123"}},
      {"null words are empty", "server:\ntoken: ~\norg: null\n", {}},
      {"quoted null word is text", "org: \"null\"\n", {"", "", "null"}},
      {"flow mapping", "{server: s, org: o}", {"s", "", "o"}},
  };
  for (const auto& c : cases) {
    auto got = Decode(c.text);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(ConfigTest, RejectsDocumentsThatAreNotMappings) {
  // Three kinds of fault: a root that is a list or plain text, broken YAML, and a list or mapping
  // under a known key. Under other keys a list is accepted, as c: [*x, *x] above shows.
  const char* texts[] = {
      "- a\n- b\n",
      "hello\n",
      "server: a\n  token: b\n",
      "server: [a, b\n",
      "server: {a: 1}\n",
      "org: [x]\n",
  };
  for (const char* text : texts) {
    WriteFile(file(), text, 0600);
    auto got = Load();
    ASSERT_FALSE(got.ok()) << text;
    // With a start of 0, rfind can match only at the very beginning, so this tests for a prefix.
    EXPECT_EQ(got.error().text().rfind("parsing config: ", 0), 0u) << got.error().text();
  }
  EXPECT_EQ(Decode("- a\n").error().text(), "line 1, column 1: the document is a list, not a mapping");
  EXPECT_EQ(Decode("server: a\n  token: b\n").error().text(),
            "line 2, column 8: illegal map value");
}

TEST_F(ConfigTest, ExtraKeyIsDroppedBySave) {
  WriteFile(file(), "server: s\nregion: eu-west\ntoken: t\norg: o\n", 0600);
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok());
  ASSERT_TRUE(Save(*cfg).ok());
  EXPECT_EQ(ReadFile(file()), "server: s\ntoken: t\norg: o\n");
}

TEST_F(ConfigTest, UnreadableFileIsAReadError) {
  // A directory in the file's place cannot be read, also not by root.
  fs::create_directories(file());
  auto got = Load();
  ASSERT_FALSE(got.ok());
  // A directory can be opened for reading but not read, hence "read" here and "open" in the second
  // half, where the path itself leads through a plain file.
  EXPECT_EQ(got.error().text(), "reading config: read " + file() + ": is a directory");

  fs::remove(file());
  fs::remove(dir());
  WriteFile(dir(), "a file where the directory belongs", 0600);
  got = Load();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "reading config: open " + file() + ": not a directory");
}

TEST_F(ConfigTest, CreatedDirectoriesArePrivateAndExistingOnesKeepTheirMode) {
  ASSERT_TRUE(Save({"s", "t", "o"}).ok());
  EXPECT_EQ(FileMode(under(".config")), 0700);
  EXPECT_EQ(FileMode(dir()), 0700);
  EXPECT_EQ(FileMode(file()), 0600);

  fs::remove_all(under(".config"));
  // Save may create only orvane inside this directory, so 0755 has to stay. The mode is set by
  // chmod because create_directory is subject to the umask.
  fs::create_directory(under(".config"));
  ::chmod(under(".config").c_str(), 0755);
  ASSERT_TRUE(Save({"s", "t", "o"}).ok());
  EXPECT_EQ(FileMode(under(".config")), 0755);
  EXPECT_EQ(FileMode(dir()), 0700);
}

TEST_F(ConfigTest, SavedFileIsPrivateEvenWhenItWasNot) {
  WriteFile(file(), "server: s\ntoken: secret\norg: o\n", 0644);
  ASSERT_TRUE(Save({"s", "new-secret", "o"}).ok());
  EXPECT_EQ(FileMode(file()), 0600);
  EXPECT_EQ(ReadFile(file()), "server: s\ntoken: new-secret\norg: o\n");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(ConfigTest, SymlinkedFileStaysALinkAndItsTargetIsReplaced) {
  const std::string target = under("dotfiles/orvane.yaml");
  WriteFile(target, "server: old\ntoken: t\norg: o\n", 0644);
  fs::create_directories(dir());
  // The link is relative to the directory that holds it: two steps up from .config/orvane lead to
  // the home. Save has to resolve it from there and replace the target, because a rename onto the
  // link's own name would turn the link into a plain file.
  fs::create_symlink("../../dotfiles/orvane.yaml", file());

  ASSERT_TRUE(Save({"new", "t", "o"}).ok());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), "../../dotfiles/orvane.yaml");
  EXPECT_EQ(ReadFile(target), "server: new\ntoken: t\norg: o\n");
  EXPECT_EQ(FileMode(target), 0600);
  auto back = Load();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Server, "new");
}

TEST_F(ConfigTest, DirectoryThatCannotBeCreatedIsReported) {
  WriteFile(under(".config"), "not a directory", 0600);
  auto st = Save({"s", "t", "o"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(),
            "creating config dir: mkdir " + under(".config") + ": not a directory");
}

// Limits the size of files this process may write, for one scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default a write past the limit raises SIGXFSZ and ends the process; with the signal
    // ignored the write fails with EFBIG, which Save can report.
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, savedHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t savedHandler_;
};

TEST_F(ConfigTest, WriteFailingMidwayLeavesTheOldFileWhole) {
  const std::string old = "server: s\ntoken: t\norg: o\n";
  WriteFile(file(), old, 0600);
  base::Status st;
  {
    // Room for the first bytes only: the write stops partway through.
    FileSizeLimit limit(16);
    // Sixteen bytes hold "server: s", its line break and "token:", so the text of over 4096 bytes
    // breaks off there.
    st = Save({"s", std::string(4096, 't'), "o"});
  }
  ASSERT_FALSE(st.ok());
  // The temporary name ends in a part that varies, so only its start is compared. As the text goes
  // to that file first, the old one stays whole.
  EXPECT_EQ(st.error().text().rfind("writing config: write " + dir() + "/.config.yaml.tmp-", 0), 0u)
      << st.error().text();
  EXPECT_NE(st.error().text().find(": file too large"), std::string::npos) << st.error().text();
  EXPECT_EQ(ReadFile(file()), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

// Saves `cfg` in a child process whose permission bits count: as the user
// "nobody" (owning everything under `home`) when the test runs as root.
// Gives "" on success, else the error's text.
std::string SaveUnprivileged(const std::string& home, const Config& cfg) {
  std::optional<std::pair<uid_t, gid_t>> nobody;
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) return "no user nobody";
    nobody.emplace(user->pw_uid, user->pw_gid);
    // lchown changes a symbolic link itself and not its target, so nothing outside `home` gets a
    // new owner.
    if (::lchown(home.c_str(), user->pw_uid, user->pw_gid) != 0) return "lchown failed";
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      if (::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) return "lchown failed";
    }
  }
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // Sent as it is when any step below fails, so a child that kept root's rights cannot report
    // success.
    std::string outcome = "dropping privileges failed";
    // The order matters: after setuid the process has no right left to change its groups.
    if (!nobody || (::setgroups(0, nullptr) == 0 && ::setgid(nobody->second) == 0 &&
                    ::setuid(nobody->first) == 0)) {
      const base::Status saved = Save(cfg);
      outcome = saved.ok() ? "" : saved.error().text();
    }
    // _exit leaves without running the exit handlers or flushing the buffers copied from the
    // parent.
    const ssize_t written = ::write(ends[1], outcome.data(), outcome.size());
    ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
  }
  ::close(ends[1]);
  std::string outcome;
  char buffer[4096];
  // Ends when the child exits, provided the parent has closed its own write end above. Reading
  // comes before waitpid because a full pipe would leave both waiting.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<size_t>(n));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An empty outcome means success, so a child that died before writing is told apart by its exit
  // status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return outcome;
}

TEST_F(ConfigTest, PermissionsDecideBetweenReplacingRewritingAndRefusing) {
  struct Case {
    const char* name;
    int dirMode;
    int fileMode;  // 0: no file
    std::string error;  // start of the error; "" for success
  };
  // Save replaces the file through a new one in the directory or, if the directory takes none,
  // rewrites it in place. Directory mode 0500 blocks the first way. File mode 0400 is refused even
  // where the directory would allow a replacement.
  const Case cases[] = {
      {"all writable: replaced", 0700, 0644, ""},
      {"directory takes no new file: rewritten in place", 0500, 0644, ""},
      {"file made read-only by its owner", 0700, 0400, "writing config: open " + file() + ": permission denied"},
      {"neither writable", 0500, 0400, "writing config: open " + file() + ": permission denied"},
      {"no file, directory takes none", 0500, 0, "writing config: create " + dir() + "/.config.yaml.tmp-"},
  };
  const std::string old = "server: s\ntoken: t\norg: o\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(under(".config"));
    if (c.fileMode != 0) {
      WriteFile(file(), old, c.fileMode);
    } else {
      fs::create_directories(dir());
    }
    ::chmod(dir().c_str(), c.dirMode);

    const std::string outcome = SaveUnprivileged(home(), {"s", "", "o"});

    ::chmod(dir().c_str(), 0700);
    EXPECT_EQ(outcome.rfind(c.error, 0), 0u) << outcome;
    if (c.error.empty()) {
      EXPECT_EQ(ReadFile(file()), "server: s\ntoken: \"\"\norg: o\n");
      EXPECT_EQ(FileMode(file()), 0600);
    } else {
      EXPECT_NE(outcome.find(": permission denied"), std::string::npos) << outcome;
      EXPECT_EQ(ReadFile(file()), c.fileMode != 0 ? std::optional<std::string>(old) : std::nullopt);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), c.fileMode != 0 ? 1 : 0);
  }
}

TEST_F(ConfigTest, FileThatIsNoRegularFileIsRefused) {
  fs::create_directories(dir());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  const std::string pipe = file() + " is a named pipe, not a regular file";
  // Opening a named pipe for reading can wait without end for a writer, so the type has to be
  // found out before that; a hang here means it was not.
  EXPECT_EQ(Load().error().text(), "reading config: " + pipe);
  EXPECT_EQ(Save({"s", "t", "o"}).error().text(), "writing config: " + pipe);
  EXPECT_TRUE(fs::is_fifo(file()));

  fs::remove(file());
  fs::create_symlink("/dev/null", file());
  const std::string device = "/dev/null is a character device, not a regular file";
  // Through a link the two differ: Load names the config path, Save the target it resolved.
  EXPECT_EQ(Load().error().text(), "reading config: " + file() + " is a character device, not a regular file");
  EXPECT_EQ(Save({"s", "t", "o"}).error().text(), "writing config: " + device);
}

}  // namespace
}  // namespace orvane::config
