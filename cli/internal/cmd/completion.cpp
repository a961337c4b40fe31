// Completion hooks of orvane's commands. Names and IDs come from the
// service while the user presses Tab, so the lookup has to be quick and
// quiet: it never prompts, never prints, sends at most two requests (the
// organisation list, then the records) within two seconds in total, and
// offers nothing at all when anything goes wrong. Organisation slugs for
// --org come from the organisation list alone.
#include "cli/internal/cmd/completion.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/api/client.h"
#include "cli/internal/api/transport.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/command/completion.h"
#include "cli/internal/config/config.h"

namespace orvane::cmd {

namespace {

using Clock = std::chrono::steady_clock;
using command::Completion;

// The whole time a live lookup may take, both requests included.
constexpr std::chrono::milliseconds kLookupBudget{2000};

// ---- a client within the time budget --------------------------------------------

// The time left until `deadline`; an error once it has passed.
base::Result<std::chrono::milliseconds> timeLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return base::Error("completion lookup: out of time");
  return left;
}

// The transport for a lookup request: mutual TLS on an enrolled machine.
base::Result<std::shared_ptr<api::Transport>> transportFor(Clock::time_point deadline) {
  auto left = timeLeft(deadline);
  if (!left.ok()) return left.error();
  if (enrolledCertExists()) {
    if (auto paths = config::CertPaths(); paths.ok()) {
      return api::Transport::NewMutualTls(paths->Cert, paths->Key, paths->CA, *left);
    }
  }
  return api::Transport::NewPlain(*left);
}

// The organisations that `token` may see, asked for the way the records
// are; the request gets the time that is left when it starts.
base::Result<api::List<api::Org>> listOrgs(const std::string& server, const std::string& token,
                                           Clock::time_point deadline, const api::HttpSetup& http) {
  auto transport = transportFor(deadline);
  if (!transport.ok()) return transport.error();
  return api::Client(server, token, "", std::move(*transport), http).ListOrgs();
}

// Where a live lookup goes: the stored configuration under the global flags
// typed on the line, like a command would use, but every problem is an
// error value instead of the end of the process.
base::Result<ServiceSettings> lookupSettings(const RunContext& global) {
  auto cfg = global.config->Load();
  if (!cfg.ok()) return cfg.error();
  ServiceSettings settings = mergeSettings(global, *cfg);
  settings.server = base::StripTrailingSlashes(std::move(settings.server));
  if (settings.server.empty() || settings.token.empty()) return base::Error("completion lookup: not configured");
  return settings;
}

// The client for a live lookup of the organisation's records.
base::Result<std::unique_ptr<api::Client>> lookupClient(const RunContext& global,
                                                        Clock::time_point deadline) {
  auto settings = lookupSettings(global);
  if (!settings.ok()) return settings.error();
  if (settings->org.empty()) return base::Error("completion lookup: not configured");

  auto orgID =
      lookUpOrgID(settings->org, [&] { return listOrgs(settings->server, settings->token, deadline, global.http); });
  if (!orgID.ok()) return orgID.error();
  auto transport = transportFor(deadline);
  if (!transport.ok()) return transport.error();
  return std::make_unique<api::Client>(settings->server, settings->token, *orgID, std::move(*transport),
                                       global.http);
}

// ---- live candidates --------------------------------------------------------------

// One candidate made from a record: the value and its description.
template <typename T>
using Describe = std::function<std::pair<std::string, std::string>(const T&)>;
template <typename T>
using Fetch = std::function<base::Result<api::List<T>>(api::Client&)>;

// The candidates that `records` give for `toComplete`, in the service's
// order; none (and no file names) when the lookup failed.
template <typename T>
Completion candidatesFrom(const base::Result<api::List<T>>& records, const Describe<T>& describe,
                          const std::string& toComplete) {
  Completion completion{{}, command::kCompNoFileComp};
  if (!records.ok() || !records->has_value()) return completion;
  for (const T& record : **records) {
    auto [value, description] = describe(record);
    if (value.empty() || !value.starts_with(toComplete)) continue;
    completion.candidates.push_back(description.empty() ? value : value + "\t" + description);
  }
  return completion;
}

// Completes from one list request of the organisation's records.
template <typename T>
command::CompleteFunc liveValues(const RunContext& global, Fetch<T> fetch, Describe<T> describe) {
  return [&global, fetch, describe](command::Command&, const command::Args&, const std::string& toComplete) {
    auto client = lookupClient(global, Clock::now() + kLookupBudget);
    if (!client.ok()) return Completion{{}, command::kCompNoFileComp};
    return candidatesFrom<T>(fetch(**client), describe, toComplete);
  };
}

// The slugs of the organisations the token may see, described by their names.
command::CompleteFunc orgSlugs(const RunContext& global) {
  return [&global](command::Command&, const command::Args&, const std::string& toComplete) {
    auto settings = lookupSettings(global);
    if (!settings.ok()) return Completion{{}, command::kCompNoFileComp};
    const auto deadline = Clock::now() + kLookupBudget;
    return candidatesFrom<api::Org>(listOrgs(settings->server, settings->token, deadline, global.http),
                                    [](const api::Org& o) { return std::pair{o.Slug, o.Name}; }, toComplete);
  };
}

// For commands that take exactly one argument: nothing once it is typed.
command::CompleteFunc firstArgOnly(command::CompleteFunc complete) {
  return [complete](command::Command& cmd, const command::Args& args, const std::string& toComplete) {
    if (!args.empty()) return Completion{{}, command::kCompNoFileComp};
    return complete(cmd, args, toComplete);
  };
}

// Words joined by single spaces, empty ones left out.
std::string joinWords(std::initializer_list<std::string> words) {
  std::string text;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

std::string asn(int64_t number) { return "AS" + std::to_string(number); }

command::CompleteFunc routerNames(const RunContext& global) {
  return liveValues<api::Router>(global, &api::Client::ListRouters, [](const api::Router& r) {
    return std::pair{r.Name, joinWords({r.Platform, r.ManagementIP})};
  });
}

command::CompleteFunc siteNames(const RunContext& global) {
  return liveValues<api::Site>(global, &api::Client::ListSites, [](const api::Site& s) {
    return std::pair{s.Name, joinWords({s.City, s.Country})};
  });
}

command::CompleteFunc routerIDs(const RunContext& global) {
  return liveValues<api::Router>(global, &api::Client::ListRouters, [](const api::Router& r) {
    return std::pair{r.ID, r.Name};
  });
}

command::CompleteFunc policyNames(const RunContext& global) {
  return liveValues<api::Policy>(global, &api::Client::ListPolicies, [](const api::Policy& p) {
    return std::pair{p.Name, p.Direction};
  });
}

command::CompleteFunc networkIDs(const RunContext& global) {
  return liveValues<api::Network>(global, &api::Client::ListNetworks, [](const api::Network& n) {
    return std::pair{n.ID, joinWords({asn(n.ASN), n.Name})};
  });
}

command::CompleteFunc sessionIDs(const RunContext& global) {
  return liveValues<api::Session>(global, &api::Client::ListSessions, [](const api::Session& s) {
    return std::pair{s.ID, joinWords({s.PeerIP, s.Description})};
  });
}

command::CompleteFunc jobIDs(const RunContext& global) {
  return liveValues<api::Job>(
      global, [](api::Client& c) { return c.ListJobs("", ""); },
      [](const api::Job& j) {
        return std::pair{j.ID, joinWords({j.Status, j.operation()})};
      });
}

command::CompleteFunc driftIDs(const RunContext& global) {
  return liveValues<api::DriftRecord>(
      global, [](api::Client& c) { return c.ListDrift("", ""); },
      [](const api::DriftRecord& d) {
        return std::pair{d.ID, joinWords({d.RouterName, d.DriftType, d.Status})};
      });
}

command::CompleteFunc peeringRequestIDs(const RunContext& global) {
  return liveValues<api::PeeringRequest>(
      global, &api::Client::ListPeeringRequests, [](const api::PeeringRequest& p) {
        return std::pair{p.ID, joinWords({asn(p.PeerASN), p.PeerName, p.Status})};
      });
}

// ---- fixed values -----------------------------------------------------------------

// The values given, in their order (a life cycle reads best as it runs).
command::CompleteFunc fixedValues(std::vector<std::string> values) {
  return [values](command::Command&, const command::Args&, const std::string& toComplete) {
    return Completion{command::WithPrefix(values, toComplete),
                      command::kCompNoFileComp | command::kCompKeepOrder};
  };
}

// ---- attaching the hooks ----------------------------------------------------------

// The command at `path` below `root`, or null when it is not registered.
command::Command* commandAt(command::Command& root, std::initializer_list<const char*> path) {
  command::Command* cmd = &root;
  for (const char* name : path) {
    if (cmd == nullptr) return nullptr;
    cmd = cmd->FindChild(name);
  }
  return cmd;
}

void completeArgs(command::Command& root, std::initializer_list<const char*> path,
                  command::CompleteFunc complete) {
  if (command::Command* cmd = commandAt(root, path)) cmd->CompleteArgs = firstArgOnly(std::move(complete));
}

void completeFlag(command::Command& root, std::initializer_list<const char*> path, const char* flag,
                  command::CompleteFunc complete) {
  command::Command* cmd = commandAt(root, path);
  if (cmd == nullptr) return;
  if (command::Flag* found = cmd->AllFlags().Lookup(flag)) found->complete = std::move(complete);
}

// Only `deploy --routers-from` takes a file: where no hook says otherwise,
// the shell is told not to offer file names.
void noFileNames(command::Command& cmd) {
  if (!cmd.CompleteArgs) cmd.CompleteArgs = command::NoCompletions;
  for (command::Flag* flag : cmd.LocalFlags()) {
    if (!flag->IsBool() && !flag->complete) flag->complete = command::NoCompletions;
  }
  for (const auto& child : cmd.Commands()) noFileNames(*child);
}

void addLiveCompletion(command::Command& root, const RunContext& global) {
  completeArgs(root, {"router", "show"}, routerNames(global));
  completeArgs(root, {"deploy"}, routerNames(global));
  completeArgs(root, {"artifact", "preview"}, routerNames(global));
  completeArgs(root, {"policy", "show"}, policyNames(global));
  completeArgs(root, {"network", "show"}, networkIDs(global));
  completeArgs(root, {"session", "show"}, sessionIDs(global));
  completeArgs(root, {"job", "show"}, jobIDs(global));
  completeArgs(root, {"job", "watch"}, jobIDs(global));
  completeArgs(root, {"drift", "ack"}, driftIDs(global));
  completeArgs(root, {"drift", "resolve"}, driftIDs(global));
  completeArgs(root, {"peering", "request", "approve"}, peeringRequestIDs(global));
  completeArgs(root, {"peering", "request", "reject"}, peeringRequestIDs(global));
  completeFlag(root, {"job", "list"}, "router", routerNames(global));
  completeFlag(root, {"deploy"}, "site", siteNames(global));
  completeFlag(root, {"deploy"}, "routers-from", [](command::Command&, const command::Args&, const std::string&) {
    return command::Completion{};  // the shell's own file names
  });
  completeFlag(root, {"drift", "list"}, "router", routerIDs(global));
  completeFlag(root, {}, "org", orgSlugs(global));
}

void addFixedCompletion(command::Command& root) {
  completeFlag(root, {}, "output", fixedValues({"table\taligned text columns", "json\tindented JSON"}));
  completeFlag(root, {"job", "list"}, "status", fixedValues({"pending", "running", "success", "failed"}));
  completeFlag(root, {"peering", "request", "list"}, "status", fixedValues({"pending", "approved", "rejected"}));
  completeFlag(root, {"drift", "list"}, "status", fixedValues({"open", "acknowledged", "resolved"}));
}

}  // namespace

namespace {

// The manual pages' examples of the completion commands.
void addCompletionExamples(command::Command& root) {
  command::Command* completion = root.FindChild("completion");
  if (completion == nullptr) return;
  completion->Examples = {
      {"Load completions for bash into the current shell:", "source <(orvane completion bash)"},
      {"Install completions for zsh for every new shell:", "orvane completion zsh > \"${fpath[1]}/_orvane\""},
  };
  const std::pair<const char*, std::vector<command::Example>> shells[] = {
      {"bash",
       {{"Load completions into the current shell:", "source <(orvane completion bash)"},
        {"Install them for every new shell:", "orvane completion bash > /etc/bash_completion.d/orvane"}}},
      {"zsh",
       {{"Load completions into the current shell:", "source <(orvane completion zsh)"},
        {"Install them for every new shell:", "orvane completion zsh > \"${fpath[1]}/_orvane\""}}},
      {"fish",
       {{"Load completions into the current shell:", "orvane completion fish | source"},
        {"Install them for every new shell:", "orvane completion fish > ~/.config/fish/completions/orvane.fish"}}},
      {"powershell",
       {{"Load completions into the current shell:", "orvane completion powershell | Out-String | Invoke-Expression"},
        {"Install them for every new shell:", "orvane completion powershell >> $PROFILE"}}},
  };
  for (const auto& [shell, examples] : shells) {
    if (command::Command* command = completion->FindChild(shell)) command->Examples = examples;
  }
}

}  // namespace

void addCompletion(command::Command& root, const RunContext& global) {
  command::AddCompletionCommands(root);
  addCompletionExamples(root);
  addLiveCompletion(root, global);
  addFixedCompletion(root);
  noFileNames(root);
}

}  // namespace orvane::cmd
