// A fixture for commands run against a scripted service for the
// organisation kOrgID, given by flags (no configuration file).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvane::testing {

class OrgCommandTest : public ::testing::Test {
 protected:
  // Runs orvane with `args` and the flags that point it at the service.
  RunResult run(std::vector<std::string> args) {
    args.insert(args.end(), {"--server", service_.url(), "--token", "tok", "--org", kOrgID});
    RunOptions opts;
    opts.home = home_.path();
    return Orvane(std::move(args), opts);
  }

  TempDir home_;
  FakeService service_;
};

}  // namespace orvane::testing
