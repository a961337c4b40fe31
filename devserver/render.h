// Configuration text of a router, rendered from its organisation's active
// policies and the router's BGP sessions, in the style of its platform:
// "frr", "eos" (route-maps), "junos" (set commands), "iosxr" (route-policies);
// any other platform gets the "frr" style.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "devserver/data.h"

namespace orvane::devserver {

struct ConfigInput {
  const Org& org;
  const Router& router;
  std::string policyVersion;
  std::vector<const Policy*> policies;  // active ones, in order of application
  std::vector<std::pair<const Session*, const Network*>> sessions;  // network may be null
};

// Always ends with a newline. Never throws on odd policy IR: members of the
// wrong type are ignored.
std::string renderConfig(const ConfigInput& input);

}  // namespace orvane::devserver
