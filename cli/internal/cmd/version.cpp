/*
 * Prints the banner, version and rights notice and, with --check, compares the running version
 * with the one published at the run's update-check address. The version text is written before the
 * request is made, so a slow or failing check does not hold it back from the output stream.
 */
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "cli/internal/api/transport.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

namespace {

constexpr auto kUpdateCheckTimeout = std::chrono::seconds(5);
// Applied before trimming, so blanks around the version use up part of it.
constexpr size_t kVersionDocumentLimit = 32;
constexpr const char* kRightsNotice = "Copyright (c) 2026 Orvane Networks. All rights reserved.";

base::Status runVersion(std::ostream& out, bool check, const RunContext& run);

}  // namespace

std::unique_ptr<command::Command> versionCmd(const RunContext& global) {
  auto cmd = std::make_unique<command::Command>();
  cmd->Use = "version";
  cmd->Short = "Show version information";
  cmd->Examples = {
      {"Show the version of this program:",
       "orvane version"},
      {"Also ask whether a newer version has been released:",
       "orvane version --check"},
  };
  // The flag set gets only a raw pointer; the copy captured by Run keeps the bool alive after this
  // function returns.
  auto check = std::make_shared<bool>(false);
  cmd->Flags().Bool(check.get(), "check", 0, false, "check for a newer version");
  cmd->Run = [check, &global](command::Command& self, const command::Args&) {
    return runVersion(self.Out(), *check, global);
  };
  return cmd;
}

// The latest released version published at `url`: the first bytes of the
// document, trimmed. The response status is not looked at.
base::Result<std::string> fetchLatestVersion(const std::string& url, const api::HttpSetup& http) {
  auto body = api::FetchPrefix(url, kUpdateCheckTimeout, kVersionDocumentLimit, http);
  if (!body.ok()) return body.error();
  // Without trimming, a document of "1.4.0" and a newline would not equal the running version
  // "1.4.0".
  return base::TrimSpace(*body);
}

namespace {

// A failed fetch is told as ordinary output and not returned, so `version --check` still succeeds
// when the check cannot be made.
void checkForUpdate(std::ostream& out, const RunContext& run) {
  auto latest = fetchLatestVersion(run.updateCheckURL, run.http);
  if (!latest.ok()) {
    out << fmt::format("Could not check for updates: {}\n", run.displayed(latest.error().text()));
    return;
  }
  // A "dev" build gets no update text, whatever is published. An empty document gives no update
  // text either.
  if (!latest->empty() && *latest != run.version && run.version != "dev") {
    out << fmt::format(
        "A newer version is available: {}\n"
        "Update: sudo apt-get update && sudo apt-get install --only-upgrade orvane-cli\n",
        run.displayed(*latest));
  } else if (*latest == run.version) {
    out << "You are running the latest version.\n";
  }
}

base::Status runVersion(std::ostream& out, bool check, const RunContext& run) {
  out << fmt::format("{}\nOrvane CLI\nversion {}\n{}\n", Banner(), run.version, kRightsNotice);
  if (check) checkForUpdate(out, run);
  return base::Ok();
}

}  // namespace

}  // namespace orvane::cmd
