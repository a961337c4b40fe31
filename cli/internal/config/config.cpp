#include "cli/internal/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "cli/internal/base/files.h"
#include "cli/internal/base/quote.h"

namespace orvane::config {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "config.yaml";

base::Result<std::string> configDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::Error("$HOME is not defined");
  return (fs::path(home) / ".config" / "orvane").lexically_normal().string();
}

base::Result<std::string> defaultPath() {
  auto dir = configDir();
  if (!dir) return dir.error();
  return (fs::path(*dir) / kFileName).string();
}

// ---- Reading ----

// The whole file, or nothing when it does not exist.
base::Result<std::optional<std::string>> readIfExists(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::SystemError("open", path, errno);
  }
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::SystemError("read", path, err);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

std::string describeMark(const YAML::Mark& mark) {
  if (mark.is_null()) return "";
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
         ": ";
}

const char* kindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    case YAML::NodeType::Scalar: return "a text";
    default: return "nothing";
  }
}

// The text under `key`; a missing key or a null word leaves `out` empty.
base::Status readText(const YAML::Node& map, const char* key, std::string& out) {
  const YAML::Node node = map[key];
  if (!node.IsDefined() || node.IsNull()) return base::Ok();
  if (!node.IsScalar()) {
    return base::Error(describeMark(node.Mark()) + "value of " + key + " is " + kindName(node) +
                       ", not a text");
  }
  out = node.Scalar();
  return base::Ok();
}

base::Result<Config> decodeDocument(const YAML::Node& root) {
  if (!root.IsDefined() || root.IsNull()) return Config{};
  if (!root.IsMap()) {
    return base::Error(describeMark(root.Mark()) + "the document is " + kindName(root) +
                       ", not a mapping");
  }
  Config cfg;
  for (auto [key, field] : {std::pair{"server", &cfg.Server}, std::pair{"token", &cfg.Token},
                            std::pair{"org", &cfg.Org}}) {
    if (auto st = readText(root, key, *field); !st) return st.error();
  }
  return cfg;
}

// ---- Writing ----

// For a long text, whether it might be a number or a date: only the
// characters of numbers in any notation, or a date's start.
bool mightBeNumberOrDate(std::string_view s) {
  if (s.find_first_not_of("0123456789abcdefABCDEFoxX_.:+-") == std::string_view::npos) return true;
  return s.size() >= 5 && s.find_first_not_of("0123456789") == 4 && s[4] == '-';
}

// True for a text that a YAML 1.1 or 1.2 reader, seeing it as a plain
// scalar, would take as something other than that text: a null word, a
// truth word, a number in any of their notations, a sexagesimal number, a
// merge or value key, or a date.
bool resolvesToNonText(const std::string& s) {
  // The regex matcher recurses once a character; keep it to short texts
  // (every word above is short) and quote long ones that might match.
  constexpr size_t kLongText = 64;
  if (s.size() > kLongText) return mightBeNumberOrDate(s);
  static const std::regex pattern(
      "~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|"
      "Off|OFF"
      "|[-+]?(0|[1-9][0-9_]*)|[-+]?[0-9]+|[-+]?0b[01_]+|[-+]?0[0-7_]+|0o[0-7]+|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?|[-+]?([0-9][0-9_]*)?\\.[0-9._]*([eE][-+]?[0-9]+)?"
      "|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|=|<<|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?");
  return std::regex_match(s, pattern);
}

