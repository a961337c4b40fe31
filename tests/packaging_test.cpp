// What the build ships: the manual pages that orvane-gen-manpages writes
// from the real command tree, read through man and checked with groff, and
// the files that `cmake --install` puts under a prefix.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/binaries.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// Every command that a user can run or open, one page each.
const std::vector<std::string> kPages = {
    "orvane-artifact-preview.1", "orvane-artifact.1", "orvane-completion-bash.1", "orvane-completion-fish.1",
    "orvane-completion-powershell.1", "orvane-completion-zsh.1", "orvane-completion.1", "orvane-deploy.1",
    "orvane-drift-ack.1", "orvane-drift-list.1", "orvane-drift-resolve.1", "orvane-drift.1", "orvane-enroll.1",
    "orvane-job-list.1", "orvane-job-show.1", "orvane-job-watch.1", "orvane-job.1", "orvane-login.1", "orvane-logout.1",
    "orvane-network-list.1", "orvane-network-show.1", "orvane-network.1", "orvane-org-list.1", "orvane-org.1",
    "orvane-peering-request-approve.1", "orvane-peering-request-list.1", "orvane-peering-request-reject.1",
    "orvane-peering-request.1", "orvane-peering.1", "orvane-policy-list.1", "orvane-policy-show.1",
    "orvane-policy.1", "orvane-router-list.1", "orvane-router-show.1", "orvane-router.1", "orvane-session-list.1",
    "orvane-session-show.1", "orvane-session.1", "orvane-site-list.1", "orvane-site.1", "orvane-version.1",
    "orvane-whoami.1", "orvane.1",
};

// Paths come back relative to dir and sorted, so a test can compare the whole tree with a fixed
// list. Directories are left out, so an empty one goes unnoticed.
std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), dir).string());
  }
  // Directory iteration has no set order. Plain byte order is what kPages is written in: "-" sorts
  // before ".", so orvane-artifact-preview.1 comes ahead of orvane-artifact.1, and orvane.1 is
  // last. A new page must be entered at that place.
  std::sort(files.begin(), files.end());
  return files;
}

RunResult runTool(const std::string& binary, std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  RunOptions opts;
  opts.binary = binary;
  opts.args = std::move(args);
  opts.env = std::move(env);
  opts.timeout = 120s;
  return Run(opts);
}

// A page as man shows it: section title -> body with white space runs
// made single spaces.
using Sections = std::map<std::string, std::string>;

// Works line by line on where text starts: a title is capitals and spaces from the first column,
// body text is indented, and other text in the first column belongs to no section. "OPTIONS", "
// -h, --help", "      help for list" gives OPTIONS -> "-h, --help help for list", so the tests
// don't depend on where man breaks lines.
Sections sectionsOf(const std::string& text) {
  Sections sections;
  std::string current;
  static const std::regex heading("[A-Z][A-Z ]*");
  static const std::regex spaces("\\s+");
  std::string line;
  for (size_t from = 0; from < text.size();) {
    // Without the min, a last line lacking its newline would give npos, and end + 1 would wrap to
    // 0 and start the text over. With it, that line is read and the loop ends.
    const size_t end = std::min(text.find('\n', from), text.size());
    line = text.substr(from, end - from);
    from = end + 1;
    // Titles also start in the first column, so this test has to come before the one for header
    // and footer lines.
    if (std::regex_match(line, heading)) {
      current = line;
      // Makes the entry even when no body follows; a title that occurs twice goes on filling the
      // same entry.
      sections[current];
    } else if (!line.empty() && line[0] != ' ') {
      current.clear();  // the page's header or footer line
    } else if (!current.empty()) {
      // Blank lines land here too and add just a space, which the clean-up below folds away.
      sections[current] += " " + line;
    }
  }
  for (auto& [title, body] : sections) {
    // After this, at most one space is left at either end, so removing a single character on each
    // side is enough.
    body = std::regex_replace(body, spaces, " ");
    if (!body.empty() && body.front() == ' ') body.erase(0, 1);
    if (!body.empty() && body.back() == ' ') body.pop_back();
  }
  return sections;
}

