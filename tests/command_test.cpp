// The command tree: finding the command, flag parsing, help pages, error
// reports and exit statuses, checked on a small tree built here.
#include "cli/internal/command/command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>

namespace orvane::command {
namespace {

using base::Error;
using base::Status;

// A small program: four global flags, runnable commands with and without
// an argument rule, two groups, a hidden command and a help topic.
class Tree {
 public:
  // Flags are bound to the addresses of this object's members and the actions capture this, so a
  // Tree has to stay where it was built for as long as its root is used.
  Tree() {
    root.Use = "orvane";
    root.Short = "Test tool";
    // The trailing newline and two spaces must vanish from the page: kTreeRootHelp has exactly one
    // blank line between "Second paragraph." and the usage.
    root.Long = "orvane is a test tool.\n\nSecond paragraph.\n  ";
    // Persistent flags are accepted by the commands below the root as well. A shorthand of 0 means
    // there is no one-letter form, so of these four only --output has one.
    FlagSet& global = root.PersistentFlags();
    global.String(&server, "server", 0, "", "Orvane server URL (overrides config)");
    global.String(&token, "token", 0, "", "API token (overrides config)");
    global.String(&org, "org", 0, "", "org slug or ID (overrides config)");
    global.String(&output, "output", 'o', "table", "output format: table, json");

    root.AddCommand(leaf("version", "Show version information"));
    // AddCommand takes ownership and returns a reference to the added command, which is how flags
    // can still be hung on it after the pointer has been moved in.
    Command& login = root.AddCommand(leaf("login", "Log in"));
    // Same name as the global --server but another variable. LocalFlagShadowsGlobalOne relies on
    // the two to tell which flag received the value.
    login.Flags().String(&loginServer, "server", 0, "", "server to log in to");
    login.Flags().Bool(&web, "web", 'w', false, "use the browser");
    // A default of true is one of the defaults that help prints; kLoginHelp shows "(default true)"
    // here and nothing for --web, whose default is false.
    login.Flags().Bool(&save, "save", 0, true, "save credentials");

    Command& deploy = root.AddCommand(leaf("deploy <target>", "Deploy to a target"));
    // Commands without such a rule take extra words: "version a b" runs with two arguments, while
    // "deploy a b" is refused.
    deploy.Args = ExactArgs(1);
    deploy.Flags().Bool(&dryRun, "dry-run", 'n', false, "only print what would happen");
    deploy.Flags().Bool(&force, "force", 'f', false, "skip checks");
    // The word in backquotes becomes the placeholder of the value: help prints "--note text" in
    // place of "--note string", and the quotes are gone from the description.
    deploy.Flags().String(&note, "note", 0, "", "attach a `text` to the job");

    // No action is set on a group, so naming it alone prints its help page with status 0.
    Command& router = root.AddCommand(group("router", "Manage routers"));
    router.AddCommand(leaf("list", "List routers"));
    router.AddCommand(leaf("show <name>", "Show one router")).Args = ExactArgs(1);
    // Hidden from the list in kRouterHelp, yet its 14 letters still count when the width of the
    // name column is worked out there.
    router.AddCommand(leaf("internals-dump", "Dump internals")).Hidden = true;

    // The second AddCommand is called on the returned "org" command, so this "list" becomes
    // "orvane org list" and not a command of the root.
    root.AddCommand(group("org", "Manage organizations")).AddCommand(leaf("list", "List orgs"));
    root.AddCommand(leaf("job", "Inspect jobs"));
    root.AddCommand(leaf("secret", "Not for users")).Hidden = true;
    // With neither an action nor subcommands it counts as a help topic, listed in kRootTail and
    // left out of the available commands.
    root.AddCommand(group("guide", "About routing guides"));
  }

  std::string server, token, org, output, loginServer, note;
  // The initial value of save does not last: registering --save writes its default, true, into it.
  bool web = false, save = false, dryRun = false, force = false;

  // Stays empty when no action ran, which is how the help and error tests prove that execution
  // stopped earlier.
  std::string ran;            // path of the command whose action ran
  Args received;              // its positional arguments
  // The action reads it when it runs, so a test can set it after building the tree and before
  // calling execute.
  Status result = base::Ok(); // what every action returns
  // Declared after the variables that its flags and actions refer to. Members are destroyed in
  // reverse order, so the command tree goes first and does not outlive them.
  Command root;