bool hasControlCharacter(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    if (base::DecodeUtf8(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

// NEL, LS and PS are line breaks to YAML 1.1 readers, also inside quotes,
// so they must be written as escapes.
bool hasUnicodeLineBreak(std::string_view s) {
  for (const std::string_view mark : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    if (s.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// Plain style is left to the emitter, which quotes on its own where YAML
// syntax needs it (leading spaces, ": ", indicator characters). Control
// characters would be written raw in plain style, where other readers
// take a carriage return as a line end; double quotes escape them.
bool mustQuote(const std::string& v) {
  return v.empty() || hasControlCharacter(v) || resolvesToNonText(v);
}

// ---- Files ----

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows symbolic links from `path` to the file they end at (which may
// not exist yet).
base::Result<std::string> resolveLinks(std::string path) {
  constexpr int kMaxLinks = 40;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return base::SystemError("lstat", path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return base::SystemError("readlink", path, ec.value());
    path = target.is_absolute() ? target.string() : (fs::path(path).parent_path() / target).string();
  }
  return base::SystemError("open", path, ELOOP);
}

// Writes a new, synced temporary file of mode 0600 in `dir` and gives its
// path; on failure nothing is left behind.
base::Result<std::string> writeTemporary(const std::string& dir, const std::string& name,
                                         std::string_view data) {
  std::string tmp = (fs::path(dir) / ("." + name + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return base::SystemError("create", tmp, errno);
  if (auto failed = base::FinishFile(fd, data, 0600)) {
    ::unlink(tmp.c_str());
    return base::SystemError(failed->op, tmp, failed->err);
  }
  return tmp;
}

// Replaces the file at `path` (or the file its symbolic links lead to) with
// one holding `data`, so that readers see either the old or the new text.
base::Status replaceFile(const std::string& path, std::string_view data) {
  auto target = resolveLinks(path);
  if (!target) return target.error();
  const fs::path targetPath(*target);
  std::string dir = targetPath.parent_path().string();
  if (dir.empty()) dir = ".";
  auto tmp = writeTemporary(dir, targetPath.filename().string(), data);
  if (!tmp) return tmp.error();
  if (::rename(tmp->c_str(), target->c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->c_str());
    return base::SystemError("rename", *tmp + " " + *target, err);
  }
  base::SyncDirectory(dir);  // best effort: the rename is done either way
  return base::Ok();
}

}  // namespace

base::Result<std::string> Path() { return defaultPath(); }

base::Result<CertPathSet> CertPaths() {
  auto dir = configDir();
  if (!dir) return dir.error();
  const fs::path base(*dir);
  return CertPathSet{(base / "cli.crt").string(), (base / "cli.key").string(),
                     (base / "ca.crt").string()};
}

base::Status MakeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return base::SystemError("mkdir", dir, ENOTDIR);
  }
  // A missing parent is made first; a parent that is a file is reported
  // under its own name.
  if (errno != ENOENT && errno != ENOTDIR) return base::SystemError("mkdir", dir, errno);
  const std::string parent = fs::path(dir).parent_path().string();
  if (!parent.empty() && parent != dir) {
    if (auto made = MakeDirs(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST && isDirectory(dir)) return base::Ok();
    return base::SystemError("mkdir", dir, errno);
  }
  // The mode is meant exactly, whatever the process's umask.
  if (::chmod(dir.c_str(), 0700) != 0) return base::SystemError("chmod", dir, errno);
  return base::Ok();
}

base::Result<Config> Decode(std::string_view text) {
  try {
    return decodeDocument(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    return base::Error(describeMark(e.mark) + e.msg);
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

base::Result<std::string> Encode(const Config& cfg) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"server", &cfg.Server}, {"token", &cfg.Token}, {"org", &cfg.Org}};
  try {
    YAML::Emitter out;
    out << YAML::BeginMap;
    for (const auto& [key, value] : fields) {
      // Double quotes turn bytes that are not UTF-8 into U+FFFD; refuse
      // rather than store something else than was given.
      if (!validUtf8(*value)) {
        return base::Error(std::string("encoding config: ") + key + " is not valid UTF-8 text");
      }
      out << YAML::Key << key << YAML::Value;
      if (hasUnicodeLineBreak(*value)) {
        out << YAML::EscapeNonAscii << YAML::DoubleQuoted << *value << YAML::EmitNonAscii;
        continue;
      }
      if (mustQuote(*value)) out << YAML::DoubleQuoted;
      out << *value;
    }
    out << YAML::EndMap;
    if (!out.good()) return base::Error("encoding config: " + out.GetLastError());
    std::string text = out.c_str();
    text += '\n';
    return text;
  } catch (const std::exception& e) {
    return base::Error(std::string("encoding config: ") + e.what());
  }
}

base::Result<Config> Load() {
  auto path = defaultPath();
  if (!path) return path.error();
  auto data = readIfExists(*path);
  if (!data) return base::Error::wrap("reading config", data.error());
  if (!data->has_value()) return Config{};
  auto cfg = Decode(**data);
  if (!cfg) return base::Error::wrap("parsing config", cfg.error());
  return cfg;
}

base::Status Save(const Config& cfg) {
  auto path = defaultPath();
  if (!path) return path.error();
  const std::string dir = fs::path(*path).parent_path().string();
  if (auto made = MakeDirs(dir); !made) return base::Error::wrap("creating config dir", made.error());
  auto text = Encode(cfg);
  if (!text) return text.error();
  if (auto written = replaceFile(*path, *text); !written) {
    return base::Error::wrap("writing config", written.error());
  }
  return base::Ok();
}

}  // namespace orvane::config
