// `deploy --wait` and `job watch`, run as a user would against a scripted
// service and against the development server: how each end of a job is
// reported, retries, the search for a job that is listed late, JSON
// output, the status line on a terminal and in a pipe, and Ctrl-C.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/devserver.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

// Runs the command-line program through `Orvane` and compares its exit status, standard output,
// standard error, terminal text and the requests it sent with what a script predicts. The
// `DeployWait` fixture registers default answers in its `FakeService`; a test then puts its own
// replies in place for the job path or the job list before it calls `run`, since the program sees
// whatever is registered at that moment. Counts come from the service's request log, which lasts
// as long as the fixture unless it is cleared. The closing test swaps the scripted service for a
// real `DevServer` process per case.
constexpr const char* kWatchRouters =
    R"([{"id":"aaaaaaaa-0000-0000-0000-000000000001","name":"edge-1","platform":"frr"}])";
// The artifact id ties a deployment to its job: `jobRecord` uses `art-1` by default, and the wait
// picks the listed job that carries it. The router id must equal the one in `kWatchRouters`.
constexpr const char* kWatchArtifact =
    R"({"id":"art-1","org_id":"o","router_id":"aaaaaaaa-0000-0000-0000-000000000001",
        "policy_version":"v7","operation_type":"deploy_policy","content_hash":"sha256:abc"})";
// Status lines show just the first eight characters, `bbbbbbbb`, while the closing messages and
// the suggested commands carry the whole id.
constexpr const char* kJobID = "bbbbbbbb-0000-0000-0000-000000000001";
const std::string kJobPath = std::string("/api/v1/jobs/") + kJobID;

// What a plain `deploy` prints on standard output before the watch reports its result. Tests match
// it as a prefix, so a change in the wording of the command breaks them together. With `-o json`
// just the first of these lines remains.
constexpr const char* kDeployLines =
    "Generating artifact for edge-1 (frr)...\n"
    "Artifact:      art-1\n"
    "Policy ver:    v7\n"
    "Content hash:  sha256:abc\n"
    "\nDeployment job queued. The agent will pick it up on next poll.\n"
    "Track progress: orvane job list\n";

// Pass another `artifact` to list a job that belongs to a different deployment. The timestamps are
// fixed and one second apart whatever the status, so the `0s` and `2s` expected on the terminal
// cannot be taken from them.
std::string jobRecord(const std::string& status, const std::string& artifact = "art-1") {
  return std::string(R"({"id":")") + kJobID + R"(","org_id":"o","router_id":"aaaaaaaa-0000-0000-0000-000000000001",)" +
         R"("artifact_id":")" + artifact + R"(","status":")" + status +
         R"(","operation_type":"deploy_policy","created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T10:00:01Z"})";
}
Reply jobReply(const std::string& status) { return Reply{200, jobRecord(status)}; }
// The body is longer than the opening bracket once a record is in, so the comma goes before all
// records but the first. No records give `[]`, a valid empty list.
Reply jobListReply(const std::vector<std::string>& records) {
  std::string body = "[";
  for (const std::string& r : records) body += (body.size() > 1 ? "," : "") + r;
  return Reply{200, body + "]"};
}

// This searches rather than matches the whole text, so a pattern without `^` or `$` accepts extra
// output at that end.
bool watchMatches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

class DeployWait : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.on("GET", OrgPath(kOrgID, "/routers/"), Reply{200, kWatchRouters});
    service_.on("POST", "/api/v1/artifacts/generate", Reply{200, kWatchArtifact});
    // The list already reports the job as pending, which is why the deploy tests expect a
    // `pending` line that no read of the job path supplied.
    service_.on("GET", "/api/v1/jobs/list", jobListReply({jobRecord("pending")}));
  }

  // Connection flags go after the test's own arguments, so a test names just the command and its
  // options. Any `home` in `opts` is overwritten with the temporary directory, which keeps the
  // user's own configuration out of the run.
  RunResult run(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.end(), {"--server", service_.url(), "--token", "tok", "--org", kOrgID});
    opts.home = home_.path();
    return Orvane(std::move(args), opts);
  }
  size_t jobReads() const { return service_.requestsTo("GET", kJobPath).size(); }
  size_t jobLists() const { return service_.requestsTo("GET", "/api/v1/jobs/list").size(); }

  TempDir home_;
  FakeService service_;
};

