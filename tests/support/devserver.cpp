/*
 * Runs the development server as a child process and reads its standard output through a pipe. The
 * constructor spawns it and then reads until the ready line, after which the addresses, CA file
 * and API key are picked out of the text. stop() ends the child, reaps it and keeps the exit
 * status; the destructor calls it too. A pid_ above 0 means there is a child still to be reaped.
 */
#include "support/devserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "support/binaries.h"

extern char** environ;

namespace orvane::testing {

using namespace std::chrono_literals;

DevServer::DevServer(const std::vector<std::string>& args) {
  spawn(args);
  if (pid_ > 0) readStartup();
}

DevServer::~DevServer() { stop(); }

int DevServer::stop() {
  // Reached on a second call, such as the destructor after an explicit stop(), or when nothing was
  // spawned; the saved status is returned.
  if (pid_ <= 0) return exitStatus_;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
  ::close(out_);
  exitStatus_ = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitStatus_;
}

void DevServer::spawn(const std::vector<std::string>& args) {
  if (*kDevServerBinary == '\0') return;  // built without it: never ready
  int pipeFds[2];
  // Both ends close on exec, and the child keeps only the copy made as its standard output. Once
  // the parent has closed its own write end, the server's exit shows up as end of file in
  // readStartup.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::string binary = kDevServerBinary;
  std::vector<char*> argv{binary.data()};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ORVANE_DEV_", 11) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  out_ = pipeFds[0];
}

// Reads the start-up text up to "ready" and keeps the machine-readable lines.
void DevServer::readStartup() {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (startupText.find("\nready\n") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // At end of file the server is gone before it was ready: ready_ stays false and startupText
    // keeps what it printed.
    if (n <= 0) return;
    startupText.append(buffer, static_cast<size_t>(n));
  }
  ready_ = true;
  std::smatch m;
  if (std::regex_search(startupText, m, std::regex("\nlistening (http://\\S+)\n"))) http = m[1];
  if (std::regex_search(startupText, m, std::regex("\nlistening (https://\\S+)\n"))) https = m[1];
  if (std::regex_search(startupText, m, std::regex("\nca-file (\\S+)\n"))) caFile = m[1];
  if (std::regex_search(startupText, m, std::regex("\napi-key (orvk_\\S+)\n"))) apiKey = m[1];
}

}  // namespace orvane::testing
