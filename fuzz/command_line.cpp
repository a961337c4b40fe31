// The command-line parser against the real command tree: the input is the
// argument list, split at NUL bytes and line ends. Help, the completion
// scripts, the completion requests and `version` run as they are; every
// other action is replaced by one that only reports its arguments, so that
// nothing prompts, starts a process, writes the configuration or ends the
// process. Live completion lookups may only reach a closed port on
// 127.0.0.1: the stored server is that address, any other --server turns
// the lookup off, and every other host would go to a proxy on that port.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/internal/cmd/root.h"
#include "cli/internal/command/completion.h"
#include "cli/internal/config/config.h"
#include "fuzz/support.h"

namespace {

using namespace orvane;
using command::Command;

constexpr const char* kClosedServer = "http://127.0.0.1:1";

// The run context of the fuzzing process and its command tree, made on
// first use, once the environment is set up.
struct Tree {
  cmd::RunContext run = cmd::ProcessContext("0.0.0-fuzz", std::string(kClosedServer) + "/VERSION");
  std::unique_ptr<Command> root = cmd::NewRootCmd(run);
};

Command& rootCmd() {
  static Tree tree;
  return *tree.root;
}

void forEachCommand(Command& cmd, const std::function<void(Command&)>& visit) {
  visit(cmd);
  for (const auto& child : cmd.Commands()) forEachCommand(*child, visit);
}

bool runsForReal(const Command& cmd) {
  const std::string path = cmd.CommandPath();
  for (const std::string_view kept : {"orvane help", "orvane completion", "orvane version"}) {
    if (path == kept || path.starts_with(std::string(kept) + " ")) return true;
  }
  return cmd.Name() == command::kCompleteRequest || cmd.Name() == command::kCompleteRequestNoDesc;
}

base::Status reportOnly(Command& cmd, const command::Args& args) {
  cmd.Out() << "ran " << cmd.CommandPath();
  for (const auto& arg : args) cmd.Out() << ' ' << base::Quote(arg);
  cmd.Out() << '\n';
  return base::Ok();
}

// A completion hook that offers nothing unless the lookup would go to the
// closed local port.
command::CompleteFunc onlyLocal(command::CompleteFunc complete) {
  return [complete](Command& cmd, const command::Args& args, const std::string& toComplete) {
    const std::string server = cmd.Root().PersistentFlags().Lookup("server")->ValueText();
    if (!server.empty() && server != kClosedServer) return command::Completion{};
    return complete(cmd, args, toComplete);
  };
}

std::vector<command::Flag*> flagsOf(Command& cmd) {
  auto flags = cmd.Flags().List();
  for (auto* flag : cmd.PersistentFlags().List()) flags.push_back(flag);
  return flags;
}

// Every flag back at its default, as in a fresh process.
void resetFlags() {
  forEachCommand(rootCmd(), [](Command& cmd) {
    for (auto* flag : flagsOf(cmd)) {
      flag->changed = false;
      if (flag->text != nullptr) *flag->text = flag->defaultValue;
      if (flag->boolean != nullptr) *flag->boolean = flag->defaultValue == "true";
    }
  });
}

std::string g_home;
// The replaced actions own the storage of their commands' flags, so they
// are kept.
std::vector<command::RunFunc> g_replacedActions;

void removeHome() {
  std::error_code ignored;
  std::filesystem::remove_all(g_home, ignored);
}

void setUpProcess() {
  char dir[] = "/tmp/orvane-fuzz-home-XXXXXX";
  if (::mkdtemp(dir) == nullptr) fuzz::Fail("cannot make a home directory");
  g_home = dir;
  std::atexit(removeHome);
  ::setenv("HOME", dir, 1);
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    ::setenv(name, kClosedServer, 1);
  }
  for (const char* name : {"NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  if (auto st = config::Save({kClosedServer, "fuzz-token", "acme"}); !st) fuzz::Fail("saving config", st.error().text());

  // Nothing to read on standard input, and standard output (where some
  // commands write directly) goes nowhere.
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);

  // A first run adds the help command and the help flags.
  std::ostringstream out, err;
  command::Execute(rootCmd(), {"--help"}, out, err);
  forEachCommand(rootCmd(), [](Command& cmd) {
    if (!runsForReal(cmd) && cmd.Run) {
      g_replacedActions.push_back(std::move(cmd.Run));
      cmd.Run = reportOnly;
    }
    if (cmd.CompleteArgs) cmd.CompleteArgs = onlyLocal(cmd.CompleteArgs);
    for (auto* flag : flagsOf(cmd)) {
      if (flag->complete) flag->complete = onlyLocal(flag->complete);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUpProcess(), true);
  (void)ready;
  resetFlags();
  const auto args = fuzz::Split(fuzz::AsText(data, size), [](char c) { return c == '\0' || c == '\n'; });
  std::ostringstream out, err;
  const int status = command::Execute(rootCmd(), args, out, err);
  if (status != 0 && status != 1) fuzz::Fail("exit status out of range");
  return 0;
}
