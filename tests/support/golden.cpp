/*
 * Joins the name to ORVANE_TEST_GOLDEN_DIR and returns what ReadFile gives, so a failed read never
 * reaches a comparison.
 */
#include "support/golden.h"

#include "support/fatal.h"
#include "support/temp_dir.h"

namespace orvane::testing {

std::string Golden(std::string_view name) {
  const std::string path = std::string(ORVANE_TEST_GOLDEN_DIR) + "/" + std::string(name);
  auto text = ReadFile(path);
  if (!text) Die("reading " + path + " failed");
  return *text;
}

}  // namespace orvane::testing
