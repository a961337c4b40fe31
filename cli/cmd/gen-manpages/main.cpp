// Writes orvane's manual pages (section 1) into a directory: orvane(1) and
// one page per command, made from the command tree that orvane runs.
//
//   orvane-gen-manpages OUTPUT-DIR [--date YYYY-MM-DD]
//
// The pages are dated --date, else the day of SOURCE_DATE_EPOCH (so that
// package builds are reproducible), else today. Pages of an earlier run
// whose command is gone are removed.
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "cli/internal/base/result.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/command/manpage.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "dev"
#endif

namespace {

namespace fs = std::filesystem;
using orvane::base::Error;
using orvane::base::Status;
using orvane::command::ManSection;

// Serves both as the section given to the pages and as the file extension by which stale pages are
// found.
constexpr const char* kSection = "1";

// The day is taken in UTC, so the same time gives the same page date in every time zone: 86400
// gives "1970-01-02".
std::string dayOf(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

// A given date is used as it stands. An empty SOURCE_DATE_EPOCH counts as unset; otherwise it is
// read as decimal seconds since 1970.
std::string pageDate(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    return dayOf(static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10)));
  }
  return dayOf(std::time(nullptr));
}

// What orvane(1) says beyond the root command's help: how it ends, the
// environment it reads and the files it keeps.
std::vector<ManSection> rootSections() {
  // These texts are written by hand, not derived from the command tree, so a change to an exit
  // status, a variable or a file of orvane has to be made here as well.
  ManSection exitStatus{
      "EXIT STATUS",
      "",
      {
          {"0", "The command succeeded. Also after help was shown, after a warning about an unknown output "
                "format, after a failed automatic enrollment at login and after a failed update check."},
          {"1", "The command failed: a wrong command line, a set-up problem (no server, token or organisation, "
                "an unknown organisation, an unusable client certificate), a failed request or an error "
                "answer of the service. The reason is on standard error."},
          {"130", "The command was interrupted by Ctrl-C: the process ends through SIGINT, which a shell "
                  "reports as 130. A password question puts the terminal's echo back first."},
      },
      ManSection::TermFont::kBold};
  ManSection environment{
      "ENVIRONMENT",
      "",
      {
          {"ORVANE_TOKEN", "The API token when --token is not given; it takes precedence over the stored "
                           "token. An empty value counts as unset. Also used by orvane login and orvane enroll."},
          {"ORVANE_SERVER", "The server URL when --server is not given; it takes precedence over the stored "
                            "server. An empty value counts as unset."},
          {"ORVANE_ORG", "The organisation (slug or ID) when --org is not given; it takes precedence over the "
                         "stored default. An empty value counts as unset. orvane login checks it against the "
                         "organisation list and stores it as the default."},
          {"ORVANE_DEBUG", "When not empty (for example ORVANE_DEBUG=api), every request is written to "
                           "standard error: method, URL, headers, status, response headers, time taken and the "
                           "first 4 KiB of each body. Tokens, passwords, device codes, key material and URL "
                           "passwords are masked. Standard output is unchanged."},
          {"ORVANE_TIMING", "When not empty, the command ends with one line on standard error that gives the "
                            "time spent receiving, decoding, formatting and writing."},
          {"HOME", "The user's home directory, below which the configuration and the credential files live. "
                   "Commands that need them fail when HOME is unset or empty."},
          {"HTTP_PROXY", "Proxy for requests to http:// servers (http_proxy is read when HTTP_PROXY is unset)."},
          {"HTTPS_PROXY", "Proxy for requests to https:// servers (https_proxy is read when HTTPS_PROXY is unset). "
                          "Requests of an enrolled machine with its client certificate go straight to the server."},
          {"NO_PROXY", "Comma-separated hosts and domains reached without a proxy (no_proxy is read when NO_PROXY "
                       "is unset). Localhost and loopback addresses never go through a proxy."},
      },
      ManSection::TermFont::kBold};
  // The terms here are paths and are set in italics, while the statuses and variables above are in
  // bold.
  ManSection files{
      "FILES",
      "",
      {
          {"~/.config/orvane/config.yaml",
           "The configuration: server URL, token and default organisation, written by orvane login (mode 0600). "
           "The --server, --token and --org flags, when not empty, override its values, and so do the "
           "ORVANE_SERVER, ORVANE_TOKEN and ORVANE_ORG variables when the flags are not given."},
          {"~/.config/orvane/cli.key",
           "The private key of this machine's client certificate, written by orvane enroll or by the automatic "
           "enrollment after a user login."},
          {"~/.config/orvane/cli.crt",
           "The client certificate signed by the service. While it exists, commands speak mutual TLS."},
          {"~/.config/orvane/ca.crt", "The certificates of the service's certificate authority, trusted for mutual "
                                      "TLS beside the system's roots."},
      },
      ManSection::TermFont::kItalic};
  return {exitStatus, environment, files};
}