TEST_F(DeployWait, FollowsTheQueuedJobToSuccess) {
  // Two reads yield three status lines: pending comes from the job list, then running and success
  // from here.
  service_.onSequence("GET", kJobPath, {jobReply("running"), jobReply("success")});

  RunResult r = run({"deploy", "edge-1", "--wait", "--interval", "1s"});

  ASSERT_EQ(r.status, 0) << r;
  // This has to be an assertion that stops the test: the `substr` below throws if the output is
  // shorter than the prefix.
  ASSERT_TRUE(r.out.starts_with(kDeployLines)) << r;
  EXPECT_TRUE(watchMatches(r.out.substr(std::string(kDeployLines).size()),
                      std::string("^Job ") + kJobID + R"( succeeded after \d+s\.\n$)"))
      << r;
  EXPECT_EQ(r.err, "job bbbbbbbb: pending\njob bbbbbbbb: running\njob bbbbbbbb: success\n");
  const auto lists = service_.requestsTo("GET", "/api/v1/jobs/list");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, std::string("org_id=") + kOrgID + "&router_id=aaaaaaaa-0000-0000-0000-000000000001");
  EXPECT_EQ(jobReads(), 2u);
}

// The rows separate errors that are retried from those that end the watch. The 503 and 502 cost
// two reads, print nothing, and the third read succeeds. The 401 stops it at the second read, so
// the success scripted after it must never be fetched.
TEST_F(DeployWait, EndsOfTheWatchAndTheirExitStatus) {
  struct Case {
    std::string name;
    std::vector<Reply> jobAnswers;
    std::vector<std::string> flags;
    int status;
    std::string errPattern;  // the whole of standard error
    // An upper bound, because how many reads fit before a timeout depends on the clock; for the
    // 401 row it also proves that no third read followed.
    size_t maxJobReads;
  } cases[] = {
      {"failed job", {jobReply("running"), jobReply("failed")}, {}, 1,
       std::string("^job bbbbbbbb: pending\njob bbbbbbbb: running\njob bbbbbbbb: failed\nError: job ") + kJobID +
           " failed\n$",
       2},
      {"timeout", {jobReply("running")}, {"--timeout", "2s"}, 1,
       std::string("^job bbbbbbbb: pending\njob bbbbbbbb: running\nError: job ") + kJobID +
           " is still running after 2s; to keep watching it, run: orvane job watch " + kJobID + "\n$",
       2},
      {"transient 503s", {ErrorReply(503, "down"), ErrorReply(502, "bad gateway"), jobReply("success")}, {}, 0,
       "^job bbbbbbbb: pending\njob bbbbbbbb: success\n$", 3},
      {"401 mid-watch", {jobReply("running"), ErrorReply(401, "Invalid token"), jobReply("success")}, {}, 1,
       "^job bbbbbbbb: pending\njob bbbbbbbb: running\nError: API error 401: Invalid token\nUsage:\n", 2},
      {"job gone", {ErrorReply(404, "Job not found")}, {}, 1, "\nError: API error 404: Job not found\nUsage:\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one service, so without this the counts below would include requests of
    // earlier rows.
    service_.clearLog();
    service_.onSequence("GET", kJobPath, c.jobAnswers);
    std::vector<std::string> args = {"deploy", "edge-1", "--wait", "--interval", "1s"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    RunResult r = run(args);

    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_TRUE(r.out.starts_with(kDeployLines)) << r;
    EXPECT_TRUE(watchMatches(r.err, c.errPattern)) << r;
    EXPECT_LE(jobReads(), c.maxJobReads);
    EXPECT_GE(jobReads(), 1u);
    EXPECT_EQ(service_.requestsTo("POST", "/api/v1/artifacts/generate").size(), 1u);  // nothing retried
  }
}

TEST_F(DeployWait, LooksAgainForAJobThatIsListedLate) {
  // The second list holds a finished job of `art-0`. A search that took the router's newest job
  // whatever its artifact would stop there, with two list requests and a false success; three
  // requests and one read show that it went on to `art-1`.
  service_.onSequence("GET", "/api/v1/jobs/list",
                      {jobListReply({}), jobListReply({jobRecord("success", "art-0")}), jobListReply({jobRecord("pending")})});
  service_.on("GET", kJobPath, jobReply("success"));

  RunResult r = run({"deploy", "edge-1", "--wait"});

  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(jobLists(), 3u);
  EXPECT_EQ(jobReads(), 1u);
}

// The number of looks is exact but the seconds are matched loosely, as they depend on the machine.
// Standard output still holds the deploy text, since the artifact was made before the search
// failed.
TEST_F(DeployWait, GivesUpOnAJobThatIsNeverListed) {
  service_.on("GET", "/api/v1/jobs/list", jobListReply({}));

  RunResult r = run({"deploy", "edge-1", "--wait"});

  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(r.out.starts_with(kDeployLines)) << r;
  EXPECT_TRUE(watchMatches(r.err, R"(^Error: no job for artifact art-1 appeared in the job list \(looked 6 times in \d+s\)\n$)"))
      << r;
  EXPECT_EQ(jobLists(), 6u);
  EXPECT_EQ(jobReads(), 0u);
}

// In JSON mode the sentence about the outcome moves to standard error, so that standard output
// after the progress line can be parsed as a single document.
TEST_F(DeployWait, JsonIsOneObjectAfterTheProgressLine) {
  service_.on("GET", kJobPath, jobReply("success"));

  RunResult r = run({"deploy", "edge-1", "--wait", "--interval", "1s", "-o", "json"});

  ASSERT_EQ(r.status, 0) << r;
  const std::string progress = "Generating artifact for edge-1 (frr)...\n";
  ASSERT_TRUE(r.out.starts_with(progress)) << r;
  const std::string document = r.out.substr(progress.size());
  // Checked as text because indentation and key order are lost once the document is parsed.
  EXPECT_TRUE(document.starts_with("{\n  \"artifact\": {\n    \"id\": \"art-1\",")) << document;
  // With exceptions turned off, bad input gives a discarded value, which is not an object, so the
  // next assertion fails and prints the document.
  const auto parsed = nlohmann::json::parse(document, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << document;
  EXPECT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed["artifact"]["content_hash"], "sha256:abc");
  EXPECT_EQ(parsed["job"]["id"], kJobID);
  EXPECT_EQ(parsed["job"]["status"], "success");
  EXPECT_TRUE(watchMatches(r.err, std::string("^job bbbbbbbb: pending\njob bbbbbbbb: success\nJob ") + kJobID +
                                 R"( succeeded after \d+s\.\n$)"))
      << r;
}

TEST_F(DeployWait, JobWatchFollowsAJobById) {
  service_.onSequence("GET", kJobPath, {jobReply("pending"), jobReply("success")});

  RunResult r = run({"job", "watch", kJobID, "--interval", "1s"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(watchMatches(r.out, std::string("^Job ") + kJobID + R"( succeeded after \d+s\.\n$)")) << r;
  EXPECT_EQ(r.err, "job bbbbbbbb: pending\njob bbbbbbbb: success\n");
  EXPECT_EQ(jobReads(), 2u);
  EXPECT_EQ(service_.requestCount(), 2u);  // no router list, no job list

  // A job that has already ended needs one read, so no interval is given. Here the JSON is the job
  // itself, without the `artifact` and `job` wrapper that `deploy` prints, and it appears even
  // though the exit status is 1.
  service_.on("GET", kJobPath, jobReply("failed"));
  r = run({"job", "watch", kJobID, "-o", "json"});
  EXPECT_EQ(r.status, 1) << r;
  const auto parsed = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << r;
  EXPECT_EQ(parsed["status"], "failed");
  EXPECT_EQ(parsed["operation_type"], "deploy_policy");
  EXPECT_EQ(r.err, std::string("job bbbbbbbb: failed\nError: job ") + kJobID + " failed\n");
}

// One row passes the value as a separate argument, the other after `=`. Just the head of the
// message is compared, which leaves the list of flags free to grow, and the zero request count
// shows that flags are checked before anything is sent.
TEST_F(DeployWait, BadDurationsAreFlagErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"deploy", "edge-1", "--wait", "--timeout", "10"},
       "Error: invalid argument \"10\" for \"--timeout\" flag: time: missing unit in duration \"10\"\n"
       "Usage:\n  orvane deploy <router-name-or-id> [flags]\n"},
      {{"job", "watch", kJobID, "--interval=soon"},
       "Error: invalid argument \"soon\" for \"--interval\" flag: time: invalid duration \"soon\"\n"
       "Usage:\n  orvane job watch <job-id> [flags]\n"},
  };
  for (const auto& [args, head] : cases) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.starts_with(head)) << r;
  }
  EXPECT_EQ(service_.requestCount(), 0u);
}

