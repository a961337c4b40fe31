// Runs the built `orvane` (or any program) the way a user would: fresh
// process, clean environment, pipes or a pseudo-terminal, bounded in time.
#pragma once

#include <chrono>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace orvane::testing {

// PATH of every run unless the test sets its own.
inline constexpr const char* kDefaultPath = "/usr/bin:/bin";

struct RunOptions {
  std::vector<std::string> args{};  // without the program name
  // Added to a minimal environment of PATH=kDefaultPath, HOME and
  // LANG=C.UTF-8; nothing is taken from the test's own environment.
  std::map<std::string, std::string> env{};
  std::vector<std::string> unsetEnv{};  // names removed at the end (e.g. "HOME")
  std::string home{};                   // empty: a fresh temp dir owned by the result
  std::string cwd{};                    // working directory; empty: the test's own
  std::string stdinText{};              // written to stdin, then closed; ignored with a pty
  // Standard input is a pseudo-terminal that is also the controlling terminal
  // (so /dev/tty works). Standard output joins it with ptyStdout, standard
  // error with ptyStderr; otherwise they are pipes. The terminal turns each
  // "\n" written into "\r\n".
  bool pty = false;
  bool ptyStdout = false;
  bool ptyStderr = false;
  // With a pty: the program runs as the foreground job of a small
  // job-control shell, so that a stop signal (Ctrl-Z typed as "\x1a")
  // really stops it. The shell notes the terminal's echo while the program
  // is stopped and resumes it at once (SIGCONT), as "fg" would.
  bool jobControl = false;
  // With a pty: wait until the first text appears in what the program wrote
  // (standard output or terminal) after the previous step's match, wait until
  // the program blocks reading, then type the second text. "\x03" types an
  // interrupt (SIGINT through the line discipline), "\x04" end of input.
  std::vector<std::pair<std::string, std::string>> dialogue{};
  // Without privileges: when the test runs as root, the program runs as the
  // user "nobody" (whose permission bits then apply; hand it the files it
  // needs with HandToUnprivilegedUser), otherwise as the test's own user.
  bool unprivileged = false;
  std::chrono::milliseconds timeout{20000};  // then SIGKILL to the process group
  std::string binary{};                      // empty: kOrvaneBinary
};

// Standard input and standard error on a terminal, standard output a pipe
// (as for a person at a terminal who pipes the result on), with `dialogue`
// typed as the program asks.
inline RunOptions OnTerminal(std::vector<std::pair<std::string, std::string>> dialogue = {}) {
  RunOptions options;
  options.pty = true;
  options.ptyStderr = true;
  options.dialogue = std::move(dialogue);
  return options;
}

struct RunResult {
  int status = -1;     // exit status, or -1 when ended by a signal
  int termSignal = 0;  // the signal that ended it, 0 for a normal exit
  bool timedOut = false;
  std::string out, err;
  std::string tty;  // everything read from the terminal (echo, /dev/tty writes, pty stdout)
  bool ttyEchoAtExit = false;  // ECHO flag of the terminal after the program ended
  // With jobControl: "stopped, echo on\n" or "stopped, echo off\n", then
  // "continued\n", for each stop. Dialogue cues are also looked for here.
  std::string jobEvents;
  size_t dialogueStepsDone = 0;
  std::string home;
  std::chrono::milliseconds elapsed{0};
  std::shared_ptr<TempDir> homeDir;  // keeps a generated home alive

  bool ok() const { return status == 0 && !timedOut; }
};

RunResult Run(const RunOptions& opts);

// Status, time-out and the captured streams, for failure messages:
// EXPECT_EQ(r.status, 0) << r;
std::ostream& operator<<(std::ostream& os, const RunResult& r);

// Runs kOrvaneBinary with these arguments.
RunResult Orvane(std::vector<std::string> args);
RunResult Orvane(std::vector<std::string> args, const std::string& home);
// opts.args is replaced by `args`.
RunResult Orvane(std::vector<std::string> args, RunOptions opts);

// Makes `path` and everything under it belong to the user that an
// unprivileged run runs as (nothing to do when the test is not root).
void HandToUnprivilegedUser(const std::string& path);

// "dir:" + kDefaultPath, for a PATH with fake commands in front.
std::string PathWith(const std::string& dir);

// `text` as a terminal transcript shows it: every line feed after a
// carriage return.
std::string OnTerminal(std::string_view text);

}  // namespace orvane::testing