// Replaces a page of the same name. The stream keeps its failed state, so the one check after
// close() covers opening, writing and the last flush; a full disk may show only when close()
// writes out the buffer.
Status writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return Error("writing " + path.string() + " failed");
  return orvane::base::Ok();
}

// Removes pages of this manual that `keep` does not name.
void removeStalePages(const fs::path& dir, const std::set<std::string>& keep) {
  // Clearing up is done as far as it goes: a directory that cannot be opened gives no entries, a
  // page that cannot be removed stays, and neither makes the run fail.
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // All three tests must hold, since the directory may contain other files. With section "1" and
    // neither name in `keep`, "orvane-old.1" is removed, but "orvane-old.5" and "notes.1" stay.
    if (name.starts_with("orvane") && entry.path().extension() == std::string(".") + kSection && !keep.contains(name)) {
      fs::remove(entry.path(), ec);
    }
  }
}

// Stops at the first page that cannot be written and returns its error. Pages written before it
// stay, and stale ones are not yet removed.
Status writePages(const fs::path& dir, const std::string& date) {
  std::error_code ec;
  // Makes missing parents too; a directory that is already there is no error.
  fs::create_directories(dir, ec);
  if (ec) return Error("creating " + dir.string() + ": " + ec.message());

  orvane::cmd::RunContext run;
  // Set before the command tree is built from `run`, and used again for the pages' source line,
  // which reads "orvane dev" when the build defines no version.
  run.version = ORVANE_VERSION;
  orvane::command::ManPageSettings settings;
  settings.section = kSection;
  settings.date = date;
  settings.source = "orvane " + run.version;
  settings.manual = "Orvane CLI";
  // The tree is declared after `run` and so is destroyed before it.
  const std::unique_ptr<orvane::command::Command> tree = orvane::cmd::NewRootCmd(run);
  orvane::command::Command& root = *tree;
  // Extra sections are looked up by command path. Taking the key from the root itself keeps the
  // two in step if the root command is renamed; only the root gets an entry here.
  settings.extraSections[root.CommandPath()] = rootSections();

  std::set<std::string> written;
  for (const orvane::command::ManPageFile& page : orvane::command::ManPages(root, settings)) {
    if (Status status = writeFile(dir / page.name, page.text); !status.ok()) return status;
    // Noted only after the write succeeded; this set is what protects a page from the removal
    // below.
    written.insert(page.name);
  }
  // Comes last, when the full set of current names is known. Run earlier, it would take pages
  // still to be written for stale ones.
  removeStalePages(dir, written);
  return orvane::base::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir, date;
  for (size_t i = 0; i < args.size(); ++i) {
    // Takes the argument after it as the date, whatever that is; when given twice, the last one
    // counts. As the final argument, "--date" has no value and falls through to the usage error.
    if (args[i] == "--date" && i + 1 < args.size()) {
      date = args[++i];
    } else if (dir.empty() && !args[i].starts_with("-")) {
      dir = args[i];
    } else {
      // An unknown option or a second directory ends up here. An empty `dir` stands for any wrong
      // command line, and leaving the loop keeps a later argument from filling it again.
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    std::cerr << "usage: orvane-gen-manpages OUTPUT-DIR [--date YYYY-MM-DD]\n";
    // Status 2 is for a wrong command line, 1 for pages that could not be written.
    return 2;
  }
  if (Status status = writePages(dir, pageDate(date)); !status.ok()) {
    std::cerr << "orvane-gen-manpages: " << status.error().text() << "\n";
    return 1;
  }
  return 0;
}
