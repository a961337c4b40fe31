// orvane-devserver: the Orvane service's REST API on this machine, with
// sample data, for development, demonstrations and tests.
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "cli/internal/base/files.h"
#include "devserver/auth.h"
#include "devserver/data.h"
#include "devserver/options.h"
#include "devserver/pki.h"
#include "devserver/routes.h"
#include "devserver/store.h"
#include "devserver/util.h"

namespace orvane::devserver {

namespace {

// 1,048,576 bytes, or 1 MiB. Each listener gets it as httplib's payload limit, so a larger request
// body is refused before a route handler sees it whole.
constexpr size_t kMaxBodyBytes = 1 << 20;

// Thrown for whatever keeps the server from starting. main catches it as a std::exception and ends
// with exit code 1, while a UsageError from the command line ends with 2.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- state directory and secrets ----

// The state directory, or a new temporary one that is removed at exit.
class StateDir {
 public:
  // Either path leaves an existing directory behind or throws, so later code can write to path()
  // without checking. Only the branch for an empty request sets temporary_, which is what permits
  // the destructor to delete anything.
  explicit StateDir(const std::string& requested) {
    if (requested.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      // mkdtemp replaces the six X characters in place, so the template has to be a writable
      // string and path_ is taken from it afterwards. With TMPDIR=/var/tmp the result looks like
      // /var/tmp/orvane-devserver-a1B2c3. mkdtemp creates the directory with mode 0700 itself.
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-devserver-XXXXXX";
      if (!mkdtemp(pattern.data())) throw StartupError("cannot make a temporary directory");
      path_ = pattern;
      temporary_ = true;
      return;
    }
    std::error_code ec;
    // The result is true only when the directory was newly made. One that exists already keeps its
    // owner's permissions, and only a new one is narrowed to 0700, since secrets are written into
    // it.
    const bool created = std::filesystem::create_directories(requested, ec);
    if (ec) throw StartupError("cannot create " + requested + ": " + ec.message());
    if (created) ::chmod(requested.c_str(), 0700);
    path_ = requested;
  }
  // Runs on a normal stop and also when run throws, because main catches the exception and the
  // stack unwinds. The error_code overload keeps a failed removal from throwing out of the
  // destructor.
  ~StateDir() {
    std::error_code ec;
    if (temporary_) std::filesystem::remove_all(path_, ec);
  }
  // A copy would carry temporary_ along, and the first of the two to be destroyed would remove the
  // directory under the other.
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;

  const std::string& path() const { return path_; }
  bool temporary() const { return temporary_; }

