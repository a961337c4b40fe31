#include "cli/internal/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>
#include <vector>
#include <system_error>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "cli/internal/base/files.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/config/file_io.h"
#include "cli/internal/config/yaml_scalars.h"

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

// Whether the quoted text that starts at `at` ends before the end of
// `text`: "..." with backslash escapes, '...' with '' for a quote.
bool quoteClosed(std::string_view text, size_t at) {
  const char quote = text[at];
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (quote == '"' || i + 1 >= text.size() || text[i + 1] != '\'') return true;
      ++i;  // '' inside single quotes
    }
  }
  return false;
}

// Where the scalar whose node starts at `at` begins: after its anchor and
// tag, if any.
size_t scalarStart(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == '&' || text[at] == '!')) {
    at = text.find_first_of(" \t\r\n", at);
    if (at == std::string_view::npos) return text.size();
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) return text.size();
  }
  return at;
}

// The YAML reader takes a quoted text that is never closed as running to
// the end of the file, so that the lines after it become part of it (a
// token line swallowing the org line). Such a document is refused. Every
// node is looked at once; aliases lead back to nodes already seen.
base::Status checkQuotesClosed(const YAML::Node& root, std::string_view text) {
  std::vector<YAML::Node> pending{root};
  std::set<std::pair<int, YAML::NodeType::value>> seen;  // position and kind of each node
  while (!pending.empty()) {
    const YAML::Node node = pending.back();
    pending.pop_back();
    if (!node.IsDefined() || !seen.insert({node.Mark().pos, node.Type()}).second) continue;
    if (node.IsSequence()) {
      for (const YAML::Node& item : node) pending.push_back(item);
    } else if (node.IsMap()) {
      for (const auto& member : node) {
        pending.push_back(member.first);
        pending.push_back(member.second);
      }
    } else if (node.IsScalar() && node.Mark().pos >= 0) {
      const size_t at = scalarStart(text, static_cast<size_t>(node.Mark().pos));
      const bool quoted = at < text.size() && (text[at] == '"' || text[at] == '\'');
      if (quoted && !quoteClosed(text, at)) {
        return base::Error(describeMark(node.Mark()) + "end of quoted scalar not found");
      }
    }
  }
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
  return v.empty() || hasControlCharacter(v) || ReadsAsNonText(v);
}

// Noncharacters (U+FDD0 to U+FDEF and the last two code points of every
// plane): the emitter turns them into U+FFFD in quoted form.
bool hasNoncharacter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const int cp = base::DecodeUtf8(s, i, len);
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp >= 0 && (cp & 0xFFFE) == 0xFFFE)) return true;
    i += len;
  }
  return false;
}

// A double-quoted scalar that carries every character of `s` (valid
// UTF-8): quotes, backslashes, control characters, line and paragraph
// separators, the byte order mark and noncharacters as escapes, the rest
// as it is.
std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const int cp = base::DecodeUtf8(s, i, len);
    const bool noncharacter = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out += fmt::format("\\x{:02x}", cp);
    } else if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || noncharacter) {
      out += cp > 0xFFFF ? fmt::format("\\U{:08x}", cp) : fmt::format("\\u{:04x}", cp);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out + "\"";
}

// One "key: value" line, without its line end.
base::Result<std::string> encodeLine(const char* key, const std::string& value) {
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << key << YAML::Value;
  if (hasUnicodeLineBreak(value)) {
    out << YAML::EscapeNonAscii << YAML::DoubleQuoted << value << YAML::EmitNonAscii;
  } else {
    if (mustQuote(value)) out << YAML::DoubleQuoted;
    out << value;
  }
  out << YAML::EndMap;
  if (!out.good()) return base::Error("encoding config: " + out.GetLastError());
  std::string line = out.c_str();
  const std::string plain = std::string(key) + ": " + value;
  // Where the emitter quoted a value with noncharacters, it altered them.
  if (line != plain && hasNoncharacter(value)) line = std::string(key) + ": " + doubleQuoted(value);
  return line;
}

// ---- Files ----

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  // The reader's positions count from after a byte order mark.
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    if (auto closed = checkQuotesClosed(root, text); !closed.ok()) return closed.error();
    return decodeDocument(root);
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
    std::string text;
    for (const auto& [key, value] : fields) {
      // Double quotes turn bytes that are not UTF-8 into U+FFFD; refuse
      // rather than store something else than was given.
      if (!validUtf8(*value)) {
        return base::Error(std::string("encoding config: ") + key + " is not valid UTF-8 text");
      }
      auto line = encodeLine(key, *value);
      if (!line.ok()) return line.error();
      text += *line;
      text += '\n';
    }
    return text;
  } catch (const std::exception& e) {
    return base::Error(std::string("encoding config: ") + e.what());
  }
}

base::Result<Config> Load() {
  auto path = defaultPath();
  if (!path) return path.error();
  auto data = ReadIfExists(*path);
  if (!data) return base::Error::wrap("reading config", data.error());
  if (!data->has_value()) return Config{};
  auto cfg = Decode(**data);
  if (!cfg) return base::Error::wrap("parsing config", cfg.error());
  return cfg;
}

namespace {

constexpr std::chrono::seconds kLockPatience{10};

// Removes what killed writers left beside the files of the directory.
void removeStaleTemporaries(const std::string& dir) {
  base::RemoveStaleTemporaries(dir, {kFileName, "cli.key", "cli.crt", "ca.crt", kCredentialsGathering});
}

base::Status writeConfig(const std::string& path, const Config& cfg) {
  auto text = Encode(cfg);
  if (!text) return text.error();
  if (auto written = ReplaceFile(path, *text); !written) {
    return base::Error::wrap("writing config", written.error());
  }
  return base::Ok();
}

}  // namespace

base::Result<base::DirectoryLock> LockForWriting(const std::string& dir) {
  if (auto made = MakeDirs(dir); !made) return base::Error::wrap("creating config dir", made.error());
  auto lock = base::DirectoryLock::Acquire(dir, kLockPatience);
  if (!lock) return base::Error::wrap("locking config", lock.error());
  removeStaleTemporaries(dir);
  return lock;
}

base::Status Save(const Config& cfg) {
  auto path = defaultPath();
  if (!path) return path.error();
  auto lock = LockForWriting(fs::path(*path).parent_path().string());
  if (!lock) return lock.error();
  return writeConfig(*path, cfg);
}

base::Status Update(const std::function<void(Config&)>& change) {
  auto path = defaultPath();
  if (!path) return path.error();
  // A file that can't be read is reported as it would be without a lock,
  // before the directory is made.
  if (auto before = Load(); !before) return before.error();
  auto lock = LockForWriting(fs::path(*path).parent_path().string());
  if (!lock) return lock.error();
  auto cfg = Load();
  if (!cfg) return cfg.error();
  change(*cfg);
  return writeConfig(*path, *cfg);
}

}  // namespace orvane::config
