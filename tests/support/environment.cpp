/*
 * Changes the process's environment and notes the value each variable had before its first change,
 * which the destructor puts back.
 */
#include "support/environment.h"

#include <algorithm>
#include <cstdlib>

namespace orvane::testing {

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnvironment::remember(const std::string& name) {
  const bool known = std::any_of(saved_.begin(), saved_.end(), [&](const auto& s) { return s.first == name; });
  // Only the first value counts: on a second Set of the same name, getenv would return the test's
  // own value.
  if (known) return;
  const char* value = std::getenv(name.c_str());
  saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::Unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

ProxyEnvironment::ProxyEnvironment(const std::map<std::string, std::string>& values) {
  // Clears both spellings first, so a variable left out of values is unset rather than inherited.
  for (const char* name : kProxyVariables) Unset(name);
  for (const auto& [name, value] : values) Set(name, value);
}

CleanEnvironment::CleanEnvironment() { Set("HOME", home_.path()); }

}  // namespace orvane::testing
