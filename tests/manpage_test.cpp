// Manual pages of a command tree: roff escaping, which commands get a page,
// and how flags and help texts are set.
#include "cli/internal/command/manpage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::command {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each row pairs raw text with the exact roff expected. A dot or quote gets the \& prefix only at
// the start of a line, so the dot after "safe" and the quotes around "inside" stay bare. Non-ASCII
// characters become their code point: bytes C3 A9 decode to 0xE9, hence \[u00E9]. A byte that is
// not valid UTF-8 becomes \[uFFFD] without swallowing the space after it. A tab turns into one
// space, and control byte 01 vanishes.
TEST(RoffEscapeTest, TextThatRoffWouldReadAsMarkupStaysText) {
  const struct {
    std::string text, roff;
  } cases[] = {
      {"plain words", "plain words"},
      {"--org", "\\-\\-org"},
      {"C:\\dir", "C:\\edir"},
      {".hidden\n'quoted\nsafe. 'inside'", "\\&.hidden\n\\&'quoted\nsafe. 'inside'"},
      {"CLI \xE2\x80\x94 manage", "CLI \\[u2014] manage"},
      {"Tambor\xC3\xA9", "Tambor\\[u00E9]"},
      {"\xF0\x9F\x9A\x80", "\\[u1F680]"},
      {"bad \xC3 byte \xFF", "bad \\[uFFFD] byte \\[uFFFD]"},
      {"a\tb\x01", "a b"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RoffEscape(c.text), c.roff);
  }
}

// A small tree: a root with a persistent flag, a command with local flags,
// a hidden command, a group whose only child is hidden, and a command
// whose help has an example block.
class ManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Use = "tool";
    root_.Short = "A tool";
    // The help has no backquoted word, so the page falls back to the type, "string", as the value
    // name.
    root_.PersistentFlags().String(&level_, "level", 0, "info", "log level");

    auto alpha = std::make_unique<Command>();
    alpha->Use = "alpha <name>";
    alpha->Short = "Do alpha";
    alpha->Run = [](Command&, const Args&) { return base::Ok(); };
    // The backquoted word becomes the value name and loses its quotes in the help. The empty
    // default is not printed.
    alpha->Flags().String(&file_, "file", 'f', "", "read from `path`");
    // Defaults to true because a non-empty default must show up as "(default true)". A bool gets
    // no value name.
    alpha->Flags().Bool(&dryRun_, "dry-run", 0, true, "only show what would happen");
    alpha->Flags().String(&secretFlag_, "trace", 0, "", "internal").hidden = true;
    // The unique_ptr is given away here, so later access goes through the returned reference. The
    // tests use this pointer after more siblings were added.
    alpha_ = &root_.AddCommand(std::move(alpha));

    auto secret = std::make_unique<Command>();
    secret->Use = "secret";
    secret->Hidden = true;
    secret->Run = [](Command&, const Args&) { return base::Ok(); };
    root_.AddCommand(std::move(secret));

    // Has neither Run nor a visible child, so a page for it would have nothing to describe.
    auto beta = std::make_unique<Command>();
    beta->Use = "beta";
    auto betaChild = std::make_unique<Command>();
    betaChild->Use = "inner";
    betaChild->Hidden = true;
    betaChild->Run = [](Command&, const Args&) { return base::Ok(); };
    beta->AddCommand(std::move(betaChild));
    root_.AddCommand(std::move(beta));

    auto gamma = std::make_unique<Command>();
    gamma->Use = "gamma";
    gamma->Short = "Do gamma";
    // One leading tab marks an example line and is removed. The two spaces after it in the second
    // line must survive as indentation.
    gamma->Long = "Gamma does things.\nIn two lines.\n\nFor example:\n\n\tgamma --now\n\t  and more\n\nThat is all.\n";
    gamma->Run = [](Command&, const Args&) { return base::Ok(); };
    gamma_ = &root_.AddCommand(std::move(gamma));

    settings_.date = "2026-01-02";
    settings_.source = "tool 1.0";
    settings_.manual = "Tool Manual";
  }

  Command root_;
  Command* alpha_ = nullptr;
  Command* gamma_ = nullptr;
  ManPageSettings settings_;
  // Flags are registered with the addresses of these, so they are fixture members, not locals of
  // SetUp that would be gone when the test body runs.
  std::string level_, file_, secretFlag_;
  bool dryRun_ = false;
};