// The section titles of a page as man shows it, in order.
std::vector<std::string> titlesOf(const std::string& text) {
  // The titles are collected separately because Sections is a map sorted by title and loses the
  // order on the page. A title printed twice is listed twice.
  static const std::regex heading("[A-Z][A-Z ]*");
  std::vector<std::string> titles;
  for (size_t from = 0; from < text.size();) {
    const size_t end = std::min(text.find('\n', from), text.size());
    std::string line = text.substr(from, end - from);
    if (std::regex_match(line, heading)) titles.push_back(line);
    from = end + 1;
  }
  return titles;
}

// ---- the generated pages ---------------------------------------------------------

class ManPagesTest : public ::testing::Test {
 protected:
  // The generator runs once for the whole suite, with a fixed date so that the pages don't change
  // from day to day. Its result is checked in SetUp, not here.
  static void SetUpTestSuite() {
    dir_ = new TempDir("orvane-man");
    generated_ = new RunResult(runTool(kGenManpagesBinary, {dir_->path(), "--date", "2026-01-02"}));
  }
  static void TearDownTestSuite() {
    delete generated_;
    delete dir_;
  }
  // A fatal failure in SetUp keeps the test body from running, so a generator that failed is
  // reported with its own output and not as a row of missing pages.
  void SetUp() override { ASSERT_TRUE(generated_->ok()) << *generated_; }

  // The page through `man -l`, as a reader sees it.
  static RunResult man(const std::string& page, std::vector<std::string> options = {}) {
    // The options go ahead of -l and the file. The fixed width makes the layout independent of the
    // terminal, and the UTF-8 locale lets the dash in the root page's NAME line come out as
    // itself.
    options.push_back("-l");
    options.push_back(dir_->path() + "/" + page);
    return runTool("/usr/bin/man", options, {{"MANPAGER", "cat"}, {"MANWIDTH", "200"}, {"LC_ALL", "C.UTF-8"}});
  }
  static Sections shown(const std::string& page) {
    const RunResult r = man(page);
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. The
    // caller goes on with whatever was printed.
    EXPECT_EQ(r.status, 0) << r;
    return sectionsOf(r.out);
  }

  // Shared by the tests of this suite, which must leave the directory as it is: one of them
  // compares its full contents with kPages, and tests may run in another order. A test that needs
  // to write makes its own TempDir.
  static TempDir* dir_;
  static RunResult* generated_;
};

TempDir* ManPagesTest::dir_ = nullptr;
RunResult* ManPagesTest::generated_ = nullptr;

TEST_F(ManPagesTest, OnePagePerCommandThatUsersSee) {
  // Compares the complete list, so a missing page and an unexpected one both fail, such as a page
  // for a command that should stay hidden.
  EXPECT_THAT(filesBelow(dir_->path()), ElementsAreArray(kPages));
  EXPECT_EQ(generated_->out, "");
  EXPECT_EQ(generated_->err, "");
}

