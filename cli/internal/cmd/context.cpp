#include <sys/stat.h>

#include "cli/internal/api/client.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/config/config.h"
#include "cli/internal/output/output.h"

#include <fmt/format.h>
#include <cstdio>

namespace orvane::cmd {

namespace {

// An organisation ID is 36 bytes with a hyphen after the eighth.
bool looksLikeOrgID(const std::string& org) { return org.size() == 36 && org[8] == '-'; }

const std::string& firstNonEmpty(const std::string& flag, const std::string& configured) {
  return flag.empty() ? configured : flag;
}

}  // namespace

std::shared_ptr<api::Client> mustClient() {
  auto cfg = config::Load();
  if (!cfg.ok()) output::Fatal("loading config: {}", cfg.error().text());

  const std::string server = firstNonEmpty(flagServer, cfg->Server);
  const std::string token = firstNonEmpty(flagToken, cfg->Token);
  const std::string org = firstNonEmpty(flagOrg, cfg->Org);
  if (server.empty()) output::Fatal("no server configured — run 'orvane login' first");
  if (token.empty()) output::Fatal("not authenticated — run 'orvane login' first");
  if (org.empty()) output::Fatal("no org configured — run 'orvane login' or pass --org");

  const std::string orgID = resolveOrgID(server, token, org);

  if (enrolledCertExists()) {
    if (auto paths = config::CertPaths(); paths.ok()) {
      auto client = api::Client::NewWithMTLS(server, token, orgID, paths->Cert, paths->Key, paths->CA);
      if (!client.ok()) output::Fatal("setting up mTLS: {}", client.error().text());
      return *client;
    }
  }
  return api::Client::New(server, token, orgID);
}

std::string resolveOrgID(const std::string& server, const std::string& token, const std::string& org) {
  if (looksLikeOrgID(org)) return org;

  auto orgs = api::Client::New(server, token, "")->ListOrgs();
  if (!orgs.ok()) output::Fatal("resolving org: {}", orgs.error().text());
  if (orgs->has_value()) {
    for (const api::Org& candidate : **orgs) {
      if (candidate.Slug == org || candidate.ID == org) return candidate.ID;
    }
  }
  output::Fatal("org {} not found", base::Quote(org));
}

output::Format outFormat() {
  auto format = output::ParseFormat(flagOutput);
  if (!format.ok()) {
    fmt::print(stderr, "warning: {}\n", format.error().text());
    return output::Format::Table;
  }
  return *format;
}

bool enrolledCertExists() {
  auto paths = config::CertPaths();
  if (!paths.ok()) return false;
  struct stat st {};
  return ::stat(paths->Cert.c_str(), &st) == 0;
}

}  // namespace orvane::cmd
