// The test harness itself: running programs, terminals, the fake service.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "support/environment.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Replaces binary and args whatever the caller set; the other options, such as stdinText, env and
// pty, pass through to Run.
RunResult Shell(const std::string& script, RunOptions opts = {}) {
  opts.binary = "/bin/sh";
  opts.args = {"-c", script};
  return Run(opts);
}

// Polls for about two seconds, 200 times 10 ms, because a killed process may take a moment to
// vanish.
bool processGone(const std::string& pid) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto stat = ReadFile("/proc/" + pid + "/stat");
    // In /proc/PID/stat the state letter follows the command name in parentheses. Z is a zombie:
    // the process is dead and merely waits to be reaped, so it counts as gone.
    if (!stat || stat->find(") Z") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RunTest, SeparatesStreamsFeedsStdinAndReportsStatus) {
  RunOptions opts;
  opts.stdinText = "first line\nsecond";
  // The second line has no line end; read still stores "second" in b although it reports end of
  // input.
  auto r = Shell("read a; read b; echo \"out:$a|$b\"; echo oops >&2; exit 3", opts);
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_EQ(r.out, "out:first line|second\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_FALSE(r.timedOut);

  EXPECT_EQ(Shell("cat; echo end").out, "end\n");  // no stdin text: end of input at once
}

TEST(RunTest, LargeInputAndOutputFlowTogether) {
  RunOptions opts;
  // One MiB is more than a pipe holds by default on Linux. If Run wrote all input before reading
  // any output, cat would block on its full output pipe and both sides would wait forever.
  opts.stdinText = std::string(1 << 20, 'x');
  auto r = Shell("cat", opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, opts.stdinText);
}

TEST(RunTest, EnvironmentIsMinimalAndThereIsNoTerminal) {
  // Sets a proxy in the test process itself; the exact output expected below shows that the child
  // does not inherit it.
  ProxyEnvironment proxy;
  proxy.Set("HTTPS_PROXY", "http://127.0.0.1:9");
  RunOptions opts;
  opts.env = {{"EXTRA", "x y"}};
  // PWD, SHLVL and _ are set by the shell, not by Run, so they are filtered out. Opening /dev/tty
  // fails without a controlling terminal, and the subshell keeps that failed redirection from
  // ending the script.
  auto r = Shell(
      "env | grep -v -e ^PWD= -e ^SHLVL= -e ^_= | sort; "
      "test -t 0 || echo no-terminal; (: >/dev/tty) 2>/dev/null || echo no-tty",
      opts);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "EXTRA=x y\nHOME=" + r.home + "\nLANG=C.UTF-8\nPATH=" + kDefaultPath +
                       "\nno-terminal\nno-tty\n");
  EXPECT_EQ(FileMode(r.home), 0700);

  opts.unsetEnv = {"HOME"};
  // ${HOME-unset} gives the word only if HOME is not set at all; a HOME set to nothing would print
  // a blank line.
  EXPECT_EQ(Shell("echo \"${HOME-unset}\"", opts).out, "unset\n");
}

TEST(RunTest, TimeOutKillsTheWholeProcessGroup) {
  RunOptions opts;
  opts.timeout = std::chrono::milliseconds(300);
  // The shell prints the PID of its background child and waits. Killing the shell alone would
  // leave that sleep running, so the test looks for the child afterwards.
  auto r = Shell("sleep 30 & echo $!; wait", opts);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGKILL);
  // Well below the 30 seconds of the sleep, so a run that waited for the child to end by itself
  // fails here.
  EXPECT_LT(r.elapsed, std::chrono::seconds(10));
  EXPECT_TRUE(processGone(r.out.substr(0, r.out.find('\n')))) << "background sleep survived";
}

TEST(RunTest, HomeOutlivesTheRunAndCanBeGiven) {
  std::string path;
  {
    // The temporary home belongs to the result: it can be read while r is in scope and is removed
    // with it, which the check after the block confirms.
    auto r = Shell("echo kept > \"$HOME/file\"");
    path = r.home + "/file";
    EXPECT_EQ(ReadFile(path), "kept\n");
  }
  EXPECT_EQ(ReadFile(path), std::nullopt);

  TempDir home;
  RunOptions opts;
  opts.home = home.path();
  EXPECT_EQ(Shell("echo \"$HOME\"", opts).out, home.path() + "\n");
}

