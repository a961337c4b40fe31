// The configuration store behind the commands: where server, token and
// default organisation are read from and written to. The file store is
// config.yaml (config.h); tests hand a run a store of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/internal/base/result.h"
#include "cli/internal/config/config.h"

namespace orvane::config {

class Store {
 public:
  virtual ~Store() = default;
  // The stored configuration; nothing stored gives an empty Config.
  virtual base::Result<Config> Load() = 0;
  // Replaces the stored configuration as a whole.
  virtual base::Status Save(const Config& cfg) = 0;
  // Reads, changes and writes the configuration with no other writer's
  // change lost meanwhile; a configuration that can't be read fails
  // before anything is written.
  virtual base::Status Update(const std::function<void(Config&)>& change) = 0;
  // Where the configuration is kept, as the user is told it.
  virtual base::Result<std::string> Path() = 0;
};

// The store in config.yaml, through the functions of config.h.
std::shared_ptr<Store> FileStore();

}  // namespace orvane::config
