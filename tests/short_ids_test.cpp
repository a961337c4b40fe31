// Short IDs: commands that take an ID accept the beginning of one, as the
// tables show them, run as a user would against a scripted service.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_service.h"
#include "support/org_commands.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

// Two IDs that share their first four bytes, and one apart.
constexpr const char* kIdA = "d6442260-559d-4e79-82c8-9680e98c5884";
// Shares d644 with kIdA and parts from it at the fifth character, so d644 is ambiguous while d6442
// and d6449 each name one ID.
constexpr const char* kIdB = "d6449999-0000-4000-8000-000000000002";
constexpr const char* kIdC = "5f4e4581-0000-4000-8000-000000000003";

// A command that takes an ID, where it sends it, and the list that its
// short IDs are looked up in.
struct IdCommand {
  std::vector<std::string> command;
  std::string method;
  std::function<std::string(const std::string& id)> itemPath;
  // Registered as an exact route, so a trailing slash has to match what the command sends:
  // /networks has none, /drift/ has one.
  std::string listPath;
  std::string nameKey;     // the member the ambiguity error shows
  std::string shownFirst;  // what comes before it there
};

// Builds the list body with the first four characters of each ID in its name: kIdC gets "Name
// 5f4e", while kIdA and kIdB both get "Name d644", so only their IDs tell them apart in the
// ambiguity error.
std::string shortIdListOf(const std::string& nameKey) {
  std::string body = "[";
  for (const char* id : {kIdA, kIdB, kIdC}) {
    if (body.size() > 1) body += ",";
    body += R"({"id":")" + std::string(id) + R"(",")" + nameKey + R"(":"Name )" + std::string(id, 4) + R"("})";
  }
  return body + "]";
}

std::vector<IdCommand> shortIdCommands() {
  // The path lambdas below copy org, since they are called after this function has returned.
  const auto org = [](std::string suffix) { return OrgPath(kOrgID, suffix); };
  return {
      {{"network", "show"}, "GET", [=](const std::string& id) { return org("/networks/" + id); }, org("/networks"),
       "name", ""},
      {{"session", "show"}, "GET", [=](const std::string& id) { return org("/sessions/" + id); }, org("/sessions"),
       "description", ""},
      {{"job", "show"}, "GET", [](const std::string& id) { return "/api/v1/jobs/" + id; }, "/api/v1/jobs/list",
       "status", "deploy_policy "},
      {{"peering", "request", "approve"}, "POST",
       [=](const std::string& id) { return org("/peering/requests/" + id + "/approve"); }, org("/peering/requests/"),
       "requester_name", ""},
      {{"peering", "request", "reject"}, "POST",
       [=](const std::string& id) { return org("/peering/requests/" + id + "/reject"); }, org("/peering/requests/"),
       "requester_name", ""},
      {{"drift", "ack"}, "POST", [=](const std::string& id) { return org("/drift/" + id + "/acknowledge"); },
       org("/drift/"), "router_name", ""},
      {{"drift", "resolve"}, "POST", [=](const std::string& id) { return org("/drift/" + id + "/resolve"); },
       org("/drift/"), "router_name", ""},
  };
}

class ShortIds : public OrgCommandTest {
 protected:
  // "METHOD path" of each request, without the query.
  std::vector<std::string> requestPaths() const {
    // Taken in the order the service logged them, which lets the tests check the sequence of calls
    // as well as their number.
    std::vector<std::string> paths;
    for (const LoggedRequest& r : service_.requests()) paths.push_back(r.method + " " + r.path);
    return paths;
  }
};