// Compares the whole list, so an extra page or a changed order fails too. File names join the
// command path with hyphens.
TEST_F(ManPageTest, HiddenCommandsAndEmptyGroupsGetNoPage) {
  std::vector<std::string> names;
  for (const ManPageFile& page : ManPages(root_, settings_)) names.push_back(page.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tool.1", "tool-alpha.1", "tool-gamma.1"}));

  const std::string rootPage = ManPage(root_, settings_);
  // Every entry but the last ends in a comma.
  EXPECT_THAT(rootPage, HasSubstr(".SH \"SEE ALSO\"\n\\fBtool\\-alpha\\fR(1),\n\\fBtool\\-gamma\\fR(1)\n"));
  EXPECT_THAT(rootPage, Not(HasSubstr("secret")));
  EXPECT_THAT(rootPage, Not(HasSubstr("beta")));
}

TEST_F(ManPageTest, FlagsWithValueNamesDefaultsAndInheritance) {
  (void)ManPages(root_, settings_);  // gives every command its --help flag
  const std::string page = ManPage(*alpha_, settings_);

  // The title is upper-cased, and hyphens are escaped even inside the quoted date.
  EXPECT_THAT(page, HasSubstr(".TH \"TOOL\\-ALPHA\" \"1\" \"2026\\-01\\-02\" \"tool 1.0\" \"Tool Manual\"\n"));
  EXPECT_THAT(page, HasSubstr(".SH NAME\ntool\\-alpha \\- Do alpha\n"));
  EXPECT_THAT(page, HasSubstr(".SH SYNOPSIS\n.nf\n\\fBtool alpha\\fR <name> [flags]\n.fi\n"));
  // One unbroken string, so it also proves order and that nothing stands between entries. Flags
  // are sorted by long name: "file" was registered before "dry-run" but comes after it.
  EXPECT_THAT(page, HasSubstr(".SH OPTIONS\n"
                              ".TP\n\\fB\\-\\-dry\\-run\\fR\nonly show what would happen (default true)\n"
                              ".TP\n\\fB\\-f\\fR, \\fB\\-\\-file\\fR \\fIpath\\fR\nread from path\n"
                              ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for alpha\n"
                              ".SH \"OPTIONS INHERITED FROM PARENT COMMANDS\"\n"
                              ".TP\n\\fB\\-\\-level\\fR \\fIstring\\fR\nlog level (default \"info\")\n"
                              ".SH \"SEE ALSO\"\n\\fBtool\\fR(1)\n"));
  EXPECT_THAT(page, Not(HasSubstr("trace")));
}

TEST_F(ManPageTest, HelpTextKeepsParagraphsAndExampleBlocks) {
  // The closing ".SH " shows that the trailing newline of the text adds no empty paragraph.
  EXPECT_THAT(ManPage(*gamma_, settings_),
              HasSubstr(".SH DESCRIPTION\nGamma does things.\nIn two lines.\n.PP\nFor example:\n.PP\n"
                        ".RS 4\n.nf\ngamma \\-\\-now\n  and more\n.fi\n.RE\n.PP\nThat is all.\n.SH "));
}

TEST_F(ManPageTest, ExamplesStandBeforeSeeAlsoAndNeverInHelp) {
  // Set after SetUp so that only this test sees examples. Each pair is a caption and a command
  // line, which the page prefixes with "$ ".
  gamma_->Examples = {{"Do it later:", "tool gamma --later"}, {"Later, quoted:", "tool gamma 'a.b'"}};
  const std::string page = ManPage(*gamma_, settings_);
  EXPECT_THAT(page, HasSubstr(".SH EXAMPLES\n"
                              ".PP\nDo it later:\n.PP\n.RS 4\n.nf\n$ tool gamma \\-\\-later\n.fi\n.RE\n"
                              ".PP\nLater, quoted:\n.PP\n.RS 4\n.nf\n$ tool gamma 'a.b'\n.fi\n.RE\n"
                              ".SH \"SEE ALSO\"\n"));
  // Help is plain text, so the search uses unescaped hyphens.
  EXPECT_THAT(gamma_->HelpString(), Not(HasSubstr("--later")));
  EXPECT_THAT(gamma_->UsageString(), Not(HasSubstr("Examples")));
  // A command without examples gets no empty section.
  EXPECT_THAT(ManPage(*alpha_, settings_), Not(HasSubstr("EXAMPLES")));
}

}  // namespace
}  // namespace orvane::command