 private:
  std::string path_;
  bool temporary_ = false;
};

// A secret kept in the state directory, made on first use.
std::string keptSecret(const StateDir& dir, const char* name, const std::string& fresh) {
  // A non-empty file wins over `fresh`, which callers generate on each call and which is dropped
  // when a kept value exists. The newline written after the secret is cut off again on reading, so
  // both paths return the same text. The file gets mode 0600.
  const std::string file = dir.path() + "/" + name;
  if (auto kept = base::ReadFile(file); kept && !kept->empty()) {
    return kept->substr(0, kept->find_last_not_of("\r\n") + 1);
  }
  if (!writeFile(file, fresh + "\n", 0600)) throw StartupError("cannot write " + file);
  return fresh;
}

// The sources in order of precedence are --api-key, a non-empty ORVANE_DEV_API_KEY, then the state
// directory. A key from the first two is not written to the directory, so leaving it out next time
// brings back the kept one.
std::string chooseApiKey(const Options& options, const StateDir& dir) {
  std::string key = options.apiKey;
  if (key.empty()) {
    const char* env = std::getenv("ORVANE_DEV_API_KEY");
    if (env && *env) key = env;
  }
  if (key.empty()) {
    key = keptSecret(dir, "api-key", std::string(kApiKeyPrefix) + randomAlphanumeric(32));
  }
  // The check covers all three sources, a hand-edited key file included. The size test refuses a
  // key that is the bare prefix with nothing after it.
  if (key.rfind(kApiKeyPrefix, 0) != 0 || key.size() <= kApiKeyPrefix.size()) {
    throw StartupError("the API key must begin with \"" + std::string(kApiKeyPrefix) + "\"");
  }
  return key;
}

// ---- data and accounts ----

DataSet loadData(const Options& options) {
  // Generated routers are added after either source is loaded, so --routers works on a data file
  // as well as on the sample and shows up in --print-data. A parse error gets the file's name in
  // front, as in "my.json: routers[2].is_active: expected a boolean".
  DataSet data;
  if (options.dataFile.empty()) {
    data = sampleDataSet();
  } else {
    auto text = base::ReadFile(options.dataFile);
    if (!text) throw StartupError("cannot read " + options.dataFile);
    try {
      data = parseDataSet(*text);
    } catch (const std::runtime_error& e) {
      throw StartupError(options.dataFile + ": " + e.what());
    }
  }
  addGeneratedRouters(data, options.extraRouters);
  return data;
}

// Where each user's password came from, for the start-up text.
std::map<std::string, std::string> applyPasswords(std::vector<User>& users,
                                                  const Options& options) {
  // The password file overrides the environment variable, which overrides the data set, and the
  // default fills what is still empty. Users are changed in place. Only overridden users get an
  // entry in the map; printBanner prints the password itself for those without one.
  std::map<std::string, std::string> source;
  const char* env = std::getenv("ORVANE_DEV_PASSWORD");
  for (User& u : users) {
    if (env && *env) {
      u.password = env;
      source[u.username] = "set by ORVANE_DEV_PASSWORD";
    } else if (u.password.empty()) {
      u.password = kDefaultPassword;
    }
  }
  if (options.passwordFile.empty()) return source;
  auto text = base::ReadFile(options.passwordFile);
  if (!text) throw StartupError("cannot read " + options.passwordFile);
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first colon splits the line, so "alice:a:b" sets the password "a:b". Without a colon the
    // whole line becomes the name, and the test below rejects it even if such a user exists. When
    // a user appears twice, the later line wins.
    const size_t colon = line.find(':');
    const std::string name = line.substr(0, colon);
    auto user = std::find_if(users.begin(), users.end(), [&](const User& u) { return u.username == name; });
    if (colon == std::string::npos || user == users.end()) {
      throw StartupError(options.passwordFile + ": expected \"user:password\" of a known user");
    }
    user->password = line.substr(colon + 1);
    source[name] = "set by --password-file";
  }
  return source;
}

// ---- listeners ----

std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Sixteen bytes hold the larger of the two binary forms, IPv6. Only the success of the conversion
// matters; the bytes are thrown away.
bool isIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Printable form of a request target for the log.
std::string printable(const std::string& text) {
  // Control characters and bytes from 0x7f up become \xNN, so a line feed turns into \x0a and one
  // request stays on one log line. The loop variable is unsigned because a high byte in a signed
  // char would be negative and print wrongly. An escape takes four characters and a terminator,
  // which fits in the eight-byte buffer.
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Called from httplib's worker threads, possibly several at once. The line is built in full and
// written with a single fprintf, so that entries of parallel requests do not mix. The client's
// common name is added only for TLS connections that yield a non-empty one.
void logRequest(const char* scheme, const httplib::Request& req, const httplib::Response& res) {
  std::string line = rfc3339(Clock::now(), true) + " " + scheme + " " + printable(req.method) +
                     " " + printable(req.target) + " " + std::to_string(res.status);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (std::string cn = verifiedClientCommonName(req.ssl); !cn.empty()) {
    line += " cn=" + printable(cn);
  }
#endif
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Applied before the listener is bound, so the limits hold from the first connection. Both
// timeouts are in seconds.
void configure(httplib::Server& server, const char* scheme, bool quiet) {
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_read_timeout(10);
  server.set_write_timeout(30);
  // A client that sends many requests keeps its connections, as with the
  // hosted service, rather than opening a new one every few requests.
  server.set_keep_alive_max_count(100000);
  if (!quiet) {
    // The lambda keeps the bare pointer, so `scheme` must outlive the server. The callers pass
    // string literals, which do.
    server.set_logger([scheme](const httplib::Request& req, const httplib::Response& res) {
      logRequest(scheme, req, res);
    });
  }
}

// Binds and returns the actual port.
int bind(httplib::Server& server, const Endpoint& at) {
  // With port 0 the system picks a free port, and the caller needs the returned number to build
  // the URL. Binding only reserves the address; requests are not served until listen_after_bind
  // runs.
  if (at.port == 0) {
    int port = server.bind_to_any_port(at.host);
    if (port > 0) return port;
  } else if (server.bind_to_port(at.host, at.port)) {
    return at.port;
  }
  throw StartupError("cannot listen on " + hostForUrl(at.host) + ":" + std::to_string(at.port));
}

// The server sits behind a unique_ptr so its address stays the same when the Listener moves into
// or within the vector; its thread uses that address. A started thread must be joined before the
// Listener is destroyed, or std::thread ends the process.
struct Listener {
  std::unique_ptr<httplib::Server> server;
  std::string url;
  std::thread thread;
};

// The order matters: the routes are given the host and port, and with port 0 the port is known
// only after binding. The returned Listener has an empty thread, which run fills in later. An
// SSLServer whose context setup failed shows up here as not valid.
Listener openListener(std::unique_ptr<httplib::Server> server, const char* scheme,
                      const Endpoint& at, Service& service, bool quiet) {
  if (!server->is_valid()) throw StartupError(std::string("cannot set up the ") + scheme + " listener");
  configure(*server, scheme, quiet);
  const int port = bind(*server, at);
  const std::string hostPort = hostForUrl(at.host) + ":" + std::to_string(port);
  installRoutes(*server, service, ListenerInfo{scheme, hostPort});
  return Listener{std::move(server), std::string(scheme) + "://" + hostPort, {}};
}

// One deadline of ten seconds is shared by all listeners. When it passes the function simply
// returns, so a listener that fails to start cannot block the start-up for good.
void waitUntilRunning(const std::vector<Listener>& listeners) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const Listener& l : listeners) {
    while (!l.server->is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// ---- start-up text ----

std::string orgSlugs(const Store& store, const std::vector<std::string>& orgIds) {
  // An id that the store does not know is printed as it is. Two known organisations give "orgs a,
  // b"; an empty list gives "no orgs".
  std::string out;
  for (const std::string& id : orgIds) {
    const Org* org = store.findOrg(id);
    out += (out.empty() ? "" : ", ") + (org ? org->slug : id);
  }
  return out.empty() ? "no orgs" : "orgs " + out;
}

// Needs at least one listener because it uses front(), which holds since parseOptions refuses to
// turn both off. HTTP is opened first, so the suggested commands use its URL whenever it is
// enabled.
void printBanner(const Options& options, const std::vector<Listener>& listeners,
                 const Pki& pki, const Auth& auth, const Store& store,
                 const std::vector<std::string>& apiKeyOrgIds,
                 const std::map<std::string, std::string>& passwordSource) {
  std::printf("Orvane development server (%s)\n",
              options.dataFile.empty() ? "built-in sample data" : options.dataFile.c_str());
  for (const Listener& l : listeners) std::printf("listening %s\n", l.url.c_str());
  if (options.https.enabled) {
    std::printf("client-cert %s\n", options.requireClientCert ? "required" : "optional");
  }
  std::printf("ca-file %s\n", pki.caCertPath().c_str());
  std::printf("api-key %s\n", auth.apiKey().c_str());
  std::printf("\nUsers:\n");
  for (const User& u : auth.users()) {
    auto source = passwordSource.find(u.username);
    // An overridden password is not printed; its source is shown in brackets instead.
    std::string password = source != passwordSource.end() ? "(" + source->second + ")" : u.password;
    std::printf("  %-8s password %-12s %s%s\n", u.username.c_str(), password.c_str(),
                orgSlugs(store, u.orgIds).c_str(),
                u.mfa ? "  [MFA: use the browser login]" : "");
  }
  std::printf("  The API key sees %s.\n", orgSlugs(store, apiKeyOrgIds).c_str());

  const std::string& url = listeners.front().url;
  const Org* keyOrg = apiKeyOrgIds.empty() ? nullptr : store.findOrg(apiKeyOrgIds.front());
  const std::string org = keyOrg ? keyOrg->slug : "SLUG";
  std::printf("\nDevice logins are approved at %s/device%s.\n", url.c_str(),
              options.autoApprove ? " (now automatic)" : "");
  std::printf("\nTry:\n");
  std::printf("  orvane login --server %s\n", url.c_str());
  std::printf("  orvane --server %s --token %s --org %s router list\n", url.c_str(),
              auth.apiKey().c_str(), org.c_str());
  if (options.https.enabled) {
    std::printf("  (for https, trust %s first, e.g. through update-ca-certificates)\n",
                pki.caCertPath().c_str());
  }
  // Comes last, when the listeners have been waited for, so a script can watch for this line. The
  // flush is needed because stdout to a pipe is buffered, and the text would otherwise stay there
  // while the server waits for a signal.
  std::printf("ready\n");
  std::fflush(stdout);
}

// ---- run ----

int run(const Options& options) {
  // Printing the data ends before passwords are applied and before a state directory is made, so
  // the output has no passwords from the environment or the password file. Text that is not valid
  // UTF-8 is dumped with replacement characters instead of throwing.
  DataSet data = loadData(options);
  if (options.printData) {
    std::printf("%s\n", dataSetToJson(data).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return 0;
  }
  auto passwordSource = applyPasswords(data.users, options);

  // A client that hangs up while its answer is written must not end the server.
  ::signal(SIGPIPE, SIG_IGN);

  // Signals are taken by sigwait below, so every thread started from here on
  // must have them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  StateDir stateDir(options.stateDir);
  Pki pki = Pki::loadOrCreate(stateDir.path());
  std::vector<std::string> ips{"127.0.0.1", "::1"};
  for (const Endpoint* e : {&options.http, &options.https}) {
    if (e->enabled && isIpAddress(e->host) && std::find(ips.begin(), ips.end(), e->host) == ips.end()) {
      ips.push_back(e->host);
    }
  }
  pki.issueServerCert({"localhost"}, ips);

  // A temporary directory goes away at exit, so its secret is never written. A named directory
  // keeps the secret across restarts.
  const std::string jwtSecret =
      stateDir.temporary() ? randomToken(32) : keptSecret(stateDir, "token.secret", randomToken(32));
  // Copied because `data` is moved into the store further down, while the banner still needs the
  // list. For the same reason Auth takes the users before that move.
  const std::vector<std::string> apiKeyOrgIds = data.apiKeyOrgIds;
  Auth auth(data.users, jwtSecret, chooseApiKey(options, stateDir), apiKeyOrgIds,
            std::chrono::seconds(options.tokenLifetimeSeconds));
  DeviceSettings deviceSettings;
  deviceSettings.expiresIn = std::chrono::seconds(options.deviceExpiresSeconds);
  deviceSettings.autoApprove = options.autoApprove;
  // Zero is a real setting here, distinct from the option being absent, so the test is for
  // presence and not for a non-zero value.
  if (options.approveAfterSeconds) {
    deviceSettings.approveAfter = std::chrono::seconds(*options.approveAfterSeconds);
  }
  deviceSettings.defaultUser = options.deviceUser;
  DeviceFlow devices(auth, deviceSettings);
  // At the default of 1000 ms a job waits 2000 ms and then runs for 3000 ms.
  const auto step = std::chrono::milliseconds(options.jobStepMs);
  JobSettings jobs{2 * step, 3 * step, std::chrono::milliseconds(options.jobListDelayMs), options.failJobsOf,
                   options.endlessJobsOf, options.unavailableJobReads, options.busyGenerations};
  Store store(std::move(data), std::move(jobs));
  // The bytes go to the store without being parsed, so a malformed file is not noticed here. The
  // check for organisations must come before front(), which is undefined on an empty list.
  if (!options.routerListFile.empty()) {
    auto body = base::ReadFile(options.routerListFile);
    if (!body) throw StartupError("cannot read " + options.routerListFile);
    if (store.orgs().empty()) throw StartupError("--router-list needs an organisation in the data set");
    store.setRouterList(store.orgs().front().id, std::move(*body));
  }
  Service service{store, auth, devices, pki};

  std::vector<Listener> listeners;
  if (options.http.enabled) {
    listeners.push_back(openListener(std::make_unique<httplib::Server>(), "http", options.http,
                                     service, options.quiet));
  }
  if (options.https.enabled) {
    const bool require = options.requireClientCert;
    // The SSLServer constructor calls this function, and a false result makes the server invalid,
    // which openListener reports. It refers to `pki`, which is declared before the listeners and
    // so outlives them.
    auto tls = std::make_unique<httplib::SSLServer>(
        [&pki, require](SSL_CTX& ctx) { return pki.configureServerContext(ctx, require); });
    listeners.push_back(openListener(std::move(tls), "https", options.https, service, options.quiet));
  }
  // Threads start only after every listener is bound. A port already in use therefore throws while
  // there is no running thread that would have to be joined. If listening fails later, the SIGTERM
  // sent to this process stays pending until sigwait takes it, and the normal shutdown follows.
  for (Listener& l : listeners) {
    l.thread = std::thread([server = l.server.get()] {
      if (!server->listen_after_bind()) ::kill(::getpid(), SIGTERM);
    });
  }
  // A server that is stopped before it runs would run on, so stop signals
  // are taken only once every listener is up.
  waitUntilRunning(listeners);
  printBanner(options, listeners, pki, auth, store, apiKeyOrgIds, passwordSource);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  // All servers are told to stop before the first join, so they wind down side by side and none
  // keeps accepting requests while another is waited for.
  for (Listener& l : listeners) l.server->stop();
  for (Listener& l : listeners) l.thread.join();
  if (!options.quiet) std::fprintf(stderr, "stopped (%s)\n", strsignal(signal));
  return 0;
}

}  // namespace

}  // namespace orvane::devserver

// Exit codes are 0 for a normal stop, --help or --print-data, 1 for a failure in run and 2 for a
// bad command line. Help is handled after the whole line has been parsed, so an unknown option
// beside --help still gives 2.
int main(int argc, char** argv) {
  using namespace orvane::devserver;
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "orvane-devserver: %s\nTry 'orvane-devserver --help'.\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(usageText(), stdout);
    return 0;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvane-devserver: %s\n", e.what());
    return 1;
  }
}
