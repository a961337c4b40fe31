// The configuration store: server, token and default organisation in
// ~/.config/orvane/config.yaml, and the locations of the enrolled
// credential files beside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/internal/base/files.h"
#include "cli/internal/base/result.h"

namespace orvane::config {

struct Config {
  std::string Server;
  std::string Token;
  std::string Org;

  bool operator==(const Config&) const = default;
};

// Reads the configuration file. A missing file gives an empty Config.
base::Result<Config> Load();

// Writes the configuration file: the directory (and missing parents) is
// created with mode 0700; the file is replaced as a whole with a new one
// of mode 0600. Where config.yaml is a symbolic link, the file it points
// to is replaced and the link stays. Writes under the directory's lock
// (LockForWriting).
base::Status Save(const Config& cfg);

// Reads, changes and writes the configuration file under the directory's
// lock, so that no other writer's change made meanwhile is lost. A file
// that can't be read fails as Load does, before anything is made.
base::Status Update(const std::function<void(Config&)>& change);

// Makes the configuration directory `dir` (as MakeDirs) and takes its
// lock, waiting up to ten seconds for another writer ("locking config:
// ..." when it can't be had); then removes what killed runs left behind
// there (base::RemoveStaleTemporaries). Every writer of the files in the
// directory holds it.
base::Result<base::DirectoryLock> LockForWriting(const std::string& dir);

// The name, in the configuration directory, under which a new set of
// credential files is gathered (".credentials.tmp-<pid>-XXXXXX") and then
// switched in (".credentials.new"); see credentials.h.
inline constexpr std::string_view kCredentialsGathering = "credentials";

// The path of config.yaml.
base::Result<std::string> Path();

struct CertPathSet {
  std::string Cert;  // cli.crt
  std::string Key;   // cli.key
  std::string CA;    // ca.crt
};

// The paths of the enrolled credential files; nothing is tested or created.
base::Result<CertPathSet> CertPaths();

// Creates `dir` and every missing parent with mode 0700; directories that
// exist keep their mode. The error is the system's ("mkdir <path>: ...").
base::Status MakeDirs(const std::string& dir);

// The file's text for `cfg`: the keys server, token and org, always all
// three and in this order, each value plain where that reads back as the
// same text and double-quoted otherwise, and a final newline. A value that
// the YAML form cannot carry unchanged (bytes that are not UTF-8) is an
// error rather than a silently altered file.
base::Result<std::string> Encode(const Config& cfg);

// Reads a configuration text: a mapping (unknown keys ignored, every scalar
// taken as text, null words as empty) or an empty document. Errors carry
// the YAML reader's message, without the "parsing config: " prefix.
base::Result<Config> Decode(std::string_view text);

}  // namespace orvane::config
