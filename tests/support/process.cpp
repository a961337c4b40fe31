/*
 * Runs a program as a child process and collects its output, exit status and terminal traffic in a
 * RunResult. Run blocks SIGPIPE, settles the home directory, has launch build the pipes or pty and
 * start the child, then hands that child to a Supervisor. The Supervisor's loop polls, drains
 * output, feeds stdin, plays the dialogue, reaps the child and enforces the timeout. With job
 * control a small shell process stands between the test and the program and reports stops through
 * a pipe of its own.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>
#include <tuple>
#include <utility>

#include "support/binaries.h"
#include "support/fatal.h"

namespace orvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long output is still collected after the program ended, for
// descendants that keep its pipes open.
constexpr milliseconds kExitGrace{1000};
// How long a dialogue answer waits for the program to block reading.
constexpr milliseconds kReaderWait{2000};

std::string defaultBinary() { return kOrvaneBinary; }

// Owns one descriptor and closes it once; -1 means empty. The declared move operations remove the
// copies, so two objects cannot close the same number.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// Close-on-exec keeps a child started meanwhile by another thread from inheriting the ends and
// holding the pipe open. The copies that dup2 puts on 0 to 2 lose the flag.
Pipe makePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) DieWithErrno("pipe2");
  return {Fd(ends[0]), Fd(ends[1])};
}

// O_NONBLOCK belongs to the open file description, so launch sets it on the parent's ends only;
// the child's ends keep blocking.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

struct Pty {
  Fd master, slave;
};

Pty makePty() {
  int master = -1, slave = -1;
  // A fixed size of 24 by 80 keeps output that depends on the width the same wherever the tests
  // run.
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) DieWithErrno("openpty");
  setCloseOnExec(master);
  setCloseOnExec(slave);
  return {Fd(master), Fd(slave)};
}

// Keeps SIGPIPE from killing the test when the child closes its stdin
// early: blocked in this thread for the run, a pending one is swallowed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeGuard() {
    // A zero timeout makes sigtimedwait poll. Pending signals must be gone before the old mask
    // returns, since unblocking would deliver them at once.
    timespec zero{};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{}, previous_{};
};

// Everything the child needs, prepared before fork: after fork only
// async-signal-safe calls are allowed (the test process has threads).
struct ChildSpec {
  // argv and envp point into these strings, so they must not change once pointersTo has run.
  // Moving a ChildSpec keeps the pointers good, but a copy would still point into the original.
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
  std::string cwd;
  // Borrowed numbers: the Pipe and Pty objects in launch own them and stay open until the child
  // has been started.
  int in = -1, out = -1, err = -1;
  int controllingTty = -1;
  uid_t uid = 0;
  gid_t gid = 0;
  bool dropPrivileges = false;
  int jobReport = -1;  // with job control: where the shell reports (fd 3 in it)
};

// The user and group of unprivileged runs when the test runs as root.
std::pair<uid_t, gid_t> unprivilegedIds() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) DieWithErrno("getpwnam nobody");
  return {nobody->pw_uid, nobody->pw_gid};
}

// Starts from three fixed entries instead of the test's own environment, so the surroundings
// cannot change a result. opts.env overrides them, and unsetEnv comes last, so a name given in
// both ends up unset.
std::vector<std::string> environmentOf(const RunOptions& opts, const std::string& home) {
  std::map<std::string, std::string> env{
      {"PATH", kDefaultPath}, {"HOME", home}, {"LANG", "C.UTF-8"}};
  for (const auto& [name, value] : opts.env) env[name] = value;
  for (const auto& name : opts.unsetEnv) env.erase(name);
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// The list ends with a null pointer, as execve demands. Growing `texts` afterwards could leave the
// pointers dangling.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ChildSpec describeChild(const RunOptions& opts, const std::string& home) {
  ChildSpec plan;
  plan.argStore.push_back(opts.binary.empty() ? defaultBinary() : opts.binary);
  plan.argStore.insert(plan.argStore.end(), opts.args.begin(), opts.args.end());
  plan.envStore = environmentOf(opts, home);
  plan.argv = pointersTo(plan.argStore);
  plan.envp = pointersTo(plan.envStore);
  plan.cwd = opts.cwd;
  // Only root can switch users; any other user keeps its own ids, and the run stays open to
  // spawnPlainChild.
  if (opts.unprivileged && geteuid() == 0) {
    plan.dropPrivileges = true;
    std::tie(plan.uid, plan.gid) = unprivilegedIds();
  }
  return plan;
}

// Writes a text and a number to `fd` with async-signal-safe calls only.
void report(int fd, const char* text, long number = -1) {
  // Holds the 40 characters the loop lets through, the 19 digits a long can have and the line
  // break.
  char buffer[64];
  size_t n = 0;
  for (; text[n] != '\0' && n < 40; ++n) buffer[n] = text[n];
  if (number >= 0) {
    // Digits come out lowest first and are copied back in reverse: 407 is stored as 7, 0, 4. The
    // do loop gives 0 its one digit.
    char digits[20];
    size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number > 0);
    while (count > 0) buffer[n++] = digits[--count];
    buffer[n++] = '\n';
  }
  ssize_t ignored = write(fd, buffer, n);
  (void)ignored;
}

[[noreturn]] void execProgram(const ChildSpec& plan);

// The job-control shell (fd 3 is its report pipe): starts the program in a
// process group of its own, in the foreground of the terminal, and resumes
// it whenever it stops. Ends as the program ended.
[[noreturn]] void superviseJob(const ChildSpec& plan) {
  const pid_t job = fork();
  if (job == 0) {
    // Parent and child both call setpgid, so the group exists whichever of them runs first.
    setpgid(0, 0);
    // tcsetpgrp from a background group raises SIGTTOU, which by default stops the caller; with
    // the signal blocked the call goes through. The mask is emptied again because the program
    // would inherit it.
    sigset_t ttou, none;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigemptyset(&none);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);  // taking the terminal from the background
    tcsetpgrp(0, getpid());
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execProgram(plan);
  }
  if (job < 0) _exit(127);
  setpgid(job, job);
  // Must be the first line sent: readJobReport takes the program's pid from it and passes on only
  // what follows.
  report(3, "job ", job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      _exit(127);
    }
    if (WIFSTOPPED(status)) {
      // The echo mode is read before SIGCONT, while the program is still stopped and cannot change
      // it. A failed tcgetattr counts as echo off.
      termios modes{};
      const bool echo = tcgetattr(0, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
      report(3, echo ? "stopped, echo on\n" : "stopped, echo off\n");
      kill(-job, SIGCONT);
      report(3, "continued\n");
    } else if (WIFEXITED(status)) {
      _exit(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      // Dies of the same signal, so that the test's waitpid sees what the program met. The exit
      // code is the fallback if the signal does not end the shell, e.g. 128 + 15 = 143 for
      // SIGTERM.
      signal(WTERMSIG(status), SIG_DFL);
      kill(getpid(), WTERMSIG(status));
      _exit(128 + WTERMSIG(status));
    }
  }
}

[[noreturn]] void execChild(const ChildSpec& plan) {
  // The mask survives fork and exec, and SigpipeGuard has SIGPIPE blocked in the forking thread.
  // Ignored signals would stay ignored through exec as well, hence the loop below; for SIGKILL and
  // SIGSTOP signal() merely fails.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  setsid();  // own session and process group; no terminal unless given one
  // TIOCSCTTY works only for a session leader without a terminal, so it has to follow setsid.
  if (plan.controllingTty >= 0) ioctl(plan.controllingTty, TIOCSCTTY, 0);
  dup2(plan.in, 0);
  dup2(plan.out, 1);
  dup2(plan.err, 2);
  if (plan.jobReport >= 0) {
    dup2(plan.jobReport, 3);
    fcntl(3, F_SETFD, FD_CLOEXEC);  // for the shell only
    // The shell itself does not exec, so close-on-exec would leave its copies open, the pty master
    // among them. The report pipe is already on 3 by now.
    close_range(4, ~0U, 0);
    superviseJob(plan);
  }
  // Also shuts descriptors that the test process opened without close-on-exec.
  close_range(3, ~0U, 0);
  execProgram(plan);
}

[[noreturn]] void execProgram(const ChildSpec& plan) {
  // setgroups and setgid need root, so they come before setuid gives it away. The chain stops at
  // the first failure, and the program is then not started at all.
  const bool dropped = !plan.dropPrivileges ||
                       (setgroups(0, nullptr) == 0 && setgid(plan.gid) == 0 && setuid(plan.uid) == 0);
  // chdir runs with the program's own rights, so cwd must be reachable for the unprivileged user.
  // A relative binary path is looked up from there.
  if (dropped && (plan.cwd.empty() || chdir(plan.cwd.c_str()) == 0)) {
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  }
  // Reached when any step above failed. Descriptor 2 is already the run's stderr, so the text
  // shows up in the result next to status 127.
  static const char message[] = "test harness: cannot start the program\n";
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  _exit(127);
}

// Starts a plain child (no terminal, no job control, same user) the way
// posix_spawn does, without copying the test process: a fork would
// write-protect every page of this large, threaded process, and each page
// it writes afterwards would fault once. Returns -1 when that is not
// possible; the caller then forks, which also reports why it failed.
pid_t spawnPlainChild(const ChildSpec& plan) {
  // Taking a controlling terminal, the job-control shell and a change of user all need code of our
  // own between fork and exec.
  if (plan.controllingTty >= 0 || plan.jobReport >= 0 || plan.dropPrivileges) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // The default action is requested for all signals but the two whose action cannot be changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  // Each attribute counts only if its flag is set. File actions run in the order they were added,
  // so the closing from 3 upwards must follow the dup2 calls that still need the pipe ends.
  bool ready = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, plan.in, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, plan.out, 1) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, plan.err, 2) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
               (plan.cwd.empty() || posix_spawn_file_actions_addchdir_np(&actions, plan.cwd.c_str()) == 0);
  pid_t pid = -1;
  // posix_spawn returns an error number and leaves pid unspecified on failure, so pid is set back
  // to -1 for the caller.
  if (ready && posix_spawn(&pid, plan.argv[0], &actions, &attributes, plan.argv.data(), plan.envp.data()) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The parent's side of a started child.
struct Child {
  pid_t pid = -1;
  Fd pidfd;      // readable once the child ended (when the kernel has pidfd_open)
  Fd stdinPipe;  // without a pty
  Fd terminal;   // pty master
  Fd out, err;
  Fd jobReport;  // with job control
};

Child launch(const RunOptions& opts, const std::string& home) {
  ChildSpec plan = describeChild(opts, home);
  // With a pty `in` stays empty, and so does child.stdinPipe: input then goes through the
  // terminal.
  Pipe out = makePipe(), err = makePipe(), in;
  Pty pty;
  if (opts.pty) {
    pty = makePty();
    plan.in = plan.controllingTty = pty.slave.get();
    plan.out = opts.ptyStdout ? pty.slave.get() : out.write.get();
  } else {
    in = makePipe();
    plan.in = in.read.get();
    plan.out = out.write.get();
  }
  // && binds tighter than ?:, so stderr goes to the terminal only when both options are set, and
  // otherwise to its pipe.
  plan.err = opts.pty && opts.ptyStderr ? pty.slave.get() : err.write.get();
  Pipe jobReport;
  if (opts.pty && opts.jobControl) {
    jobReport = makePipe();
    plan.jobReport = jobReport.write.get();
  }

  Child child;
  child.pid = spawnPlainChild(plan);
  if (child.pid < 0) {
    child.pid = fork();
    if (child.pid < 0) DieWithErrno("fork");
    if (child.pid == 0) execChild(plan);
  }

  // Without kernel support the call gives -1 and the Fd is empty; pollTimeout then falls back to
  // short waits. The pid cannot have been reused, as the child is not reaped yet.
  child.pidfd = Fd(static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0)));
  // Only the parent's ends move into Child. The child's ends close with the locals on return; if
  // they stayed open here, the sources would not reach end of file.
  if (!(opts.pty && opts.ptyStdout)) child.out = std::move(out.read);
  if (!(opts.pty && opts.ptyStderr)) child.err = std::move(err.read);
  child.stdinPipe = std::move(in.write);
  child.terminal = std::move(pty.master);
  child.jobReport = std::move(jobReport.read);
  for (const Fd* fd : {&child.out, &child.err, &child.stdinPipe, &child.terminal, &child.jobReport}) {
    if (*fd) setNonBlocking(fd->get());
  }
  return child;
}

// A stream from the child; stays open (for tcgetattr on the pty master)
// after its end was seen.
struct Source {
  int fd;
  std::string* sink;
  bool ended = false;
};

// Reads until EAGAIN, so it depends on the non-blocking mode set in launch; a blocking descriptor
// would hold up the loop and the timeout with it.
void readAvailable(Source& source) {
  char buffer[65536];
  while (!source.ended) {
    ssize_t n = read(source.fd, buffer, sizeof buffer);
    if (n > 0) {
      source.sink->append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      source.ended = true;  // end of file, or EIO from a pty whose slave is gone
    }
  }
}

void recordExit(int waitStatus, RunResult& result) {
  if (WIFEXITED(waitStatus)) {
    result.status = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    result.status = -1;
    result.termSignal = WTERMSIG(waitStatus);
  }
}

// True once the child was collected and its end recorded. False, with the result untouched, while
// it still runs under WNOHANG (waitpid gives 0) or when waitpid fails.
bool reap(pid_t pid, int options, RunResult& result) {
  int waitStatus = 0;
  pid_t got;
  do {
    got = waitpid(pid, &waitStatus, options);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return false;
  recordExit(waitStatus, result);
  return true;
}

void killGroup(pid_t pid) {
  // A negative pid names the whole process group, so descendants that stayed in it end too.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);  // in case it had not yet made its own group
}

std::optional<std::string> readProcFile(pid_t pid, const char* name) {
  return ReadFile("/proc/" + std::to_string(pid) + "/" + name);
}

// Architectures such as arm64 lack the older calls, so those numbers are compiled in only where
// they exist.
bool isReadingSyscall(long number) {
  static const long reading[] = {
      SYS_read,       SYS_readv, SYS_pread64, SYS_ppoll, SYS_pselect6, SYS_epoll_pwait,
#ifdef SYS_poll
      SYS_poll,
#endif
#ifdef SYS_select
      SYS_select,
#endif
#ifdef SYS_epoll_wait
      SYS_epoll_wait,
#endif
  };
  return std::find(std::begin(reading), std::end(reading), number) != std::end(reading);
}

// True when the process sleeps in a read or a wait for input: typed text
// then arrives after any change of terminal modes the program made first.
bool blockedReading(pid_t pid) {
  auto stat = readProcFile(pid, "stat");
  if (!stat) return false;
  // The process name may itself contain a parenthesis, so the last one counts: in "42 (a) b) S 1"
  // it is at 8 and the state letter at 10.
  size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'S') {
    return false;
  }
  auto syscallLine = readProcFile(pid, "syscall");
  if (!syscallLine) return true;  // not allowed to look: sleeping has to do
  char* end = nullptr;
  // The line starts with the number of the system call. For a process that is running it starts
  // with a word, strtol consumes nothing and the answer is false.
  long number = std::strtol(syscallLine->c_str(), &end, 10);
  return end != syscallLine->c_str() && isReadingSyscall(number);
}

// A full buffer is waited for in steps of up to 100 ms. Any other error, such as a terminal that
// is gone, drops the rest of the text without a report.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd waitWritable{fd, POLLOUT, 0};
      poll(&waitWritable, 1, 100);
    } else {
      return;
    }
  }
}

// Plays the dialogue: finds each cue in the output after the previous cue,
// then types the answer once the program waits for input.
class Dialogue {
 public:
  explicit Dialogue(const std::vector<std::pair<std::string, std::string>>& steps)
      : steps_(steps) {}

  // True between seeing a cue and typing its answer. No descriptor tells when the program starts
  // to read, so pollTimeout shortens its waits for that time.
  bool waitingForReader() const { return answerDue_.has_value(); }
  size_t done() const { return next_; }

  void advance(const RunResult& seen, pid_t pid, int terminal) {
    // One step is in hand at a time: the moment its cue is seen starts the wait, and the next cue
    // is looked for only in a later call. After kReaderWait the answer is typed even if the
    // program never seemed to read.
    if (!answerDue_ && next_ < steps_.size() && cueAppeared(seen)) answerDue_ = Clock::now();
    if (answerDue_ && (blockedReading(pid) || Clock::now() - *answerDue_ > kReaderWait)) {
      writeAll(terminal, steps_[next_].second);
      answerDue_.reset();
      ++next_;
    }
  }

 private:
  bool cueAppeared(const RunResult& seen) {
    const std::string& cue = steps_[next_].first;
    // The search stops at the first stream holding the cue, and only that stream's position moves
    // on. An empty cue matches at once, so its answer needs no output.
    return found(seen.out, cue, outFrom_) || found(seen.tty, cue, ttyFrom_) ||
           found(seen.jobEvents, cue, eventsFrom_);
  }

  static bool found(const std::string& text, const std::string& cue, size_t& from) {
    size_t at = text.find(cue, from);
    if (at == std::string::npos) return false;
    // Continuing behind the match makes repeated cues count separately: with "Name: Name: " and
    // the cue "Name: " the position goes from 0 to 6, then to 12.
    from = at + cue.size();
    return true;
  }

  // A reference into the caller's RunOptions, which must outlive the dialogue.
  const std::vector<std::pair<std::string, std::string>>& steps_;
  size_t next_ = 0;
  size_t outFrom_ = 0, ttyFrom_ = 0, eventsFrom_ = 0;
  std::optional<Clock::time_point> answerDue_;
};

// A moment in the past gives 0, because a negative timeout would make poll wait forever. Long
// waits are cut: 90 s left gives 60000, and the next turn of the loop waits for the rest.
int millisUntil(Clock::time_point when) {
  auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

class Supervisor {
 public:
  Supervisor(Child& child, const RunOptions& opts, RunResult& result)
      : child_(child),
        result_(result),
        dialogue_(opts.dialogue),
        input_(opts.pty ? std::string_view() : std::string_view(opts.stdinText)),
        deadline_(Clock::now() + opts.timeout) {
    // The sinks are addresses inside the result and this object, so a Supervisor must stay where
    // it was built.
    if (child_.out) sources_.push_back({child_.out.get(), &result_.out});
    if (child_.err) sources_.push_back({child_.err.get(), &result_.err});
    if (child_.terminal) sources_.push_back({child_.terminal.get(), &result_.tty});
    if (child_.jobReport) sources_.push_back({child_.jobReport.get(), &jobReport_});
    // Closing the pipe at once lets a program without input read end of file instead of waiting.
    if (input_.empty()) child_.stdinPipe.reset();
  }

  void run() {
    while (!finished()) {
      waitForEvents();
      // Output is drained before superviseRunning, so the dialogue judges by the newest text.
      // After the exit the loop goes on only to collect what is left.
      for (auto& source : sources_) readAvailable(source);
      readJobReport();
      feedInput();
      if (!exitedAt_) superviseRunning();
    }
    result_.dialogueStepsDone = dialogue_.done();
  }

 private:
  // Ends as soon as all streams have ended; a descendant that keeps one open delays this by
  // kExitGrace at most.
  bool finished() const {
    if (!exitedAt_) return false;
    bool allEnded =
        std::all_of(sources_.begin(), sources_.end(), [](const Source& s) { return s.ended; });
    return allEnded || Clock::now() >= *exitedAt_ + kExitGrace;
  }

  void waitForEvents() {
    std::vector<pollfd> fds;
    // Ended streams and, after the exit, the pidfd are left out: poll would report them at once
    // each time and the loop would spin. The outcome of poll is not needed, as the later steps
    // cope with finding nothing.
    for (const auto& source : sources_) {
      if (!source.ended) fds.push_back({source.fd, POLLIN, 0});
    }
    if (child_.stdinPipe) fds.push_back({child_.stdinPipe.get(), POLLOUT, 0});
    if (!exitedAt_ && child_.pidfd) fds.push_back({child_.pidfd.get(), POLLIN, 0});
    poll(fds.data(), fds.size(), pollTimeout());
  }

  int pollTimeout() const {
    if (exitedAt_) return millisUntil(*exitedAt_ + kExitGrace);
    int timeout = millisUntil(deadline_);
    // Without a pidfd the exit is noticed only by trying to reap, hence a look at least every 20
    // ms.
    if (!child_.pidfd) timeout = std::min(timeout, 20);
    if (dialogue_.waitingForReader()) timeout = std::min(timeout, 5);
    return timeout;
  }

  // Writes what the pipe takes and keeps the rest for the next turn: of 100000 bytes the first
  // write may take 65536, leaving 34464. Closing after the last byte gives the program end of
  // file; a failure such as EPIPE means it reads no more.
  void feedInput() {
    if (!child_.stdinPipe) return;
    ssize_t n = write(child_.stdinPipe.get(), input_.data(), input_.size());
    if (n > 0) input_.remove_prefix(static_cast<size_t>(n));
    bool failed = n < 0 && errno != EAGAIN && errno != EINTR;
    if (input_.empty() || failed) child_.stdinPipe.reset();
  }

  // The job-control shell first names the program's process ("job PID"),
  // then tells its stops.
  void readJobReport() {
    const size_t lineEnd = jobReport_.find('\n');
    // rfind from position 0 tests the start only. From "job 4711\nstopped, echo off\n" come the
    // pid 4711 and the event line. The text only grows, so positions the dialogue keeps in
    // jobEvents stay valid.
    if (jobReport_.rfind("job ", 0) != 0 || lineEnd == std::string::npos) return;
    job_ = static_cast<pid_t>(std::strtol(jobReport_.c_str() + 4, nullptr, 10));
    result_.jobEvents = jobReport_.substr(lineEnd + 1);
  }

  void superviseRunning() {
    // The dialogue has to watch the program itself: the job-control shell sleeps in waitpid and
    // would never seem to read.
    const pid_t program = job_ > 0 ? job_ : child_.pid;
    if (child_.terminal) dialogue_.advance(result_, program, child_.terminal.get());
    // Reaping comes before the deadline check, so a child that has just ended is not counted as
    // timed out.
    if (reap(child_.pid, WNOHANG, result_)) {
      noteExit();
    } else if (Clock::now() >= deadline_) {
      // The program has a process group of its own, which killing the shell's group would miss.
      // The blocking reap then collects the killed child.
      if (job_ > 0) killGroup(job_);
      killGroup(child_.pid);
      result_.timedOut = true;
      reap(child_.pid, 0, result_);
      noteExit();
    }
  }

  void noteExit() {
    exitedAt_ = Clock::now();
    child_.stdinPipe.reset();
    // The modes are asked through the master, which is still open. They show whether the program
    // left echo on, say after a password prompt; without a terminal ttyEchoAtExit is not touched.
    termios modes{};
    if (child_.terminal && tcgetattr(child_.terminal.get(), &modes) == 0) {
      result_.ttyEchoAtExit = (modes.c_lflag & ECHO) != 0;
    }
  }

  Child& child_;
  RunResult& result_;
  Dialogue dialogue_;
  std::string_view input_;
  Clock::time_point deadline_;
  std::optional<Clock::time_point> exitedAt_;
  std::vector<Source> sources_;
  std::string jobReport_;
  pid_t job_ = 0;
};

void prepareHome(const RunOptions& opts, RunResult& result) {
  if (!opts.home.empty()) {
    result.home = opts.home;
    return;
  }
  // The result shares ownership of the directory object, so a test can look into the home for as
  // long as it keeps the result.
  result.homeDir = std::make_shared<TempDir>("orvane-home");
  result.home = result.homeDir->path();
}

}  // namespace

RunResult Run(const RunOptions& opts) {
  // Declared first, so that SIGPIPE stays blocked until the Supervisor has made its last write.
  SigpipeGuard sigpipe;
  RunResult result;
  prepareHome(opts, result);
  auto started = Clock::now();
  Child child = launch(opts, result.home);
  Supervisor(child, opts, result).run();
  // Includes starting the child and any wait for descendants after its exit.
  result.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  return result;
}

RunResult Orvane(std::vector<std::string> args) { return Orvane(std::move(args), RunOptions{}); }

RunResult Orvane(std::vector<std::string> args, const std::string& home) {
  RunOptions opts;
  opts.home = home;
  return Orvane(std::move(args), std::move(opts));
}

RunResult Orvane(std::vector<std::string> args, RunOptions opts) {
  opts.args = std::move(args);
  return Run(opts);
}

void HandToUnprivilegedUser(const std::string& path) {
  // Without root the program runs as the test's own user, and nothing has to change hands.
  if (geteuid() != 0) return;
  const auto [uid, gid] = unprivilegedIds();
  if (lchown(path.c_str(), uid, gid) != 0) DieWithErrno("lchown");
  std::error_code ec;
  // symlink_status and lchown look at a link itself, so a link to a directory changes owner but is
  // not entered and its target stays as it was.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
    if (lchown(entry.path().c_str(), uid, gid) != 0) DieWithErrno("lchown");
  }
}

// `dir` comes first, so a command installed there wins over one of the same name in kDefaultPath.
std::string PathWith(const std::string& dir) { return dir + ":" + kDefaultPath; }

// Gives the text as a terminal passes it on, with a carriage return before each line break: "a\nb"
// becomes "a\r\nb".
std::string OnTerminal(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\n') shown.push_back('\r');
    shown.push_back(c);
  }
  return shown;
}

// Lets a failing assertion print the whole run; signal, timeout and terminal text appear only when
// there is something to tell.
std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  os << "\n  status " << r.status;
  if (r.termSignal) os << ", killed by signal " << r.termSignal;
  if (r.timedOut) os << ", TIMED OUT";
  os << ", " << r.elapsed.count() << " ms\n  stdout: [" << r.out << "]\n  stderr: [" << r.err
     << "]";
  if (!r.tty.empty()) os << "\n  tty: [" << r.tty << "]";
  return os << "\n";
}

}  // namespace orvane::testing
