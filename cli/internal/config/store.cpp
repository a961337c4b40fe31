/*
 * Offers the configuration file as a Store that keeps no state of its own.
 */
#include "cli/internal/config/store.h"

namespace orvane::config {

namespace {

class ConfigFile final : public Store {
 public:
  // The config:: prefix is needed: a bare Load() would call this method itself.
  base::Result<Config> Load() override { return config::Load(); }
  base::Status Save(const Config& cfg) override { return config::Save(cfg); }
  base::Status Update(const std::function<void(Config&)>& change) override { return config::Update(change); }
  base::Result<std::string> Path() override { return config::Path(); }
};

}  // namespace

std::shared_ptr<Store> FileStore() { return std::make_shared<ConfigFile>(); }

}  // namespace orvane::config
