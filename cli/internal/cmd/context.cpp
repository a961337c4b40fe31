#include <sys/stat.h>

#include "cli/internal/api/client.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/config/config.h"
#include "cli/internal/config/credentials.h"
#include "cli/internal/output/output.h"

#include <fmt/format.h>
#include <filesystem>
#include <optional>

namespace orvane::cmd {

namespace {

// An organisation ID is 36 bytes with a hyphen after the eighth.
bool looksLikeOrgID(std::string_view org) { return org.size() == 36 && org[8] == '-'; }

const std::string& firstNonEmpty(const std::string& flag, const std::string& variable,
                                 const std::string& configured) {
  if (!flag.empty()) return flag;
  return variable.empty() ? configured : variable;
}

}  // namespace

ServiceSettings mergeSettings(const RunContext& global, const config::Config& cfg) {
  return {firstNonEmpty(global.server, global.env.server, cfg.Server),
          firstNonEmpty(global.token, global.env.token, cfg.Token), firstNonEmpty(global.org, global.env.org, cfg.Org)};
}

base::Result<std::shared_ptr<api::Client>> mustClient(const RunContext& global) {
  auto cfg = global.config->Load();
  if (!cfg.ok()) return command::FatalError(base::Error::wrap("loading config", cfg.error()));

  const auto [server, token, org] = mergeSettings(global, *cfg);
  if (server.empty()) return command::FatalError(base::Error("no server configured — run 'orvane login' first"));
  if (token.empty()) return command::FatalError(base::Error("not authenticated — run 'orvane login' first"));
  if (org.empty()) return command::FatalError(base::Error("no org configured — run 'orvane login' or pass --org"));

  // On an enrolled machine the organisation lookup goes the same way as
  // the command's own requests: with the client certificate, trusting the
  // CA file. A certificate that can't be used is reported once the
  // organisation is known, as a lookup without it would have found it.
  std::optional<base::Result<std::shared_ptr<api::Client>>> enrolled;
  if (enrolledCertExists()) {
    if (auto paths = config::CertPaths(); paths.ok()) {
      enrolled = global.clients->MutualTls(server, token, "", paths->Cert, paths->Key, paths->CA, global.http);
    }
  }
  const bool mutualTls = enrolled && enrolled->ok();
  const auto unscoped = mutualTls ? **enrolled : global.clients->Plain(server, token, "", global.http);
  const auto orgID = resolveOrgID(*unscoped, org);
  if (!orgID.ok()) return orgID.error();
  if (enrolled && !mutualTls) return command::FatalError(base::Error::wrap("setting up mTLS", enrolled->error()));
  return unscoped->ForOrg(*orgID);
}

base::Result<std::string> lookUpOrgID(const std::string& org, const OrgLister& listOrgs) {
  if (looksLikeOrgID(org)) return org;

  auto orgs = listOrgs();
  if (!orgs.ok()) return base::Error::wrap("resolving org", orgs.error());
  if (orgs->has_value()) {
    for (const api::Org& candidate : **orgs) {
      if (candidate.Slug == org || candidate.ID == org) return candidate.ID;
    }
  }
  return base::Error(fmt::format("org {} not found", base::Quote(org)));
}

base::Result<std::string> resolveOrgID(api::Client& unscoped, const std::string& org) {
  auto orgID = lookUpOrgID(org, [&] { return unscoped.ListOrgs(); });
  if (!orgID.ok()) return command::FatalError(orgID.error());
  return orgID;
}

base::Result<std::string> routerIDFilter(api::Client& client, const std::string& routerFilter) {
  if (routerFilter.empty() || routerFilter.size() == 36) return routerFilter;
  auto router = client.FindRouterByName(routerFilter);
  if (!router.ok()) return router.error();
  return router->ID;
}

output::Format outFormat(const RunContext& global) {
  if (!global.jq.empty()) return output::Format::Json;
  auto format = output::ParseFormat(global.output);
  if (!format.ok()) {
    // The warning may fail to arrive; the output still goes out.
    output::WriteReport("warning: " + format.error().text() + "\n", global.stderrIsTerminal);
    return output::Format::Table;
  }
  return *format;
}

bool enrolledCertExists() {
  auto paths = config::CertPaths();
  if (!paths.ok()) return false;
  // A switch to new files that a killed enrollment left half done is
  // finished first, so that the key and the certificate belong together.
  (void)config::FinishCredentialSwitch(std::filesystem::path(paths->Cert).parent_path().string());
  struct stat st {};
  return ::stat(paths->Cert.c_str(), &st) == 0;
}

}  // namespace orvane::cmd
