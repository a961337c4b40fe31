// The credential files switched as one set, and config updates of several
// processes at once: a process that ends at any step of a switch (as a
// killed one would) leaves a set that the next run completes, and no update
// of one process is lost to another.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/internal/base/files.h"
#include "cli/internal/config/config.h"
#include "cli/internal/config/credentials.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

struct CredentialSet {
  std::string key, cert, ca;
  bool operator==(const CredentialSet&) const = default;
};

const CredentialSet kOldSet{"old key", "old cert", "old ca"};
const CredentialSet kNewSet{"new key", "new cert", "new ca"};

CredentialSet setIn(const std::string& dir) {
  return {ReadFile(dir + "/cli.key").value_or("(none)"), ReadFile(dir + "/cli.crt").value_or("(none)"),
          ReadFile(dir + "/ca.crt").value_or("(none)")};
}

std::ostream& operator<<(std::ostream& os, const CredentialSet& s) {
  return os << "{" << s.key << ", " << s.cert << ", " << s.ca << "}";
}

// In a child process: stages the new set in `dir` and switches it in,
// ending the process (without any clean-up) after step `stopAfter` of the
// switch, or raising `signal` at that step. Gives how the child ended.
int switchInChild(const std::string& dir, int stopAfter, int signal = 0) {
  const pid_t child = ::fork();
  if (child == 0) {
    base::StagedFile key(dir + "/cli.key"), cert(dir + "/cli.crt"), ca(dir + "/ca.crt");
    if (key.Write(kNewSet.key, 0600) || cert.Write(kNewSet.cert, 0644) || ca.Write(kNewSet.ca, 0644)) _exit(3);
    int step = 0;
    auto failed = config::SwitchCredentials(
        dir, {{&key, "cli.key"}, {&cert, "cli.crt"}, {&ca, "ca.crt"}}, [&](std::string_view) {
          if (++step != stopAfter) return;
          if (signal == 0) _exit(0);
          ::raise(signal);
        });
    _exit(failed ? 4 : 5);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(CredentialSwitchTest, EndingAtAnyStepLeavesAMatchingSetAndNoLeftovers) {
  bool ranToTheEnd = false;
  for (int stopAfter = 1; !ranToTheEnd; ++stopAfter) {
    SCOPED_TRACE("ended after step " + std::to_string(stopAfter));
    ASSERT_LT(stopAfter, 50);
    TempDir dir;
    WriteFile(dir / "cli.key", kOldSet.key, 0600);
    WriteFile(dir / "cli.crt", kOldSet.cert, 0644);
    WriteFile(dir / "ca.crt", kOldSet.ca, 0644);

    const int status = switchInChild(dir.path(), stopAfter);
    ASSERT_TRUE(WIFEXITED(status));
    ranToTheEnd = WEXITSTATUS(status) == 5;
    if (!ranToTheEnd) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    // The next run: one that uses the files, then one that writes.
    ASSERT_TRUE(config::FinishCredentialSwitch(dir.path()).ok());
    const CredentialSet found = setIn(dir.path());
    EXPECT_TRUE(found == kOldSet || found == kNewSet) << found;
    ASSERT_TRUE(config::LockForWriting(dir.path()).ok());
    EXPECT_EQ(DirEntries(dir.path()), (std::vector<std::string>{"ca.crt", "cli.crt", "cli.key"}));
  }
}

TEST(CredentialSwitchTest, EndingSignalsWaitUntilTheSwitchIsDone) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    WriteFile(dir / "cli.key", kOldSet.key, 0600);
    WriteFile(dir / "cli.crt", kOldSet.cert, 0644);

    const int status = switchInChild(dir.path(), 2, signal);

    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(setIn(dir.path()), kNewSet);
    EXPECT_EQ(DirEntries(dir.path()), (std::vector<std::string>{"ca.crt", "cli.crt", "cli.key"}));
  }
}

// Leftovers of writers that were killed go with the next write; those of a
// writer that still runs stay.
TEST(StaleTemporariesTest, OnlyThoseOfEndedWritersAreRemoved) {
  const pid_t ended = ::fork();
  if (ended == 0) _exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended), alive = std::to_string(::getppid());
  TempDir dir;
  const std::vector<std::string> stale = {".config.yaml.tmp-" + dead + "-a1B2c3", ".cli.key.tmp-" + dead + "-x",
                                          ".cli.key.old-" + dead + "-y", ".credentials.tmp-" + dead + "-z"};
  const std::vector<std::string> kept = {".config.yaml.tmp-" + alive + "-q", ".cli.key.tmp-legacy",
                                         ".other.tmp-" + dead + "-r", "notes.txt"};
  for (const std::string& name : stale) WriteFile(dir / name, "x", 0600);
  std::filesystem::create_directories(dir / (".credentials.tmp-" + dead + "-z2/inside"));
  for (const std::string& name : kept) WriteFile(dir / name, "x", 0600);

  base::RemoveStaleTemporaries(dir.path(), {"config.yaml", "cli.key", "credentials"});

  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(DirEntries(dir.path()), want);
}

// Two processes that each add to a counter kept in the file, many times
// over: every addition must be there at the end.
TEST(ConfigUpdateTest, ConcurrentUpdatesLoseNothing) {
  TempDir home;
  constexpr int kWriters = 2, kUpdates = 150;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("HOME", home.path().c_str(), 1);
      for (int i = 0; i < kUpdates; ++i) {
        auto updated = config::Update([](config::Config& cfg) {
          cfg.Org = std::to_string(std::atoi(cfg.Org.c_str()) + 1);
        });
        if (!updated.ok()) _exit(1);
      }
      _exit(0);
    }
    writers.push_back(child);
  }
  for (const pid_t child : writers) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto text = ReadFile(home / ".config/orvane/config.yaml");
  ASSERT_TRUE(text.has_value());
  auto cfg = config::Decode(*text);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Org, std::to_string(kWriters * kUpdates));
}

TEST(ConfigUpdateTest, ALockHeldTooLongIsAClearError) {
  TempDir home;
  const std::string dir = home / ".config/orvane";
  auto held = config::LockForWriting(dir);
  ASSERT_TRUE(held.ok()) << held.error().text();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("HOME", home.path().c_str(), 1);
    auto other = config::Update([](config::Config&) {});
    _exit(!other.ok() && other.error().text() == "locking config: " + dir + " is locked by another process (gave up after 10 s)" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace orvane::testing