TEST_F(ManPagesTest, SubCommandWithLocalFlags) {
  // Keeps the raw output as well, since the order of titles and the header and footer lines are
  // lost in sectionsOf.
  const RunResult r = man("orvane-job-list.1");
  EXPECT_THAT(titlesOf(r.out), ElementsAreArray({"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                                 "OPTIONS INHERITED FROM PARENT COMMANDS", "EXAMPLES", "SEE ALSO"}))
      << r.out;
  // Not const, because operator[] may insert: a section that is absent reads as "" and fails its
  // comparison.
  Sections page = sectionsOf(r.out);
  EXPECT_EQ(page["NAME"], "orvane-job-list - List deployment jobs");
  EXPECT_EQ(page["SYNOPSIS"], "orvane job list [flags]");
  EXPECT_EQ(page["DESCRIPTION"], "List deployment jobs");
  EXPECT_EQ(page["OPTIONS"],
            "-h, --help help for list "
            "--router string filter by router name or ID "
            "--status string filter by status (pending, running, success, failed)");
  // Compared in full, so a new global flag or a changed order has to be entered here and in the
  // login test.
  EXPECT_EQ(page["OPTIONS INHERITED FROM PARENT COMMANDS"],
            "--jq string filter JSON output with a jq expression (implies -o json) "
            "--org string org slug or ID (overrides config) "
            "-o, --output string output format: table, json (default \"table\") "
            "--server string Orvane server URL (overrides config) "
            "--token string API token (overrides config)");
  EXPECT_EQ(page["SEE ALSO"], "orvane-job(1)");
  // The version and the date are looked for in the raw text, because sectionsOf drops header and
  // footer lines. The version is written out here and in the source date test, and both must
  // follow a release.
  EXPECT_THAT(r.out, HasSubstr("orvane 0.13.3"));
  EXPECT_THAT(r.out, HasSubstr("2026-01-02"));
}

TEST_F(ManPagesTest, CommandWithItsOwnServerAndTokenInheritsOnlyTheOthers) {
  Sections page = shown("orvane-login.1");
  EXPECT_THAT(page["OPTIONS"], HasSubstr("--server string Orvane server URL --token string API token (skip interactive login)"));
  // Full equality shows that the inherited --server and --token are gone: login defines flags of
  // the same names, and these are listed under OPTIONS instead.
  EXPECT_EQ(page["OPTIONS INHERITED FROM PARENT COMMANDS"],
            "--jq string filter JSON output with a jq expression (implies -o json) "
            "--org string org slug or ID (overrides config) "
            "-o, --output string output format: table, json (default \"table\")");
  EXPECT_THAT(page["DESCRIPTION"], HasSubstr("API key login (for automation): orvane login --server"));
}

TEST_F(ManPagesTest, ParentCommand) {
  Sections page = shown("orvane-peering-request.1");
  EXPECT_EQ(page["NAME"], "orvane-peering-request - Manage peering requests");
  EXPECT_EQ(page["SYNOPSIS"], "orvane peering request [command]");
  EXPECT_EQ(page["OPTIONS"], "-h, --help help for request");
  EXPECT_THAT(page["OPTIONS INHERITED FROM PARENT COMMANDS"], HasSubstr("--org string"));
  // The parent comes first, then the direct sub-commands by name.
  EXPECT_EQ(page["SEE ALSO"],
            "orvane-peering(1), orvane-peering-request-approve(1), orvane-peering-request-list(1), "
            "orvane-peering-request-reject(1)");
}

TEST_F(ManPagesTest, RootPageWithFilesAndEnvironment) {
  const RunResult r = man("orvane.1");
  // The root has no parent, so there is no section of inherited options; exit codes, variables and
  // files are described on this page.
  EXPECT_THAT(titlesOf(r.out), ElementsAreArray({"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                                 "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}))
      << r.out;
  Sections page = sectionsOf(r.out);
  EXPECT_EQ(page["NAME"], "orvane - Orvane CLI \u2014 manage BGP policy and router deployments");
  EXPECT_EQ(page["SYNOPSIS"], "orvane [command]");
  EXPECT_EQ(page["DESCRIPTION"],
            "orvane is the official CLI for the Orvane control plane. Configuration is stored in "
            "~/.config/orvane/config.yaml. Run 'orvane login' to authenticate.");
  EXPECT_THAT(page["OPTIONS"], HasSubstr("-o, --output string output format: table, json (default \"table\")"));
  for (const char* flag : {"--org string", "--server string", "--token string", "-h, --help"}) {
    EXPECT_THAT(page["OPTIONS"], HasSubstr(flag));
  }
  // MatchesRegex must match the entire body, so it has to begin with code 0 and name 1 and 130
  // after it, in that order.
  EXPECT_THAT(page["EXIT STATUS"], ::testing::MatchesRegex("0 The command succeeded\\..* 1 The command failed.* "
                                                            "130 The command was interrupted by Ctrl-C.*"));
  // The space after each name marks its end, so a longer name with the same beginning doesn't
  // count. As bodies are trimmed, it also means that some text must follow the name.
  for (const char* variable : {"ORVANE_TOKEN ", "ORVANE_SERVER ", "ORVANE_ORG ", "ORVANE_DEBUG ", "ORVANE_TIMING ",
                               "HOME ", "HTTP_PROXY ", "HTTPS_PROXY ", "NO_PROXY "}) {
    EXPECT_THAT(page["ENVIRONMENT"], HasSubstr(variable));
  }
  for (const char* file : {"~/.config/orvane/config.yaml ", "~/.config/orvane/cli.key ",
                           "~/.config/orvane/cli.crt ", "~/.config/orvane/ca.crt "}) {
    EXPECT_THAT(page["FILES"], HasSubstr(file));
  }
  // The names stand directly next to each other, so a deeper page such as
  // orvane-artifact-preview(1) between them would fail.
  EXPECT_THAT(page["SEE ALSO"], HasSubstr("orvane-artifact(1), orvane-completion(1), orvane-deploy(1),"));
  EXPECT_THAT(page["SEE ALSO"], HasSubstr("orvane-version(1), orvane-whoami(1)"));
  EXPECT_THAT(page["SEE ALSO"], Not(HasSubstr("help")));
  EXPECT_THAT(page["SEE ALSO"], Not(HasSubstr("__complete")));
}

// The page index that apropos and `man -k` search reads the NAME lines
// as they are written, without groff: they must carry no markup of
// groff's own there.
TEST_F(ManPagesTest, AproposShowsTheSummariesAsWritten) {
  TempDir manpath("orvane-manpath");
  fs::create_directories(manpath / "man1");
  for (const char* page : {"orvane.1", "orvane-enroll.1"}) {
    // Copied into a man1 directory, the layout mandb expects, so that the index is built for these
    // two pages and the shared directory stays unchanged.
    fs::copy_file(dir_->path() + "/" + page, manpath / (std::string("man1/") + page));
  }
  const RunResult index = runTool("/usr/bin/mandb", {"-q", "-u", manpath.path()});
  ASSERT_EQ(index.status, 0) << index;

  const RunResult r = runTool("/usr/bin/apropos", {"orvane"}, {{"MANPATH", manpath.path()}});

  ASSERT_EQ(r.status, 0) << r;
  // The dash that man shows as U+2014 is a plain "-" in the index. The line end in the pattern
  // makes sure that nothing follows the summary.
  EXPECT_THAT(r.out, HasSubstr("- Orvane CLI - manage BGP policy and router deployments\n")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("- Enroll this device with a client certificate for mTLS\n")) << r.out;
  // "[u" is what would be left of a groff character escape such as \[u2014] once its backslash is
  // gone.
  EXPECT_THAT(r.out, Not(HasSubstr("[u"))) << r.out;
}

TEST_F(ManPagesTest, EveryPageFormatsWithoutWarnings) {
  for (const std::string& page : kPages) {
    SCOPED_TRACE(page);
    // -z suppresses the formatted page and -ww turns on all warnings, so what is left to see is
    // the messages on stderr.
    const RunResult groff = runTool("/usr/bin/groff", {"-ww", "-z", "-man", dir_->path() + "/" + page});
    EXPECT_EQ(groff.status, 0) << groff;
    EXPECT_EQ(groff.err, "");
    // The same page once more through man's own pipeline with UTF-8 input and output, as readers
    // get it. In this scope the variable hides the fixture's shown().
    const RunResult shown = man(page, {"--warnings", "-E", "UTF-8", "-Tutf8", "-Z"});
    EXPECT_EQ(shown.status, 0) << shown;
    EXPECT_EQ(shown.err, "");
  }
}

// The command lines of a page's EXAMPLES section, as written in its roff
// source ("$ " and the line, set without filling).
std::vector<std::string> exampleLinesOf(const std::string& roff) {
  std::vector<std::string> lines;
  const size_t section = roff.find(".SH EXAMPLES\n");
  // No section gives no lines, which the caller's lower limit of two then reports.
  if (section == std::string::npos) return lines;
  // Ends at the next section heading, or at the end of the file when EXAMPLES is the last one.
  const size_t end = std::min(roff.find("\n.SH ", section + 1), roff.size());
  for (size_t from = section; from < end;) {
    const size_t lineEnd = std::min(roff.find('\n', from), roff.size());
    std::string line = roff.substr(from, lineEnd - from);
    from = lineEnd + 1;
    if (!line.starts_with("$ ")) continue;
    // Undoes the roff escapes: "$ orvane job list \-\-status failed" becomes "orvane job list
    // --status failed". Hyphens go first, because a backslash made from "\e" in front of a "-"
    // would otherwise be taken for an escaped hyphen.
    for (const auto& [escaped, plain] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\e", "\\"}}) {
      for (size_t at; (at = line.find(escaped)) != std::string::npos;) line.replace(at, escaped.size(), plain);
    }
    lines.push_back(line.substr(2));
  }
  return lines;
}

// The words of the orvane command in an example, up to a pipe or a
// redirection, with quoted words as one placeholder; empty when the
// example does not start the program itself.
std::vector<std::string> orvaneWordsOf(const std::string& commandLine) {
  std::vector<std::string> words;
  std::istringstream in(commandLine);
  bool started = false;
  for (std::string word; in >> word;) {
    if (!started) {
      // Words with "=" before the program are taken as variable settings and skipped:
      // "ORVANE_ORG=acme orvane job list | jq ." gives "job", "list". Any other word there means
      // that another program starts the line. A bare "orvane" also gives an empty result.
      if (word == "orvane") started = true;
      else if (word.find('=') == std::string::npos) return {};
      continue;
    }
    if (word == "|" || word == "&&" || word.starts_with(">") || word.starts_with("<")) break;
    words.push_back(word.starts_with("\"") || word.starts_with("'") ? "quoted" : word);
  }
  return words;
}

TEST_F(ManPagesTest, EveryPageShowsTwoToFourExamplesThatTheProgramAccepts) {
  for (const std::string& page : kPages) {
    SCOPED_TRACE(page);
    const std::vector<std::string> examples = exampleLinesOf(*ReadFile(dir_->path() + "/" + page));
    EXPECT_GE(examples.size(), 2u);
    EXPECT_LE(examples.size(), 4u);
    EXPECT_THAT(shown(page)["EXAMPLES"], HasSubstr("$ "));
    for (const std::string& example : examples) {
      SCOPED_TRACE(example);
      EXPECT_THAT(example, HasSubstr("orvane"));
      std::vector<std::string> words = orvaneWordsOf(example);
      // Nothing to hand to the parser, so such an example is checked only for naming orvane.
      if (words.empty()) continue;
      // The parser takes the command line: its words name commands and its
      // flags exist (help is shown instead of running the command).
      words.push_back("--help");
      const RunResult r = runTool(kOrvaneBinary, words);
      EXPECT_EQ(r.status, 0) << r;
    }
  }
}

TEST_F(ManPagesTest, PagesOfGoneCommandsAreRemovedAndTheDateComesFromTheSourceDate) {
  TempDir dir("orvane-man");
  // Two leftovers to tell apart: the generator clears out old pages with its own name prefix, and
  // must not touch someone else's page in the same directory.
  WriteFile(dir / "orvane-gone.1", "stale");
  WriteFile(dir / "other.1", "not ours");

  // No --date here, so the date has to come from the variable: 1700000000 is 22:13:20 UTC on
  // 2023-11-14. A clock two hours ahead would already give the 15th.
  const RunResult r = runTool(kGenManpagesBinary, {dir.path()}, {{"SOURCE_DATE_EPOCH", "1700000000"}});

  ASSERT_TRUE(r.ok()) << r;
  EXPECT_FALSE(fs::exists(dir / "orvane-gone.1"));
  EXPECT_TRUE(fs::exists(dir / "other.1"));
  // Read from the roff source, where the hyphens of the date are escaped as "\-".
  EXPECT_THAT(ReadFile(dir / "orvane.1").value_or(""), HasSubstr("\"2023\\-11\\-14\" \"orvane 0.13.3\""));
}

TEST(ManPageToolTest, WrongUsageIsReported) {
  const RunResult r = runTool(kGenManpagesBinary, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("usage: orvane-gen-manpages OUTPUT-DIR"));
}

// ---- cmake --install ---------------------------------------------------------------

RunResult cmakeInstall(const std::string& prefix, std::vector<std::string> extra = {}) {
  // `cmake --install` copies what has been built and builds nothing itself, so the build tree must
  // be complete before these tests run.
  std::vector<std::string> args = {"--install", ORVANE_BUILD_DIR, "--prefix", prefix};
  args.insert(args.end(), extra.begin(), extra.end());
  return runTool(ORVANE_CMAKE_COMMAND, args);
}

TEST(InstallTest, ProgramPagesAndCompletionsInTheirStandardPlaces) {
  TempDir prefix("orvane-prefix");

  const RunResult r = cmakeInstall(prefix.path());

  ASSERT_TRUE(r.ok()) << r;
  std::vector<std::string> expected = {
      "bin/orvane",
      "share/bash-completion/completions/orvane",
      "share/fish/vendor_completions.d/orvane.fish",
      "share/zsh/vendor-completions/_orvane",
  };
  for (const std::string& page : kPages) expected.push_back("share/man/man1/" + page);
  std::sort(expected.begin(), expected.end());
  // The full list also shows that the development server is not part of a default install.
  EXPECT_THAT(filesBelow(prefix.path()), ElementsAreArray(expected));
  EXPECT_EQ(access((prefix / "bin/orvane").c_str(), X_OK), 0);

  const struct {
    const char* shell;
    const char* file;
  } completions[] = {{"bash", "share/bash-completion/completions/orvane"},
                     {"zsh", "share/zsh/vendor-completions/_orvane"},
                     {"fish", "share/fish/vendor_completions.d/orvane.fish"}};
  for (const auto& c : completions) {
    SCOPED_TRACE(c.shell);
    const RunResult script = Orvane({"completion", c.shell});
    ASSERT_TRUE(script.ok()) << script;
    // The installed script must be byte for byte what the program prints, so one that was not
    // regenerated after a command changed is found. A missing file reads as "".
    EXPECT_EQ(ReadFile(prefix / c.file).value_or(""), script.out);
  }
}

TEST(InstallTest, DevelopmentServerOnlyAsItsOwnComponent) {
  TempDir prefix("orvane-prefix");

  const RunResult r = cmakeInstall(prefix.path(), {"--component", "devserver"});

  ASSERT_TRUE(r.ok()) << r;
  // Naming a component leaves out everything else, so neither the program nor its pages may appear
  // here.
  EXPECT_THAT(filesBelow(prefix.path()), ElementsAreArray({"bin/orvane-devserver"}));
}

// ---- the package's version -----------------------------------------------------------

TEST(DebianPackageTest, ChangelogFollowsTheBuildVersion) {
  const std::string changelog = ReadFile(std::string(ORVANE_SOURCE_DIR) + "/debian/changelog").value_or("");
  // The newest entry comes first in a Debian changelog. The closing ") " makes the version match
  // as a whole, so a longer one that merely begins the same fails.
  EXPECT_THAT(changelog, ::testing::StartsWith(std::string("orvane (") + ORVANE_TEST_VERSION + ") "));
  const std::string control = ReadFile(std::string(ORVANE_SOURCE_DIR) + "/debian/control").value_or("");
  // The source package is called orvane and the binary package orvane-cli; the line breaks around
  // the pattern make it match a full line.
  EXPECT_THAT(control, HasSubstr("\nPackage: orvane-cli\n"));
  // The variable must stand in the file unexpanded, as the packaging tools fill in the shared
  // library dependencies when the package is built.
  EXPECT_THAT(control, HasSubstr("Depends: ${shlibs:Depends}"));
}

}  // namespace
}  // namespace orvane::testing
