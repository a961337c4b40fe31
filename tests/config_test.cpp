#include "cli/internal/config/config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace orvane::config {
namespace {

namespace fs = std::filesystem;
using orvane::testing::FileMode;
using orvane::testing::ReadFile;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

// Points HOME at a fresh directory for the test and restores it after.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ::setenv("HOME", home().c_str(), 1);
  }
  void TearDown() override {
    if (savedHome_) {
      ::setenv("HOME", savedHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // The home directory as the store spells it (TMPDIR may end in "/").
  std::string home() const { return fs::path(home_.path()).lexically_normal().string(); }
  std::string under(const std::string& relative) const { return home() + "/" + relative; }
  std::string dir() const { return under(".config/orvane"); }
  std::string file() const { return under(".config/orvane/config.yaml"); }

  TempDir home_;
  std::optional<std::string> savedHome_;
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

TEST_F(ConfigTest, LongValuesStayOnOneLine) {
  const Config cfg{"https://api.orvane.example", std::string(2000, 'k') + ".sig part", "o"};
  ASSERT_TRUE(Save(cfg).ok());
  EXPECT_EQ(ReadFile(file()), "server: " + cfg.Server + "\ntoken: " + cfg.Token + "\norg: o\n");
  auto back = Load();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, cfg);
}

TEST_F(ConfigTest, ValueThatYamlCannotCarryIsRefused) {
  WriteFile(file(), "server: https://old\ntoken: t\norg: o\n", 0600);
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
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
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
    st = Save({"s", std::string(4096, 't'), "o"});
  }
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text().rfind("writing config: write " + dir() + "/.config.yaml.tmp-", 0), 0u)
      << st.error().text();
  EXPECT_NE(st.error().text().find(": file too large"), std::string::npos) << st.error().text();
  EXPECT_EQ(ReadFile(file()), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(ConfigTest, UnwritableDirectoryLeavesTheOldFileWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  const std::string old = "server: s\ntoken: t\norg: o\n";
  WriteFile(file(), old, 0600);
  ::chmod(dir().c_str(), 0500);
  auto st = Save({"s", "t2", "o"});
  ::chmod(dir().c_str(), 0700);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text().rfind("writing config: create " + dir() + "/", 0), 0u)
      << st.error().text();
  EXPECT_NE(st.error().text().find(": permission denied"), std::string::npos);
  EXPECT_EQ(ReadFile(file()), old);
}

}  // namespace
}  // namespace orvane::config