 private:
  std::unique_ptr<Command> group(std::string use, std::string shortText) {
    auto cmd = std::make_unique<Command>();
    cmd->Use = std::move(use);
    cmd->Short = std::move(shortText);
    return cmd;
  }

  // Builds on group and adds the recording action; having an action is the whole difference
  // between the two helpers.
  std::unique_ptr<Command> leaf(std::string use, std::string shortText) {
    auto cmd = group(std::move(use), std::move(shortText));
    // The command is passed in as self, so one lambda body serves each leaf and the recorded path
    // shows which of them was really chosen, including its parents.
    cmd->Run = [this](Command& self, const Args& args) {
      ran = self.CommandPath();
      received = args;
      // Written to the command's own output stream so that execute can capture it. The line ends
      // in "\n" without a flush, which FatalErrorsComeAfterEarlierOutput depends on.
      self.Out() << "ran " << self.Name() << "\n";
      return result;
    };
    return cmd;
  }
};

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs one command line, given without the program name. The streams are new for each call, so two
// runs on the same tree keep their output apart, while flag values and ran stay in the tree.
Outcome execute(Tree& tree, const Args& args) {
  std::ostringstream out, err;
  const int code = Execute(tree.root, args, out, err);
  return {code, out.str(), err.str()};
}

// ---- expected pages ------------------------------------------------------

const std::string kTreeGlobalFlags =
    "Global Flags:\n"
    "      --org string      org slug or ID (overrides config)\n"
    "  -o, --output string   output format: table, json (default \"table\")\n"
    "      --server string   Orvane server URL (overrides config)\n"
    "      --token string    API token (overrides config)\n";

// Names are sorted, not in the order they were added. "help" is listed although Tree does not add
// it, and the hidden "secret" and the topic "guide" are missing. The text column starts 12
// characters after the name does, although the longest name, "version", has only 7.
const std::string kRootCommandList =
    "Usage:\n"
    "  orvane [command]\n"
    "\n"
    "Available Commands:\n"
    "  deploy      Deploy to a target\n"
    "  help        Help about any command\n"
    "  job         Inspect jobs\n"
    "  login       Log in\n"
    "  org         Manage organizations\n"
    "  router      Manage routers\n"
    "  version     Show version information\n"
    "\n";

// Kept apart from the command list because the flags section stands between the two.
const std::string kRootTail =
    "\n"
    "Additional help topics:\n"
    "  orvane guide   About routing guides\n"
    "\n"
    "Use \"orvane [command] --help\" for more information about a command.\n";

// On the root's own page the persistent flags are ordinary flags, so they share one sorted section
// with --help and there is no "Global Flags" heading. UnknownHelpTopic expects this same text on
// the error stream.
const std::string kTreeRootUsage = kRootCommandList +
                               "Flags:\n"
                               "  -h, --help            help for orvane\n"
                               "      --org string      org slug or ID (overrides config)\n"
                               "  -o, --output string   output format: table, json (default \"table\")\n"
                               "      --server string   Orvane server URL (overrides config)\n"
                               "      --token string    API token (overrides config)\n" +
                               kRootTail;

// A help page is the long text, a blank line and the usage. Commands without a long text show
// their short one there, as kRouterHelp does.
const std::string kTreeRootHelp =
    "orvane is a test tool.\n\nSecond paragraph.\n\n" + kTreeRootUsage;

// The name column is 15 wide here: the hidden "internals-dump" has 14 characters plus one space,
// so "list" is followed by 11 spaces. Unhiding, renaming or removing that command in Tree changes
// this page.
const std::string kRouterHelp =
    "Manage routers\n"
    "\n"
    "Usage:\n"
    "  orvane router [command]\n"
    "\n"
    "Available Commands:\n"
    "  list           List routers\n"
    "  show           Show one router\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for router\n"
    "\n" +
    kTreeGlobalFlags +
    "\n"
    "Use \"orvane router [command] --help\" for more information about a command.\n";

// A command with an action has "[flags]" in its usage line. Without subcommands the page ends
// after the global flags and lacks the closing "Use ..." hint.
const std::string kRouterListHelp =
    "List routers\n"
    "\n"
    "Usage:\n"
    "  orvane router list [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for list\n"
    "\n" +
    kTreeGlobalFlags;

// The usage alone, without the short text: HelpPages puts that text in front, and
// ErrorReportLayout expects the usage as it stands after an error, followed by one more newline.
const std::string kDeployUsage =
    "Usage:\n"
    "  orvane deploy <target> [flags]\n"
    "\n"
    "Flags:\n"
    "  -n, --dry-run     only print what would happen\n"
    "  -f, --force       skip checks\n"
    "  -h, --help        help for deploy\n"
    "      --note text   attach a text to the job\n"
    "\n" +
    kTreeGlobalFlags;

// The command's own --server pushes the inherited one out of the "Global Flags" section, which
// therefore has three entries and not four.
const std::string kLoginHelp =
    "Log in\n"
    "\n"
    "Usage:\n"
    "  orvane login [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help            help for login\n"
    "      --save            save credentials (default true)\n"
    "      --server string   server to log in to\n"
    "  -w, --web             use the browser\n"
    "\n"
    "Global Flags:\n"
    "      --org string      org slug or ID (overrides config)\n"
    "  -o, --output string   output format: table, json (default \"table\")\n"
    "      --token string    API token (overrides config)\n";

const std::string kJobUsage =
    "Usage:\n"
    "  orvane job [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for job\n"
    "\n" +
    kTreeGlobalFlags;

// ---- finding the command and parsing flags -------------------------------

TEST(CommandTest, FlagFormsAndPlacement) {
  // The defaults match what an untouched Tree holds after registration, so a row can stop at the
  // last value it changes. The order of the members is the order of the values in the rows.
  struct Case {
    Args args;
    std::string ran;
    Args received;
    std::string output = "table";
    std::string server = "";
    bool dryRun = false;
    bool force = false;
  };
  // For a shorthand, one "=" between letter and value is dropped if something follows it:
  // "-o=json" gives "json", but "-o=" gives "=". The long form "--output=" gives an empty value. A
  // flag that needs a value takes the next word even if it looks like a flag. In a cluster such as
  // "-fojson", f is switched on and o takes the rest, "json".
  const std::vector<Case> cases = {
      {{"deploy", "x", "--output=json"}, "orvane deploy", {"x"}, "json"},
      {{"deploy", "x", "--output", "json"}, "orvane deploy", {"x"}, "json"},
      {{"deploy", "-o", "json", "x"}, "orvane deploy", {"x"}, "json"},
      {{"-ojson", "deploy", "x"}, "orvane deploy", {"x"}, "json"},
      {{"deploy", "-o=json", "x"}, "orvane deploy", {"x"}, "json"},
      {{"--output", "json", "deploy", "x"}, "orvane deploy", {"x"}, "json"},
      {{"deploy", "x", "-o="}, "orvane deploy", {"x"}, "="},
      {{"deploy", "x", "--output="}, "orvane deploy", {"x"}, ""},
      {{"deploy", "x", "--output", "--server"}, "orvane deploy", {"x"}, "--server"},
      // A boolean never takes the next word.
      {{"deploy", "--dry-run", "x"}, "orvane deploy", {"x"}, "table", "", true},
      {{"deploy", "x", "-n", "--dry-run=false"}, "orvane deploy", {"x"}, "table", "", false},
      {{"deploy", "x", "-nf"}, "orvane deploy", {"x"}, "table", "", true, true},
      {{"deploy", "x", "-fo", "json"}, "orvane deploy", {"x"}, "json", "", false, true},
      {{"deploy", "x", "-fojson"}, "orvane deploy", {"x"}, "json", "", false, true},
      {{"deploy", "x", "-f=t"}, "orvane deploy", {"x"}, "table", "", false, true},
      // "--" ends the flags; "-" and "" are arguments.
      {{"deploy", "--", "-o"}, "orvane deploy", {"-o"}},
      {{"deploy", "-"}, "orvane deploy", {"-"}},
      {{"deploy", ""}, "orvane deploy", {""}},
      // Only the first occurrence of a command word is consumed.
      {{"deploy", "--dry-run", "deploy"}, "orvane deploy", {"deploy"}, "table", "", true},
      // Flags before, between and after the command words.
      {{"-o", "json", "router", "--server", "s", "list", "extra"},
       "orvane router list", {"extra"}, "json", "s"},
      {{"router", "-o", "json", "list"}, "orvane router list", {}, "json"},
      // A flag value that happens to be a command name stays a value.
      {{"--server", "router", "router", "list"}, "orvane router list", {}, "table", "router"},
      {{"version", "a", "b"}, "orvane version", {"a", "b"}},
  };
  // Each row gets a new tree, because flag values and the recorded run would otherwise carry over
  // from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree tree;
    const Outcome r = execute(tree, c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(tree.ran, c.ran);
    EXPECT_EQ(tree.received, c.received);
    EXPECT_EQ(tree.output, c.output);
    EXPECT_EQ(tree.server, c.server);
    EXPECT_EQ(tree.dryRun, c.dryRun);
    EXPECT_EQ(tree.force, c.force);
  }
}

TEST(CommandTest, BooleanValues) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    Tree tree;
    EXPECT_EQ(execute(tree, {"deploy", "x", std::string("--force=") + text}).code, 0);
    EXPECT_TRUE(tree.force) << text;
  }
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    Tree tree;
    // The leading -f switches the flag on first, so a false result proves that the later --force=
    // was really applied and is not just the default.
    EXPECT_EQ(execute(tree, {"deploy", "x", "-f", std::string("--force=") + text}).code, 0);
    EXPECT_FALSE(tree.force) << text;
  }
  bool value = false;
  // Matching is exact: mixed case such as "tRUE", surrounding blanks, other numbers and the empty
  // text are refused.
  for (const char* text : {"", "yes", "tRUE", "2", " true"}) {
    EXPECT_FALSE(ParseBool(text, value)) << text;
  }
}