// Looks at whether the program could be started, not at its exit status or help text.
TEST(RunTest, OrvaneStartsTheBuiltProgram) {
  auto r = Orvane({"--help"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_THAT(r.err, Not(HasSubstr("cannot start"))) << r;
}

TEST(PtyTest, DialogueTypesAnswersAndHiddenInputIsNotEchoed) {
  RunOptions opts;
  opts.pty = true;
  // Both steps wait for the same text, so the second must match the second prompt and not the
  // first one still in the terminal output.
  opts.dialogue = {{"Password: ", "alice\n"}, {"Password: ", "s3cret\n"}};
  // The pause before echo goes off: answers wait until the program reads.
  auto r = Shell(
      "printf 'Password: '; read name; printf 'Password: '; sleep 0.2; stty -echo; read pw; "
      "stty echo; echo; echo \"name=$name pw=$pw\"; echo on-terminal > /dev/tty",
      opts);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.dialogueStepsDone, 2u);
  // Standard output is still a pipe here, so the password can appear in r.out while its absence
  // from r.tty shows that the typed keys were not echoed.
  EXPECT_THAT(r.out, HasSubstr("name=alice pw=s3cret"));
  EXPECT_THAT(r.tty, HasSubstr("alice"));
  EXPECT_THAT(r.tty, Not(HasSubstr("s3cret")));
  EXPECT_THAT(r.tty, HasSubstr("on-terminal"));
  EXPECT_TRUE(r.ttyEchoAtExit);
}

TEST(PtyTest, EchoLeftOffIsReported) {
  RunOptions opts;
  opts.pty = true;
  // Standard output becomes the terminal as well, which test -t 1 checks, and so the prompt lands
  // in r.tty and r.out stays empty.
  opts.ptyStdout = true;
  opts.dialogue = {{"Password: ", "x\n"}};
  auto r = Shell("test -t 1 && printf 'Password: '; stty -echo; read pw", opts);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(r.ttyEchoAtExit);
}

TEST(PtyTest, InterruptKeyDeliversSigint) {
  RunOptions opts;
  opts.pty = true;
  // The terminal turns this byte into SIGINT for the foreground process group, so no line end is
  // needed. The shell dies by the signal, which shows in termSignal.
  opts.dialogue = {{"Password: ", "\x03"}};
  auto r = Shell("printf 'Password: '; read pw; echo not-interrupted", opts);
  EXPECT_EQ(r.termSignal, SIGINT) << r;
  EXPECT_FALSE(r.timedOut);
}

TEST(HelpersTest, FakeCommandOnPathAndConfigFile) {
  TempDir bin;
  InstallFakeCommand(bin.path(), "xdg-open", "echo \"$@\" > \"$HOME/opened\"\n");
  RunOptions opts;
  opts.env["PATH"] = PathWith(bin.path());
  auto r = Shell("xdg-open 'https://x.test/a b'", opts);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(ReadFile(r.home + "/opened"), "https://x.test/a b\n");

  // The quote inside the token must be escaped, or the YAML string would end early: tok"en is
  // written as tok\"en.
  std::string config = WriteConfig(r.home, "https://h", "tok\"en", "org");
  EXPECT_EQ(ReadFile(config), "server: \"https://h\"\ntoken: \"tok\\\"en\"\norg: \"org\"\n");
  EXPECT_EQ(FileMode(config), 0600);
  EXPECT_EQ(FileMode(r.home + "/.config/orvane"), 0700);
}

TEST(FakeServiceTest, ScriptedAnswersAndRequestLog) {
  FakeService service;
  // Three kinds of route: an exact path, which ignores the query, a prefix with * for the method,
  // and a sequence whose last answer repeats, so the third POST to /poll still gets "done".
  service.on("GET", "/api/v1/orgs/", Reply{.body = R"([{"id":"o1"}])"});
  service.onPrefix("*", "/api/v1/jobs/", ErrorReply(409, "busy"));
  service.onSequence("POST", "/poll", {Reply{.status = 400}, Reply{.status = 200, .body = "done"}});
  {
    httplib::Client client("127.0.0.1", service.port());
    client.set_keep_alive(true);
    auto orgs = client.Get("/api/v1/orgs/?z=1&a=%2F", {{"Authorization", "Bearer t"}});
    ASSERT_TRUE(orgs);
    EXPECT_EQ(orgs->status, 200);
    EXPECT_EQ(orgs->body, R"([{"id":"o1"}])");
    EXPECT_EQ(orgs->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(client.Delete("/api/v1/jobs/7")->status, 409);
    EXPECT_EQ(client.Get("/nowhere")->body, R"({"detail":"Not found"})");
    EXPECT_EQ(client.Post("/poll", "a=1", "application/x-www-form-urlencoded")->status, 400);
    EXPECT_EQ(client.Post("/poll", "", "text/plain")->body, "done");
    EXPECT_EQ(client.Post("/poll", "", "text/plain")->body, "done");
  }
  // Six is the number of requests sent above: two GETs, one DELETE and three POSTs. The log
  // indexes below follow that order, so log[3] is the first POST.
  ASSERT_TRUE(service.waitForRequests(6));
  auto log = service.requests();
  EXPECT_EQ(log[0].path, "/api/v1/orgs/");
  EXPECT_EQ(log[0].query, "z=1&a=%2F");
  // Header names are looked up without regard to case: the client sent Authorization.
  EXPECT_EQ(log[0].header("authorization"), "Bearer t");
  EXPECT_FALSE(log[0].tls);
  EXPECT_EQ(log[3].body, "a=1");
  EXPECT_EQ(service.connectionCount(), 1u);  // one kept connection
  EXPECT_EQ(service.requestLines()[1], "DELETE /api/v1/jobs/7");
  EXPECT_EQ(service.requestsTo("POST", "/poll").size(), 3u);
}

struct CurlAnswer {
  CURLcode code;
  long status;
};

// Trusts the test CA and presents a client certificate if certFile is given. When no response
// arrives, status stays 0 and code tells why.
CurlAnswer CurlGet(const std::string& url, const std::string& certFile = "",
                   const std::string& keyFile = "") {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, TestCerts().caCertFile.c_str());
  // An empty proxy string makes libcurl ignore proxy variables in the environment, which could
  // otherwise divert the request.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // Offers HTTP/2 through ALPN on TLS connections and falls back to HTTP/1.1; this yields the
  // offer "h2,http/1.1" that the next test expects.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  // Discards the body, which libcurl would otherwise write to standard output. Returning n reports
  // all bytes as taken; another value would abort the transfer. The plus sign turns the lambda
  // into the plain function pointer that a variadic call needs.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void*) { return n; });
  if (!certFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSLCERT, certFile.c_str());
    curl_easy_setopt(curl, CURLOPT_SSLKEY, keyFile.c_str());
  }
  CurlAnswer answer{curl_easy_perform(curl), 0};
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  return answer;
}

