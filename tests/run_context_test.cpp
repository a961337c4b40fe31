// A run with a configuration store and a client maker of the test's own:
// the commands read and write that store, never config.yaml, and make
// their clients through that maker.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/api/transport.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/command/command.h"
#include "cli/internal/config/store.h"
#include "support/environment.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace orvane::cmd {
namespace {

using orvane::testing::CleanEnvironment;
using orvane::testing::FakeService;
using orvane::testing::kOrgID;
using orvane::testing::Reply;

class MemoryStore final : public config::Store {
 public:
  explicit MemoryStore(config::Config stored) : held(std::move(stored)) {}
  base::Result<config::Config> Load() override { return held; }
  base::Status Save(const config::Config& cfg) override {
    held = cfg;
    return base::Ok();
  }
  base::Status Update(const std::function<void(config::Config&)>& change) override {
    change(held);
    return base::Ok();
  }
  base::Result<std::string> Path() override { return std::string("(memory)"); }

  config::Config held;
};

// Keeps what it was asked for; its clients go to `target` when that is
// set and otherwise never send anything.
class RecordingFactory final : public api::ClientFactory {
 public:
  std::shared_ptr<api::Client> Plain(std::string server, std::string token, std::string orgID,
                                     const api::HttpSetup& setup) override {
    asked.push_back("plain " + server + " " + token + " " + orgID);
    return std::make_shared<api::Client>(target.empty() ? server : target, token, orgID,
                                         api::Transport::NewPlain(api::kServiceTimeout), setup);
  }
  base::Result<std::shared_ptr<api::Client>> MutualTls(std::string server, std::string, std::string,
                                                       const std::string&, const std::string&, const std::string&,
                                                       const api::HttpSetup&) override {
    asked.push_back("mutual TLS " + server);
    return base::Error("not in this test");
  }

  std::string target;
  std::vector<std::string> asked;
};

// A config.yaml in HOME that a command must not read when the run has a
// store of its own.
void writeConfigFile(const CleanEnvironment& environment) {
  orvane::testing::WriteFile(environment.home() + "/.config/orvane/config.yaml",
                             std::string("server: https://file.test\ntoken: file-token\norg: ") + kOrgID + "\n", 0600);
}

struct CommandRun {
  int status;
  std::string out, err;
};
CommandRun runCommand(RunContext& run, const std::vector<std::string>& args) {
  const std::unique_ptr<command::Command> root = NewRootCmd(run);
  std::ostringstream out, err;
  const int status = command::Execute(*root, args, out, err);
  return {status, out.str(), err.str()};
}

TEST(RunContextStoreTest, MustClientReadsTheRunsStoreAndMakesItsClientThroughTheRunsFactory) {
  const CleanEnvironment environment;
  writeConfigFile(environment);
  struct Case {
    config::Config stored;
    std::string error;  // "" for a client
  };
  const Case cases[] = {
      {{}, "no server configured — run 'orvane login' first"},
      {{"https://store.test", "", kOrgID}, "not authenticated — run 'orvane login' first"},
      {{"https://store.test", "store-token", ""}, "no org configured — run 'orvane login' or pass --org"},
      {{"https://store.test", "store-token", kOrgID}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.Server + " " + c.stored.Token + " " + c.stored.Org);
    RunContext run;
    run.config = std::make_shared<MemoryStore>(c.stored);
    auto factory = std::make_shared<RecordingFactory>();
    run.clients = factory;
    auto client = mustClient(run);
    if (!c.error.empty()) {
      ASSERT_FALSE(client.ok());
      EXPECT_EQ(client.error().text(), c.error);
      EXPECT_TRUE(factory->asked.empty());
      continue;
    }
    // An ID-shaped organisation is taken as it is: nothing is sent.
    ASSERT_TRUE(client.ok()) << client.error().text();
    EXPECT_EQ((*client)->Server(), "https://store.test");
    EXPECT_EQ((*client)->Token(), "store-token");
    EXPECT_EQ((*client)->OrgID(), kOrgID);
    EXPECT_EQ(factory->asked, std::vector<std::string>{"plain https://store.test store-token "});
  }
}

TEST(RunContextStoreTest, LogoutClearsTheTokenInTheStoreAndWhoamiReadsIt) {
  const CleanEnvironment environment;
  writeConfigFile(environment);
  RunContext run;
  auto store = std::make_shared<MemoryStore>(config::Config{"https://store.test", "store-token", "acme"});
  run.config = store;

  const CommandRun logout = runCommand(run, {"logout"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "Logged out.\n");
  EXPECT_EQ(store->held, (config::Config{"https://store.test", "", "acme"}));

  const CommandRun whoami = runCommand(run, {"whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.err;
  EXPECT_EQ(whoami.out, "Not logged in. Run 'orvane login'.\n");
  EXPECT_EQ(orvane::testing::ReadFile(environment.home() + "/.config/orvane/config.yaml"),
            std::string("server: https://file.test\ntoken: file-token\norg: ") + kOrgID + "\n");
}

// whoami asks the factory for its client: the stored server is never
// reached, the factory's target is.
TEST(RunContextStoreTest, WhoamiMakesItsClientThroughTheRunsFactory) {
  const CleanEnvironment environment;
  FakeService service;
  Reply orgs{.body = R"([{"id":"o-1","slug":"acme","name":"Acme"}])"};
  orgs.headers.push_back({"Connection", "close"});
  service.on("GET", "/api/v1/orgs/", orgs);
  RunContext run;
  run.config = std::make_shared<MemoryStore>(config::Config{"https://store.test", "orvk_key", "acme"});
  auto factory = std::make_shared<RecordingFactory>();
  factory->target = service.url();
  run.clients = factory;

  const CommandRun whoami = runCommand(run, {"whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.err;
  EXPECT_EQ(whoami.out,
            "Server: https://store.test\nOrg:    acme\nOrgs available: 1\nAuth:   API key\n");
  EXPECT_EQ(factory->asked, std::vector<std::string>{"plain https://store.test orvk_key "});
  EXPECT_EQ(service.requestLines(), std::vector<std::string>{"GET /api/v1/orgs/"});
}

}  // namespace
}  // namespace orvane::cmd