TEST(CommandTest, LocalFlagShadowsGlobalOne) {
  Tree tree;
  EXPECT_EQ(execute(tree, {"login", "--server", "L", "--token", "T"}).code, 0);
  EXPECT_EQ(tree.loginServer, "L");
  EXPECT_EQ(tree.server, "");
  EXPECT_EQ(tree.token, "T");  // other global flags still reach login

  // Flags are parsed only once the command is known, against that command's own set of flags. The
  // position on the line therefore makes no difference to which --server is meant.
  Tree before;  // given before the command word, it still goes to login's flag
  EXPECT_EQ(execute(before, {"--server", "G", "login"}).code, 0);
  EXPECT_EQ(before.loginServer, "G");
  EXPECT_EQ(before.server, "");
}

// Find only picks the command and takes its words out of the line; parsing flags, checking the
// argument rule and running are later steps.
TEST(CommandTest, FindStopsShortOfRunning) {
  Tree tree;
  // Find has to know that -o takes a value. Otherwise "json" would be looked up as a command word
  // and the search would end before "router".
  const FindResult found = tree.root.Find({"-o", "json", "router", "show", "r1"});
  ASSERT_NE(found.command, nullptr);
  EXPECT_TRUE(found.status.ok());
  EXPECT_EQ(found.command->CommandPath(), "orvane router show");
  // The flags stay in the remaining words, in their original order, ready for parsing.
  EXPECT_EQ(found.args, (Args{"-o", "json", "r1"}));
  EXPECT_EQ(tree.ran, "");
  // Still the default, as "-o json" has been skipped over but not applied.
  EXPECT_EQ(tree.output, "table");
}

