// The parts of the client context that need no process: the global flags
// over the configuration file, and an organisation's ID from a slug or an ID.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/cmd/root.h"

namespace orvane::cmd {
namespace {

TEST(MergeSettingsTest, NonEmptyFlagsWinFieldByField) {
  struct Case {
    RunContext global;
    config::Config cfg;
    ServiceSettings want;
  };
  const Case cases[] = {
      {{}, {"https://cfg", "cfg-token", "cfg-org"}, {"https://cfg", "cfg-token", "cfg-org"}},
      {{"https://flag", "flag-token", "flag-org", "json"},
       {"https://cfg", "cfg-token", "cfg-org"},
       {"https://flag", "flag-token", "flag-org"}},
      {{"", "flag-token", "", ""}, {"https://cfg", "", "cfg-org"}, {"https://cfg", "flag-token", "cfg-org"}},
      // Nothing is trimmed: a blank flag is a value of its own.
      {{" ", "", "", ""}, {"https://cfg/", "", ""}, {" ", "", ""}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    const ServiceSettings got = mergeSettings(c.global, c.cfg);
    EXPECT_EQ(got.server, c.want.server);
    EXPECT_EQ(got.token, c.want.token);
    EXPECT_EQ(got.org, c.want.org);
  }
}

constexpr const char* kID = "0d0f2a55-7b44-4c4e-9d2b-9b1f8e0c7a11";

api::Org orgWith(std::string id, std::string slug) {
  api::Org o;
  o.ID = std::move(id);
  o.Slug = std::move(slug);
  return o;
}

TEST(LookUpOrgIDTest, IdShapedValuesSkipTheListAndSlugsAreMatchedExactly) {
  const api::List<api::Org> orgs = std::vector<api::Org>{
      orgWith("o-1", "acme"),
      orgWith("o-2", "o-3"),  // a slug equal to another organisation's ID
      orgWith("o-3", "pampa"),
      orgWith("11111111-2222-3333-4444-555555555555", "other"),
  };
  struct Case {
    std::string org;
    base::Result<api::List<api::Org>> listed;
    bool listAsked;
    std::string want;  // the ID, or the error's text
  };
  const Case cases[] = {
      {kID, base::Error("must not be asked"), false, kID},
      {std::string(36, 'x').replace(8, 1, "-"), base::Error("must not be asked"), false,
       std::string(36, 'x').replace(8, 1, "-")},
      {"acme", orgs, true, "o-1"},
      {"o-3", orgs, true, "o-2"},  // the first organisation that matches wins
      {"pampa", orgs, true, "o-3"},
      {"11111111-2222-3333-4444-555555555555", orgs, false, "11111111-2222-3333-4444-555555555555"},
      {"other", orgs, true, "11111111-2222-3333-4444-555555555555"},
      {"ACME", orgs, true, R"(org "ACME" not found)"},
      {" acme", orgs, true, R"(org " acme" not found)"},
      {"a\"b\n", orgs, true, R"(org "a\"b\n" not found)"},
      // 36 bytes without the hyphen after the eighth; 35 and 37 bytes with it.
      {std::string(36, 'x'), orgs, true, fmt::format(R"(org "{}" not found)", std::string(36, 'x'))},
      {std::string(kID, 35), orgs, true, fmt::format(R"(org "{}" not found)", std::string(kID, 35))},
      {fmt::format("{}1", kID), orgs, true, fmt::format(R"(org "{}1" not found)", kID)},
      {"", orgs, true, R"(org "" not found)"},
      {"acme", api::List<api::Org>{}, true, R"(org "acme" not found)"},
      {"acme", api::List<api::Org>{std::vector<api::Org>{}}, true, R"(org "acme" not found)"},
      {"acme", base::Error::wrap("API error 401", base::Error("Not authenticated")), true,
       "resolving org: API error 401: Not authenticated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.org);
    bool asked = false;
    auto got = lookUpOrgID(c.org, [&] {
      asked = true;
      return c.listed;
    });
    EXPECT_EQ(asked, c.listAsked);
    EXPECT_EQ(got.ok() ? *got : got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace orvane::cmd