TEST_F(DeployWait, TerminalGetsOneRedrawnLinePipeGetsLinesOfChanges) {
  // With a one-second interval the three reads fall at about 0, 1 and 2 seconds, hence `0s` beside
  // the first status and `2s` beside the last.
  service_.onSequence("GET", kJobPath, {jobReply("running"), jobReply("running"), jobReply("success")});
  const RunOptions terminal = OnTerminal();

  RunResult r = run({"job", "watch", kJobID, "--interval", "1s"}, terminal);

  ASSERT_EQ(r.status, 0) << r;
  // `\r` returns to the start of the line and `\x1b[K` erases what is left to its right, so a
  // shorter text leaves no remains of a longer one.
  EXPECT_NE(r.tty.find("\r⠋ router aaaaaaaa  job bbbbbbbb  running  0s\x1b[K"), std::string::npos) << r;
  EXPECT_NE(r.tty.find("  job bbbbbbbb  success  2s\x1b[K"), std::string::npos) << r;
  EXPECT_EQ(r.tty.find('\n'), std::string::npos) << r;  // never a new line: the line is redrawn
  EXPECT_TRUE(r.tty.ends_with("\r\x1b[K")) << r;        // and erased at the end
  EXPECT_TRUE(r.out.starts_with("Job ")) << r;

  // The first run used up the sequence, so it is registered again. Two running answers in a row
  // give one line in a pipe, where just changes are printed.
  service_.onSequence("GET", kJobPath, {jobReply("running"), jobReply("running"), jobReply("success")});
  r = run({"job", "watch", kJobID, "--interval", "1s"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "job bbbbbbbb: running\njob bbbbbbbb: success\n");
}

TEST_F(DeployWait, CtrlCStopsWatchingOnlyAndRestoresTheTerminal) {
  service_.on("GET", kJobPath, jobReply("running"));
  // The step waits for `running` to appear and then types Ctrl-C, so the interrupt arrives once
  // the watch is under way.
  const RunOptions terminal = OnTerminal({{"running", "\x03"}});

  RunResult r = run({"deploy", "edge-1", "--wait", "--interval", "1s"}, terminal);

  // 130 is the shell convention for a program ended by an interrupt: 128 plus signal number 2.
  EXPECT_EQ(r.status, 130) << r;
  EXPECT_EQ(r.dialogueStepsDone, 1u);
  EXPECT_TRUE(r.out.starts_with(kDeployLines)) << r;
  EXPECT_TRUE(r.tty.ends_with(std::string("\r\x1b[KStopped watching job ") + kJobID +
                              "; the job goes on at the service.\r\n"
                              "To watch it again, run: orvane job watch " +
                              kJobID + "\r\n"))
      << r;
  EXPECT_TRUE(r.ttyEchoAtExit);
  // The job was only read: nothing asked the service to stop it.
  for (const LoggedRequest& request : service_.requests()) {
    EXPECT_TRUE(request.method == "GET" || request.path == "/api/v1/artifacts/generate") << request.target;
  }
}

TEST_F(DeployWait, CtrlCDoesNotWaitForAnAnswerThatIsLate) {
  // The times must stay in this order: the limit of 8 seconds checked below, the 15 seconds
  // allowed for the run, then the 20-second delay. A program that sat out the answer could then
  // not pass.
  service_.on("GET", "/api/v1/jobs/list",
              Reply{200, "[" + jobRecord("running") + "]", "application/json", {}, std::chrono::seconds(20)});
  RunOptions terminal;
  terminal.pty = true;
  terminal.dialogue = {{"Track progress", "\x03"}};  // typed once the program waits for the job list
  terminal.timeout = std::chrono::seconds(15);

  RunResult r = run({"deploy", "edge-1", "--wait"}, terminal);

  EXPECT_EQ(r.status, 130) << r;
  EXPECT_LT(r.elapsed, std::chrono::seconds(8)) << r;
  // No job has been found yet, so the advice names the router instead of a job id.
  EXPECT_EQ(r.err,
            "Stopped waiting; the deployment goes on at the service.\n"
            "To find its job, run: orvane job list --router aaaaaaaa-0000-0000-0000-000000000001\n")
      << r;
}

// ---- against the development server ----

TEST(DeployWaitDevServer, JobsThatSucceedFailRunOnOrShowLate) {
  // Patterns are tied to the end because which early states a poll catches depends on timing, and
  // ids are matched by shape as the server makes them up. The endless row puts the deployed router
  // second, so the comma-separated list has to be split.
  struct Case {
    std::vector<std::string> serverArgs;
    std::vector<std::string> flags;
    int status;
    std::string errPattern;  // the end of standard error
  } cases[] = {
      {{}, {}, 0, "job [0-9a-f]{8}: running\njob [0-9a-f]{8}: success\n$"},
      {{"--fail-jobs-of", "fra-edge-01"}, {}, 1, "job [0-9a-f]{8}: failed\nError: job [-0-9a-f]{36} failed\n$"},
      {{"--endless-jobs-of", "zrh-core-01,fra-edge-01"}, {"--timeout", "2s"}, 1,
       "Error: job [-0-9a-f]{36} is still running after 2s; to keep watching it, run: orvane job watch [-0-9a-f]{36}\n$"},
      {{"--job-list-delay-ms", "1500"}, {}, 0, "job [0-9a-f]{8}: success\n$"},
      {{"--unavailable-job-reads", "2"}, {}, 0, "job [0-9a-f]{8}: success\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.serverArgs));
    // Port 0 lets the system choose a free port; the address in use is then read from
    // `server.http`.
    std::vector<std::string> serverArgs = {"--http", "127.0.0.1:0", "--https", "off", "--quiet", "--job-step-ms", "400"};
    serverArgs.insert(serverArgs.end(), c.serverArgs.begin(), c.serverArgs.end());
    DevServer server(serverArgs);
    // A server that does not start ends the whole test, so the remaining rows are not run.
    ASSERT_TRUE(server.ready()) << server.startupText;
    std::vector<std::string> args = {"deploy", "fra-edge-01", "--wait", "--interval", "1s",
                                     "--server", server.http, "--token", server.apiKey, "--org", "acme"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    RunResult r = Orvane(args);

    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_TRUE(watchMatches(r.err, c.errPattern)) << r;
  }
}

}  // namespace
}  // namespace orvane::testing
