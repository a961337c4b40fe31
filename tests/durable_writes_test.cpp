// The order of the calls that replace the configuration file and switch the
// credential set in, and what a call that fails leaves behind, seen through
// a file system that notes every call and fails the one it is told to.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "cli/internal/base/files.h"
#include "cli/internal/config/credentials.h"
#include "cli/internal/config/file_io.h"
#include "support/recording_file_system.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

// `text` with the directory shown as "D" and the unique part of temporary
// names left out (".config.yaml.tmp-4711-a1B2c3" reads ".config.yaml.tmp").
std::string readable(std::string text, const std::string& dir) {
  static const std::regex unique("\\.tmp-[0-9]+-[A-Za-z0-9]{6}");
  for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at + 1)) {
    text.replace(at, dir.size(), "D");
  }
  return std::regex_replace(text, unique, ".tmp");
}

std::vector<std::string> callsIn(const RecordingFileSystem& files, const std::string& dir) {
  std::vector<std::string> calls;
  for (const std::string& call : files.calls()) calls.push_back(readable(call, dir));
  return calls;
}

TEST(ReplaceFileTest, WritesAndSyncsBeforeTheRenameAndSyncsTheDirectoryAfter) {
  TempDir dir;
  WriteFile(dir / "config.yaml", "server: old\n", 0600);
  RecordingFileSystem files;

  ASSERT_TRUE(config::ReplaceFile(dir / "config.yaml", "server: new\n", files).ok());

  EXPECT_EQ(callsIn(files, dir.path()),
            (std::vector<std::string>{"create D/.config.yaml.tmp", "write D/.config.yaml.tmp",
                                      "chmod D/.config.yaml.tmp", "sync D/.config.yaml.tmp",
                                      "close D/.config.yaml.tmp", "rename D/.config.yaml.tmp D/config.yaml",
                                      "sync-dir D"}));
  EXPECT_EQ(ReadFile(dir / "config.yaml"), "server: new\n");
  EXPECT_EQ(FileMode(dir / "config.yaml"), 0600);
}

TEST(ReplaceFileTest, AFailedStepLeavesTheOldFileAndNamesTheStep) {
  struct Case {
    const char* call;
    int err;
    std::string error;  // with the directory as "D"; empty: the replacement still succeeds
  };
  const Case cases[] = {
      {"create", ENOSPC, "create D/.config.yaml.tmp: no space left on device"},
      {"write", ENOSPC, "write D/.config.yaml.tmp: no space left on device"},
      {"chmod", EPERM, "chmod D/.config.yaml.tmp: operation not permitted"},
      {"sync", EIO, "sync D/.config.yaml.tmp: input/output error"},
      {"close", EIO, "close D/.config.yaml.tmp: input/output error"},
      {"rename", EIO, "rename D/.config.yaml.tmp D/config.yaml: input/output error"},
      // Syncing the directory is best effort: the rename has been made.
      {"sync-dir", EIO, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    TempDir dir;
    WriteFile(dir / "config.yaml", "server: old\n", 0600);
    RecordingFileSystem files;
    files.FailNext(c.call, c.err);

    const auto replaced = config::ReplaceFile(dir / "config.yaml", "server: new\n", files);

    if (c.error.empty()) {
      EXPECT_TRUE(replaced.ok()) << replaced.error().text();
      EXPECT_EQ(ReadFile(dir / "config.yaml"), "server: new\n");
    } else {
      ASSERT_FALSE(replaced.ok());
      EXPECT_EQ(readable(replaced.error().text(), dir.path()), c.error);
      EXPECT_EQ(ReadFile(dir / "config.yaml"), "server: old\n");
    }
    EXPECT_EQ(DirEntries(dir.path()), std::vector<std::string>{"config.yaml"});
  }
}

// The new set is gathered in a directory of its own, which one rename makes
// the pending switch once all of it is on disk.
TEST(CredentialSwitchOrderTest, TheSwitchingRenameComesAfterTheGatheredSetIsSynced) {
  TempDir dir;
  WriteFile(dir / "cli.key", "old key", 0600);
  RecordingFileSystem files;
  base::StagedFile key(dir / "cli.key", files), cert(dir / "cli.crt", files);
  ASSERT_FALSE(key.Write("new key", 0600) || cert.Write("new cert", 0644));
  const size_t staged = files.calls().size();

  ASSERT_FALSE(config::SwitchCredentials(dir.path(), {{&key, "cli.key"}, {&cert, "cli.crt"}}, {}, files));

  const std::vector<std::string> calls = callsIn(files, dir.path());
  EXPECT_EQ(std::vector<std::string>(calls.begin() + staged, calls.end()),
            (std::vector<std::string>{
                "rename D/.cli.key.tmp D/.credentials.tmp/cli.key",
                "rename D/.cli.crt.tmp D/.credentials.tmp/cli.crt",
                "sync-dir D/.credentials.tmp",
                "rename D/.credentials.tmp D/.credentials.new",
                "sync-dir D",
                "rename D/.credentials.new/cli.key D/cli.key",
                "rename D/.credentials.new/cli.crt D/cli.crt",
                "rename D/.credentials.new/ca.crt D/ca.crt",
                "sync-dir D",
            }));
  EXPECT_EQ(ReadFile(dir / "cli.key"), "new key");
  EXPECT_EQ(ReadFile(dir / "cli.crt"), "new cert");
}

TEST(CredentialSwitchOrderTest, AFailedSwitchingRenameLeavesTheOldSet) {
  TempDir dir;
  WriteFile(dir / "cli.key", "old key", 0600);
  WriteFile(dir / "cli.crt", "old cert", 0644);
  RecordingFileSystem files;
  base::StagedFile key(dir / "cli.key", files), cert(dir / "cli.crt", files);
  ASSERT_FALSE(key.Write("new key", 0600) || cert.Write("new cert", 0644));
  files.FailNext("rename", EIO, 2);  // after the two renames into the gathering directory

  const auto failed = config::SwitchCredentials(dir.path(), {{&key, "cli.key"}, {&cert, "cli.crt"}}, {}, files);

  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error.text(), "rename " + (dir / ".credentials.new") + ": input/output error");
  EXPECT_EQ(ReadFile(dir / "cli.key"), "old key");
  EXPECT_EQ(ReadFile(dir / "cli.crt"), "old cert");
  EXPECT_EQ(DirEntries(dir.path()), (std::vector<std::string>{"cli.crt", "cli.key"}));
}

}  // namespace
}  // namespace orvane::testing
