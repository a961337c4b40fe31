// `orvane version` and its update check, run as a user would. The test
// builds read the latest version from a host that only the fake service,
// acting as the HTTP proxy, answers.
#include <gtest/gtest.h>

#include <string>

#include "support/binaries.h"
#include "support/fake_service.h"
#include "support/process.h"

namespace orvane::testing {
namespace {

constexpr const char* kBanner =
    " ______________________________________________________\n"
    "|                                                      |\n"
    "|     ___    _ __  __   __   __ _   _ __     ___       |\n"
    "|    / _ \\  | '__| \\ \\ / /  / _` | | '_ \\   / _ \\      |\n"
    "|   | (_) | | |     \\ V /  | (_| | | | | | |  __/  _   |\n"
    "|    \\___/  |_|      \\_/    \\__,_| |_| |_|  \\___| (_)  |\n"
    "|                                                      |\n"
    "|______________________________________________________|\n";
constexpr const char* kNotice = "Copyright (c) 2026 Orvane Networks. All rights reserved.\n";
constexpr const char* kNewer =
    "A newer version is available: {}\n"
    "Update: sudo apt-get update && sudo apt-get install --only-upgrade orvane-cli\n";
constexpr const char* kLatest = "You are running the latest version.\n";

std::string versionBlock(const std::string& version) {
  return std::string(kBanner) + "\nOrvane CLI\nversion " + version + "\n" + kNotice;
}

RunResult runCheck(const std::string& binary, const std::string& proxy) {
  RunOptions opts;
  opts.binary = binary;
  opts.args = {"version", "--check"};
  opts.env["HTTP_PROXY"] = proxy;
  opts.timeout = std::chrono::seconds(15);
  return Run(opts);
}

TEST(Version, PrintsTheVersionBlockAndNothingElse) {
  for (const auto& args : {std::vector<std::string>{"version"},
                           std::vector<std::string>{"version", "extra", "words"}}) {
    RunResult r = Orvane(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, versionBlock(ORVANE_TEST_VERSION)) << r;
    EXPECT_EQ(r.err, "");
  }
}

struct CheckCase {
  const char* name;
  const char* binary;
  int status;
  std::string document;
  std::string expectedTail;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class VersionCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(VersionCheck, ComparesThePublishedVersion) {
  const CheckCase& c = GetParam();
  FakeService proxy;
  proxy.on("GET", ORVANE_TEST_UPDATE_URL, Reply{c.status, c.document, "text/plain"});

  RunResult r = runCheck(c.binary, proxy.url());

  const bool dev = std::string(c.binary) == kDevTestBinary;
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, versionBlock(dev ? "dev" : "0.13.3") + c.expectedTail) << r;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(proxy.requestCount(), 1u);
  const LoggedRequest req = proxy.requests()[0];
  EXPECT_FALSE(req.hasHeader("Authorization"));
  EXPECT_FALSE(req.hasHeader("Content-Type"));
}

std::string newer(const std::string& v) { return fmt::format(fmt::runtime(kNewer), v); }

INSTANTIATE_TEST_SUITE_P(
    Outcomes, VersionCheck,
    ::testing::Values(
        CheckCase{"Same", kReleaseTestBinary, 200, "0.13.3", kLatest},
        CheckCase{"SameWithWhiteSpace", kReleaseTestBinary, 200, "0.13.3\n   \t\n", kLatest},
        CheckCase{"Newer", kReleaseTestBinary, 200, "0.14.0\n", newer("0.14.0")},
        CheckCase{"OlderCountsAsNewer", kReleaseTestBinary, 200, "0.13.2", newer("0.13.2")},
        CheckCase{"EmptyDocument", kReleaseTestBinary, 200, "", ""},
        CheckCase{"OnlyFirst32BytesCount", kReleaseTestBinary, 200,
                  "0.13.3" + std::string(26, ' ') + "-rc1 and more text", kLatest},
        CheckCase{"LongFirstLineIsCut", kReleaseTestBinary, 200,
                  std::string(40, '9'), newer(std::string(32, '9'))},
        CheckCase{"ErrorPageIsTakenAsTheAnswer", kReleaseTestBinary, 404,
                  "404 page not found\n", newer("404 page not found")},
        CheckCase{"DevBuildNeverAdvisesUpgrade", kDevTestBinary, 200, "0.14.0", ""},
        CheckCase{"DevBuildMatchesDev", kDevTestBinary, 200, "dev\n", kLatest}),
    [](const ::testing::TestParamInfo<CheckCase>& check) { return std::string(check.param.name); });

TEST(VersionCheckFailure, NoAnswerWithinFiveSeconds) {
  FakeService proxy;
  proxy.on("GET", ORVANE_TEST_UPDATE_URL,
           Reply{200, "0.14.0", "text/plain", {}, std::chrono::seconds(8)});

  RunResult r = runCheck(kReleaseTestBinary, proxy.url());

  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.rfind(versionBlock("0.13.3") + "Could not check for updates: GET \"" +
                            ORVANE_TEST_UPDATE_URL + "\": ",
                        0),
            0u)
      << r;
  EXPECT_NE(r.out.find("imed out"), std::string::npos) << r;
  EXPECT_LT(r.elapsed, std::chrono::seconds(8));
}

TEST(VersionCheckFailure, NothingListening) {
  FakeService proxy;
  const std::string url = proxy.url();
  proxy.stop();

  RunResult r = runCheck(kReleaseTestBinary, url);

  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.rfind(versionBlock("0.13.3") + "Could not check for updates: ", 0), 0u) << r;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace orvane::testing
