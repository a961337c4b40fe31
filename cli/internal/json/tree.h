// The tree behind json::Value. Only the code that builds or walks trees
// includes this header.
#pragma once

#include <nlohmann/json.hpp>

#include "cli/internal/json/value.h"

namespace orvane::json {

// Objects keep their members in ascending key order.
struct Tree {
  nlohmann::json node;
};

Value MakeValue(nlohmann::json node);

}  // namespace orvane::json
