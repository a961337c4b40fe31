#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/internal/base/files.h"
#include "cli/internal/terminal/input.h"

namespace orvane::terminal {

namespace {

// While the password is typed, the terminal's echo is off. Its settings are
// put back when the question ends, when a signal (Ctrl-C) ends the program
// during the question, and when the program is stopped (Ctrl-Z, or a
// background read or write) during it; once it continues, in the
// foreground and still asking, echo goes off again. The handlers restore
// the settings and let the signal take its default course. The settings
// live in variables of this file because a signal handler can reach
// nothing else.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
termios savedTerminal{};
termios hiddenTerminal{};
// Set when a stop signal restored the terminal, cleared once echo is off
// again. A stop that never happens (the kernel drops it for a process
// group without a parent in the session) leaves it set for the read loop.
volatile sig_atomic_t echoRestoredByStop = 0;
// Set with echoRestoredByStop and cleared by the read loop once it has
// asked the question again, after echo went off again.
volatile sig_atomic_t stoppedSinceAsked = 0;

void restoreTerminalAndDie(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // delivered with its default action once the handler returns
}

void restoreTerminalAndStop(int signal) {
  const int savedErrno = errno;
  // The stop signals are held during this handler, so that the terminal
  // may be set also from the background.
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  echoRestoredByStop = 1;
  stoppedSinceAsked = 1;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // stops the process once the handler returns
  errno = savedErrno;
}

void installStopHandlers() {
  struct sigaction stop {};
  stop.sa_handler = restoreTerminalAndStop;
  sigemptyset(&stop.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&stop.sa_mask, signal);
  for (const int signal : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &stop, nullptr);
  }
}

// Echo off again, unless the program now runs in the background, where
// the terminal is not its to set; a read from there stops it again.
void hideEchoIfInForeground() {
  if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &hiddenTerminal) == 0) echoRestoredByStop = 0;
}

void hideEchoOnContinue(int) {
  const int savedErrno = errno;
  installStopHandlers();
  hideEchoIfInForeground();
  errno = savedErrno;
}

class EchoOff {
 public:
  explicit EchoOff(const termios& current) {
    savedTerminal = current;
    hiddenTerminal = current;
    hiddenTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hiddenTerminal.c_lflag |= ICANON | ISIG;
    hiddenTerminal.c_iflag |= ICRNL;
    echoRestoredByStop = 0;
    stoppedSinceAsked = 0;
    for (const int signal : kEndingSignals) save(signal, restoreTerminalAndDie);
    for (const int signal : kStopSignals) save(signal, nullptr);
    save(SIGCONT, nullptr);
    installStopHandlers();
    install(SIGCONT, hideEchoOnContinue);
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &hiddenTerminal) == 0;
    if (!active_) error_ = errno;
  }
  ~EchoOff() {
    // With the stop and continue signals held, no handler can switch echo
    // off again after it was put back.
    sigset_t held, before;
    sigemptyset(&held);
    for (const int signal : kStopSignals) sigaddset(&held, signal);
    sigaddset(&held, SIGCONT);
    ::sigprocmask(SIG_BLOCK, &held, &before);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    for (const Saved& saved : saved_) ::sigaction(saved.signal, &saved.before, nullptr);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool active() const { return active_; }
  int error() const { return error_; }

  // After an interrupted read: echo off again if a stop signal put it back
  // and no continuation did so (see echoRestoredByStop).
  void recover() {
    if (!echoRestoredByStop) return;
    installStopHandlers();
    hideEchoIfInForeground();
  }

  // Whether the question must be asked again: it was stopped since it was
  // last asked, and echo is off again (the program is back in the
  // foreground).
  bool askAgain() {
    if (!stoppedSinceAsked || echoRestoredByStop) return false;
    stoppedSinceAsked = 0;
    return true;
  }

 private:
  struct Saved {
    int signal;
    struct sigaction before;
  };

  // Keeps the current handling of `signal` for the destructor, and puts
  // `handler` in its place unless the program was told to ignore it.
  void save(int signal, void (*handler)(int)) {
    Saved saved{signal, {}};
    if (::sigaction(signal, nullptr, &saved.before) != 0) return;
    saved_.push_back(saved);
    if (handler != nullptr && saved.before.sa_handler != SIG_IGN) install(signal, handler);
  }

  static void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }

  std::vector<Saved> saved_;
  bool active_ = false;
  int error_ = 0;
};

}  // namespace

base::Result<std::string> ReadHiddenLine(const std::function<void()>& askAgain) {
  termios current{};
  if (::tcgetattr(STDIN_FILENO, &current) != 0) return base::SystemReason(errno);
  EchoOff echoOff(current);
  if (!echoOff.active()) return base::SystemReason(echoOff.error());
  std::string password;
  for (;;) {
    echoOff.recover();
    if (echoOff.askAgain()) askAgain();
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::SystemReason(errno);
    if (n == 0) {
      if (password.empty()) return base::Error("end of input");
      return password;
    }
    if (c == '\n') return password;
    password += c;
  }
}

}  // namespace orvane::terminal
