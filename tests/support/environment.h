// Environment variables of one test, put back as they were afterwards:
// HOME and the proxy variables, which the code under test reads from the
// process's own environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace orvane::testing {

// The proxy variables the transport reads, in both spellings.
inline constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                                  "NO_PROXY",   "no_proxy",   "ALL_PROXY",   "all_proxy"};

// Sets and removes variables while it lives; every variable it touched is
// given back its earlier value (or removed again) when it goes, also one
// that the test changed directly meanwhile.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// No proxy variables but `values` while it lives.
class ProxyEnvironment : public ScopedEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values = {});
};

// HOME on a fresh directory and no proxy variables, as the program's runs
// have them.
class CleanEnvironment : public ProxyEnvironment {
 public:
  CleanEnvironment();
  const std::string& home() const { return home_.path(); }

 private:
  TempDir home_;
};

}  // namespace orvane::testing