TEST_F(ShortIds, AShortIdIsLookedUpOnlyAfterTheServiceAnswers404) {
  for (const IdCommand& c : shortIdCommands()) {
    // Only the list and the full kIdC get a route. An item path with another ID falls to the
    // service's default 404, which is what sets off the lookup.
    service_.on("GET", c.listPath, Reply{200, shortIdListOf(c.nameKey)});
    service_.on(c.method, c.itemPath(kIdC), Reply{200, std::string(R"({"id":")") + kIdC + R"("})"});
    const std::string list = "GET " + c.listPath;
    const auto item = [&](const std::string& id) { return c.method + " " + c.itemPath(id); };
    struct Case {
      std::string arg;
      int status;
      std::vector<std::string> requests;
      std::string err;  // the start of standard error
    };
    const std::string shortId(kIdC, 8);
    // As long as a full ID and equal to kIdA up to the last group, yet unknown to the service: its
    // 404 must stand without a look at the list.
    const std::string full404 = "d6442260-559d-4e79-82c8-000000000000";
    // 5f4e goes out as typed, gets 404, matches only kIdC in the list and is sent again in full,
    // which makes three requests. d644 matches two IDs and abcd1234 none, so both stop after the
    // list, the latter with the service's first answer. 5f4 is below the four characters a lookup
    // needs.
    const std::vector<Case> cases = {
        {shortId, 0, {item(shortId), list, item(kIdC)}, ""},
        {"5f4e", 0, {item("5f4e"), list, item(kIdC)}, ""},
        {"d644", 1, {item("d644"), list},
         std::string("Error: ambiguous ID prefix \"d644\": matches\n  ") + kIdA + "  " + c.shownFirst + "Name d644\n  " +
             kIdB + "  " + c.shownFirst + "Name d644\nUsage:"},
        {"abcd1234", 1, {item("abcd1234"), list}, "Error: API error 404: Not found\nUsage:"},
        // A full ID, a known one or not, and a prefix too short are sent once and only once.
        {kIdC, 0, {item(kIdC)}, ""},
        {full404, 1, {item(full404)}, "Error: API error 404: Not found\n"},
        {"5f4", 1, {item("5f4")}, "Error: API error 404: Not found\n"},
    };
    for (const Case& k : cases) {
      // Earlier runs must not count: the expected requests are the whole log of this one run.
      service_.clearLog();
      std::vector<std::string> args = c.command;
      args.push_back(k.arg);
      RunResult r = run(args);
      const std::string what = c.command[0] + " " + c.command.back() + " " + k.arg;
      EXPECT_EQ(r.status, k.status) << what << "\n" << r;
      EXPECT_EQ(requestPaths(), k.requests) << what;
      // Compares only the start, as usage text may follow. For the successful cases err is empty
      // and this checks nothing.
      EXPECT_EQ(r.err.substr(0, k.err.size()), k.err) << what << "\n" << r;
      if (k.status == 0) {
        EXPECT_NE(r.out, "") << what;
      }
    }
  }
}

TEST_F(ShortIds, AFailingListKeepsTheServicesAnswer) {
  // No item route is set, so the command first gets 404 and then 500 from the list. The user must
  // see the 404, which answers what was asked.
  service_.on("GET", OrgPath(kOrgID, "/networks"), ErrorReply(500, "list broke"));
  RunResult r = run({"network", "show", "5f4e4581"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: API error 404: Not found\n", 0), 0u) << r;
}

// router and deploy go straight to the list, while policy show first asks for the item as typed,
// gets 404 because no such route exists, and only then fetches the list.
TEST_F(ShortIds, ListResolvingCommandsMatchAPrefixInTheListTheyFetch) {
  const std::string routers = std::string(R"([{"id":")") + kIdA + R"(","name":"edge-1","platform":"frr"},
      {"id":")" + kIdB + R"(","name":"edge-2","platform":"eos"},
      {"id":")" + kIdC + R"(","name":"5f4e","platform":"junos"}])";
  service_.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, routers});
  service_.on("POST", "/api/v1/artifacts/generate", Reply{200, R"({"id":"art-1"})"});
  const std::string policies = std::string(R"([{"id":")") + kIdA + R"(","name":"transit-in"},
      {"id":")" + kIdB + R"(","name":"peers-in"}])";
  service_.on("GET", OrgPath(kOrgID, "/policies/"), Reply{200, policies});
  const std::string routerList = "GET " + OrgPath(kOrgID, "/routers/");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a part of standard output
    std::string err;  // the start of standard error
    std::vector<std::string> requests;
  };
  // The match is case-sensitive, so D6442 finds nothing. d6449 fits only kIdB, hence edge-2 and
  // eos in the deploy output.
  const std::vector<Case> cases = {
      {{"router", "show", "d6442"}, 0, "Name            edge-1\n", "", {routerList}},
      {{"router", "show", "D6442"}, 1, "", "Error: router \"D6442\" not found\n", {routerList}},
      // An exact name wins over an ID prefix.
      {{"router", "show", "5f4e"}, 0, "Name            5f4e\n", "", {routerList}},
      {{"router", "show", "d644"}, 1, "",
       std::string("Error: ambiguous ID prefix \"d644\": matches\n  ") + kIdA + "  edge-1\n  " + kIdB + "  edge-2\n",
       {routerList}},
      {{"deploy", "d6449"}, 0, "Generating artifact for edge-2 (eos)...\n", "",
       {routerList, "POST /api/v1/artifacts/generate"}},
      {{"policy", "show", "d6449999"}, 0, "Name        peers-in\n", "",
       {"GET " + OrgPath(kOrgID, "/policies/d6449999"), "GET " + OrgPath(kOrgID, "/policies/")}},
      {{"policy", "show", "d644"}, 1, "", "Error: ambiguous ID prefix \"d644\": matches\n",
       {"GET " + OrgPath(kOrgID, "/policies/d644"), "GET " + OrgPath(kOrgID, "/policies/")}},
  };
  for (const Case& c : cases) {
    service_.clearLog();
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r;
    // An empty out is found at position 0 of any text, so the failing cases pass here whatever
    // they print.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r;
    EXPECT_EQ(requestPaths(), c.requests) << r;
  }
}

}  // namespace
}  // namespace orvane::testing