TEST(FakeServiceTest, HttpsRecordsAlpnOffer) {
  FakeService service({.https = true});
  service.on("GET", "/x", Reply{.body = "{}"});
  ASSERT_EQ(service.url().rfind("https://127.0.0.1:", 0), 0u);
  auto answer = CurlGet(service.url() + "/x");
  ASSERT_EQ(answer.code, CURLE_OK) << curl_easy_strerror(answer.code);
  EXPECT_EQ(answer.status, 200);
  auto log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].tls);
  EXPECT_EQ(log[0].alpnOffered, "h2,http/1.1");
  EXPECT_EQ(log[0].clientCn, "");
  EXPECT_EQ(service.alpnOffers(), std::vector<std::string>{"h2,http/1.1"});
}

TEST(FakeServiceTest, RequiredClientCertificate) {
  FakeService service({.https = true, .clientCert = ClientCertMode::Require});
  const TestPki& pki = TestCerts();
  EXPECT_NE(CurlGet(service.url() + "/").code, CURLE_OK);
  // A certificate of the wrong client is refused just like a missing one.
  EXPECT_NE(CurlGet(service.url() + "/", pki.otherClientCertFile, pki.otherClientKeyFile).code,
            CURLE_OK);
  auto answer = CurlGet(service.url() + "/", pki.clientCertFile, pki.clientKeyFile);
  ASSERT_EQ(answer.code, CURLE_OK) << curl_easy_strerror(answer.code);
  // No route was scripted, so 404 is the expected answer and shows that the request got past the
  // handshake.
  EXPECT_EQ(answer.status, 404);
  auto log = service.requests();
  // One entry for three attempts: the two refused connections left no request in the log.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].clientCn, "test-device");
}

TEST(FakeServiceTest, DelayedAnswerDoesNotHoldUpStop) {
  auto service = std::make_unique<FakeService>();
  // The delay is twice the limit checked below, so a stop that sat out the answer would fail the
  // test.
  service->on("GET", "/slow", Reply{.delay = std::chrono::seconds(60)});
  // The port is copied into the lambda because the service is destroyed while this thread may
  // still be running.
  std::thread client([port = service->port()] {
    httplib::Client c("127.0.0.1", port);
    c.Get("/slow");
  });
  // Makes sure the slow answer is pending before the service is destroyed; otherwise there would
  // be nothing to hold up the stop.
  ASSERT_TRUE(service->waitForRequests(1));
  auto stopping = std::chrono::steady_clock::now();
  service.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
  client.join();
}

}  // namespace
}  // namespace orvane::testing