// ---- unknown commands ----------------------------------------------------

TEST(CommandTest, UnknownCommandWithSuggestions) {
  // The word is given as it appears in the message, quotes and escapes included: say "hi" is shown
  // with a backslash before each inner quote.
  struct Case {
    Args args;
    std::string quotedWord;
    std::string suggestions;
  };
  // The block ends in a newline and the expected report adds "\nRun", so a blank line separates
  // the suggestions from the hint.
  const std::string router = "\n\nDid you mean this?\n\trouter\n";
  // A name is suggested when the typed word is its beginning or at most two edits away. "ob" is
  // one edit from "job" and two from "org", yet "org" comes first because it was added first.
  // "hel" is three edits from both and gets nothing. Letter case is ignored for suggestions, so
  // "ROUTER" finds "router" although it does not run it.
  const std::vector<Case> cases = {
      {{"routr"}, "\"routr\"", router},
      {{"ROUTER"}, "\"ROUTER\"", router},  // names match case-sensitively
      {{"Router", "list"}, "\"Router\"", router},
      {{"vers"}, "\"vers\"", "\n\nDid you mean this?\n\tversion\n"},  // prefix only
      {{"ob"}, "\"ob\"", "\n\nDid you mean this?\n\torg\n\tjob\n"},  // order added
      {{"routr", "--help"}, "\"routr\"", router},
      {{"secre"}, "\"secre\"", ""},  // hidden commands are not suggested
      {{"hel"}, "\"hel\"", ""},      // nor is help
      {{"guid"}, "\"guid\"", ""},    // nor a help topic
      {{"zzzzzz"}, "\"zzzzzz\"", ""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\"", ""},
      // An unknown flag is taken to have a value: "router" is consumed.
      {{"--bogus", "router", "list"}, "\"list\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree tree;
    const Outcome r = execute(tree, c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // An unknown command at the root gets a one-line hint and no usage page, even when --help is
    // on the line.
    EXPECT_EQ(r.err, "Error: unknown command " + c.quotedWord + " for \"orvane\"" + c.suggestions +
                         "\nRun 'orvane --help' for usage.\n");
    EXPECT_EQ(tree.ran, "");
  }
}

// ---- help ----------------------------------------------------------------

TEST(CommandTest, HelpPages) {
  // The page is held by reference, so it has to be a named string that outlives the cases. A
  // temporary written into a row would already be gone when the loop reads it.
  struct Case {
    Args args;
    const std::string& page;
  };
  const std::string deployHelp = "Deploy to a target\n\n" + kDeployUsage;
  const std::string helpHelp =
      "Help provides help for any command in the application.\n"
      "Simply type orvane help [path to command] for full details.\n"
      "\n"
      "Usage:\n"
      "  orvane help [command] [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for help\n"
      "\n" +
      kTreeGlobalFlags;
  // A topic has neither an action nor subcommands, so its page stops after the text and has no
  // usage section.
  const std::string guideHelp = "About routing guides\n\n";
  // Only the root reports an unknown word. Below it a group prints its own page, so "router
  // nosuch" succeeds, and "help router nosuch" shows the deepest command it could find. In "deploy
  // -nh a b" the h inside the cluster asks for help, and the two arguments, one more than allowed,
  // no longer matter.
  const std::vector<Case> cases = {
      {{}, kTreeRootHelp},
      {{"--help"}, kTreeRootHelp},
      {{"-o", "json"}, kTreeRootHelp},
      {{"help"}, kTreeRootHelp},
      {{"router"}, kRouterHelp},
      {{"router", "nosuch", "-o", "json"}, kRouterHelp},  // leftover words below the root
      {{"router", "--help"}, kRouterHelp},
      {{"help", "router"}, kRouterHelp},
      {{"help", "router", "nosuch"}, kRouterHelp},
      {{"router", "list", "--help"}, kRouterListHelp},
      {{"-h", "router", "list"}, kRouterListHelp},
      {{"--help", "router"}, kRouterHelp},
      {{"help", "router", "list"}, kRouterListHelp},
      {{"help", "-o", "json", "router", "list", "extra"}, kRouterListHelp},
      // Help wins over the argument rule.
      {{"deploy", "--help"}, deployHelp},
      {{"deploy", "-nh", "a", "b"}, deployHelp},
      {{"login", "--help"}, kLoginHelp},
      {{"help", "--help"}, helpHelp},
      {{"guide"}, guideHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree tree;
    const Outcome r = execute(tree, c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.page);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree.ran, "");
  }
}

// The help command and the --help flag are not part of Tree but appear on its pages. Running the
// same tree twice must not list them a second time.
TEST(CommandTest, RepeatedExecuteAddsHelpOnce) {
  Tree tree;
  EXPECT_EQ(execute(tree, {}).out, kTreeRootHelp);
  EXPECT_EQ(execute(tree, {}).out, kTreeRootHelp);
}

// An unknown topic goes to the error stream with the root's usage, yet the exit status is 0.
TEST(CommandTest, UnknownHelpTopic) {
  // The words are listed in brackets, separated by a space and quoted with backquotes. A word that
  // contains a backquote itself is put in double quotes.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"help", "nosuch"}, "[`nosuch`]"},
      {{"help", "nosuch", "other"}, "[`nosuch` `other`]"},
      {{"help", "a`b"}, "[\"a`b\"]"},
  };
  for (const auto& [args, topics] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Tree tree;
    const Outcome r = execute(tree, args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unknown help topic " + topics + "\n" + kTreeRootUsage);
  }
}

// ---- errors --------------------------------------------------------------

TEST(CommandTest, ParseErrors) {
  // The usage line shows which command the error was pinned on: the deepest one found before
  // parsing failed.
  struct Case {
    Args args;
    std::string message;
    std::string useLine;  // first line of the usage that follows
  };
  const std::string root = "  orvane [command]";
  const std::string deploy = "  orvane deploy <target> [flags]";
  // A shorthand error quotes what was left of the cluster. In "-nz" the n has been used up, so the
  // message says "in -z", while "-zn" fails on its first letter and is quoted whole. Letters are
  // handled byte by byte: the first byte of "\xc3\xa9" is shown as the character U+00C3, which is
  // "\xc3\x83" in UTF-8, while the quoted cluster keeps its raw bytes.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown flag: --bogus", root},
      {{"--version"}, "unknown flag: --version", root},
      {{"--output"}, "flag needs an argument: --output", root},
      {{"deploy", "x", "-z"}, "unknown shorthand flag: 'z' in -z", deploy},
      {{"deploy", "x", "-zn"}, "unknown shorthand flag: 'z' in -zn", deploy},
      {{"deploy", "x", "-nz"}, "unknown shorthand flag: 'z' in -z", deploy},
      {{"deploy", "x", "-=x"}, "unknown shorthand flag: '=' in -=x", deploy},
      {{"deploy", "x", "-\x01"}, "unknown shorthand flag: '\\x01' in -\x01", deploy},
      {{"deploy", "x", "-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9", deploy},
      {{"deploy", "x", "--output"}, "flag needs an argument: --output", deploy},
      {{"deploy", "x", "-o"}, "flag needs an argument: 'o' in -o", deploy},
      {{"deploy", "x", "-no"}, "flag needs an argument: 'o' in -o", deploy},
      {{"deploy", "x", "--dry-run=maybe"},
       "invalid argument \"maybe\" for \"-n, --dry-run\" flag: "
       "strconv.ParseBool: parsing \"maybe\": invalid syntax",
       deploy},
      {{"login", "--save="},
       "invalid argument \"\" for \"--save\" flag: strconv.ParseBool: parsing \"\": invalid syntax",
       "  orvane login [flags]"},
      {{"deploy", "x", "---x"}, "bad flag syntax: ---x", deploy},
      {{"deploy", "x", "--=x"}, "bad flag syntax: --=x", deploy},
      // The parse error comes before help.
      {{"deploy", "--help", "--bogus"}, "unknown flag: --bogus", deploy},
      {{"deploy"}, "accepts 1 arg(s), received 0", deploy},
      {{"deploy", "a", "b"}, "accepts 1 arg(s), received 2", deploy},
      {{"router", "show"}, "accepts 1 arg(s), received 0", "  orvane router show <name> [flags]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree tree;
    const Outcome r = execute(tree, c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    const std::string head = "Error: " + c.message + "\nUsage:\n" + c.useLine + "\n";
    // Only the start is compared; ErrorReportLayout covers a whole page. With a report shorter
    // than head, substr returns what there is and the comparison fails.
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    // The usage ends in a newline and the report adds another one.
    EXPECT_TRUE(r.err.ends_with("\n\n"));
    EXPECT_EQ(tree.ran, "");
  }
}

TEST(CommandTest, ErrorReportLayout) {
  Tree tree;
  const Outcome wrongCount = execute(tree, {"deploy"});
  EXPECT_EQ(wrongCount.err, "Error: accepts 1 arg(s), received 0\n" + kDeployUsage + "\n");

  Tree failing;
  // Wrapping puts the context and ": " in front of the text; the second line of the text is
  // printed as it is, without indentation. As a plain error it is followed by the usage.
  failing.result = Error::wrap("fetching jobs", Error("first line\nsecond line"));
  const Outcome r = execute(failing, {"job", "-o", "json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(failing.ran, "orvane job");
  EXPECT_EQ(r.out, "ran job\n");  // what the action wrote before failing
  EXPECT_EQ(r.err, "Error: fetching jobs: first line\nsecond line\n" + kJobUsage + "\n");
}

// An outcome of the work is reported without the usage; an interrupt with
// its text alone and the status a shell gives after Ctrl-C.
TEST(CommandTest, OutcomesAreReportedWithoutUsage) {
  struct Case {
    Error error;
    int code;
    std::string err;
  };
  // An outcome stays one after being wrapped, so "deploying: ..." is also reported without the
  // usage. An interrupt has no prefix at all, and a fatal error has a lower-case "error: " in
  // place of "Error: ".
  const Case cases[] = {
      {OutcomeError("job j-1 failed"), 1, "Error: job j-1 failed\n"},
      {Error::wrap("deploying", OutcomeError("job j-1 failed")), 1, "Error: deploying: job j-1 failed\n"},
      {InterruptedError("Stopped.\nResume with: x"), kInterruptedStatus, "Stopped.\nResume with: x\n"},
      {FatalError(Error::wrap("loading config", Error("bad file"))), 1, "error: loading config: bad file\n"},
  };
  for (const Case& c : cases) {
    Tree tree;
    tree.result = c.error;
    const Outcome r = execute(tree, {"job"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "ran job\n");
    EXPECT_EQ(r.err, c.err);
  }
}

// Both streams of a run as one text, the way they meet on a terminal:
// what goes to the output stream arrives when it is flushed, what goes to
// the error stream at once.
class JoinedStreams {
 public:
  std::ostream out{&outBuffer_};
  std::ostream err{&errBuffer_};
  const std::string& text() const { return text_; }

 private:
  class Buffered final : public std::stringbuf {
   public:
    explicit Buffered(std::string& joined) : joined_(joined) {}

   protected:
    // Called when the stream is flushed. The gathered text is moved to the joined one and the
    // buffer emptied, so that the next flush does not append it again. Text that is not flushed
    // stays out of the joined text.
    int sync() override {
      joined_ += str();
      str("");
      return 0;
    }

   private:
    std::string& joined_;
  };
  class Direct final : public std::streambuf {
   public:
    explicit Direct(std::string& joined) : joined_(joined) {}

   protected:
    // Takes whole character sequences. No put area is set up, so nothing is held back and single
    // characters go through overflow.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
      joined_.append(data, static_cast<size_t>(size));
      return size;
    }
    // An eof argument carries no character and is not appended. not_eof turns the result into
    // something other than eof, since eof would signal a failed write.
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) joined_ += traits_type::to_char_type(c);
      return traits_type::not_eof(c);
    }

   private:
    std::string& joined_;
  };

  // Declared before the buffers, which keep a reference to it.
  std::string text_;
  Buffered outBuffer_{text_};
  Direct errBuffer_{text_};
};

// An action that cannot start reports "error: " and its text, after what
// it wrote before, and without the usage.
TEST(CommandTest, FatalErrorsComeAfterEarlierOutput) {
  Tree tree;
  tree.result = FatalError(Error("no server configured (42), run 'orvane login'"));
  JoinedStreams streams;
  // The action does not flush its line, so it can come first in the joined text only if the output
  // stream is flushed before the error is written.
  EXPECT_EQ(Execute(tree.root, {"job"}, streams.out, streams.err), 1);
  EXPECT_EQ(streams.text(), "ran job\nerror: no server configured (42), run 'orvane login'\n");
}

// ---- durations -----------------------------------------------------------

TEST(CommandTest, DurationsParseAndPrintInTheirUsualForm) {
  using std::chrono::nanoseconds;
  struct Case {
    std::string text;
    int64_t ns;
    std::string shown;  // FormatDuration of the value
  };
  constexpr int64_t s = 1'000'000'000;
  // Printing normalises: once there are minutes, the seconds are shown too, so 600 s gives
  // "10m0s", and below one second a smaller unit is chosen, so ".5s" gives "500ms". Three
  // spellings of the microsecond are read, "us" and those with U+00B5 or U+03BC, and one is
  // printed, with U+00B5. The last row is the largest value an int64_t holds.
  const Case good[] = {
      {"0", 0, "0s"},
      {"+0", 0, "0s"},
      {"0s", 0, "0s"},
      {"2s", 2 * s, "2s"},
      {"90s", 90 * s, "1m30s"},
      {"10m", 600 * s, "10m0s"},
      {"1h30m", 5400 * s, "1h30m0s"},
      {"1.5h", 5400 * s, "1h30m0s"},
      {"-1.5h", -5400 * s, "-1h30m0s"},
      {".5s", s / 2, "500ms"},
      {"1.s", s, "1s"},
      {"2h45m3.25s", (2 * 3600 + 45 * 60 + 3) * s + s / 4, "2h45m3.25s"},
      {"300ms", 300'000'000, "300ms"},
      {"1.5ms", 1'500'000, "1.5ms"},
      {"1us", 1'000, "1\u00b5s"},
      {"1\u00b5s", 1'000, "1\u00b5s"},
      {"1\u03bcs", 1'000, "1\u00b5s"},
      {"800ns", 800, "800ns"},
      {"1h1m1s1ms1us1ns", 3661 * s + 1'001'001, "1h1m1.001001001s"},
      {"9223372036854775807ns", INT64_MAX, "2562047h47m16.854775807s"},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseDuration(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->count(), c.ns);
    EXPECT_EQ(FormatDuration(*parsed), c.shown);
  }
  // A unit runs up to the next digit or dot, so "10 s" has the unit " s". The last two rows
  // overflow: one is a single nanosecond above INT64_MAX, the other is 3,000,000 * 3600 * 10^9 =
  // 1.08 * 10^19 ns against a limit of about 9.22 * 10^18.
  const std::pair<std::string, std::string> bad[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"10", "time: missing unit in duration \"10\""},
      {"1h30", "time: missing unit in duration \"1h30\""},
      {"10x", "time: unknown unit \"x\" in duration \"10x\""},
      {"10 s", "time: unknown unit \" s\" in duration \"10 s\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
  };
  for (const auto& [text, message] : bad) {
    auto parsed = ParseDuration(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().text(), message);
  }
}

TEST(CommandTest, DurationFlags) {
  FlagSet set;
  std::chrono::nanoseconds timeout{}, pause{};
  // The default is written to the variable during registration, before parsing, as the first check
  // below shows.
  set.Duration(&timeout, "timeout", 0, std::chrono::minutes(10), "give up after this long");
  set.Duration(&pause, "pause", 'p', std::chrono::nanoseconds(0), "wait first");
  EXPECT_EQ(timeout, std::chrono::minutes(10));
  // Sorted by name although --timeout was registered first. A zero duration is not printed as a
  // default.
  EXPECT_EQ(FlagUsages(set.List()),
            "  -p, --pause duration     wait first\n"
            "      --timeout duration   give up after this long (default 10m0s)\n");

  // Parsing works on a scope, so flags can be tested without a command. The results still go to
  // the variables bound above.
  const FlagScope scope({&set});
  ASSERT_TRUE(ParseFlags(scope, {"--timeout", "90s", "-p=1.5s"}).ok());
  EXPECT_EQ(timeout, std::chrono::seconds(90));
  EXPECT_EQ(pause, std::chrono::milliseconds(1500));
  // The value is shown in printed form, not as typed: "90s" has become "1m30s".
  EXPECT_EQ(scope.Lookup("timeout")->ValueText(), "1m30s");
  // The message names the flag with its shorthand if it has one, hence "--timeout" here and "-p,
  // --pause" below, however it was typed.
  auto bad = ParseFlags(scope, {"--timeout=soon"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(),
            "invalid argument \"soon\" for \"--timeout\" flag: time: invalid duration \"soon\"");
  bad = ParseFlags(scope, {"-p", "5"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid argument \"5\" for \"-p, --pause\" flag: time: missing unit in duration \"5\"");
}

// ---- flag help lines -----------------------------------------------------

TEST(CommandTest, FlagUsageLines) {
  FlagSet set;
  std::string alpha;
  std::string beta;
  bool color = false;
  // The second line of a description is indented to start under the first one.
  set.String(&alpha, "alpha", 0, "", "first line\nsecond line");
  // Registration returns the flag, so further properties can be set in place. A hidden flag has no
  // line in the help.
  set.String(&beta, "beta", 0, "", "not shown").hidden = true;
  set.Bool(&color, "color", 'c', true, "use colours");
  EXPECT_TRUE(color);  // the default is stored at once
  EXPECT_EQ(FlagUsages(set.List()),
            "      --alpha string   first line\n"
            "                       second line\n"
            "  -c, --color          use colours (default true)\n");
  EXPECT_EQ(FlagUsages({}), "");
}

}  // namespace
}  // namespace orvane::command
