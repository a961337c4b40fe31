/*
 * Turns the command line into an Options value by looking each argument up in two tables, one for
 * options with a value and one for plain flags, whose entries write straight into the Options
 * being built. parseOptions makes a single pass from left to right, so a repeated option
 * overwrites its earlier value, and an option that is absent leaves the default in place. Bad
 * input of any kind ends in a UsageError, raised either by the pass itself or by the number and
 * endpoint parsers that the table entries call. The help text is written by hand and not built
 * from the tables, so a change to an option has to be made in both.
 */
#include "devserver/options.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <string_view>

namespace orvane::devserver {

namespace {

// The whole text must be a decimal number: "12x" stops short of the end, while "", "+5" and " 5"
// do not parse at all. A number too large for long long comes back as an error from from_chars.
// The final cast loses nothing as long as `max` fits in an int, which a new caller has to keep to.
// `name` serves only the message.
int parseInt(const std::string& name, const std::string& text, long long min, long long max) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw UsageError(name + ": expected a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", got \"" + text + "\"");
  }
  return static_cast<int>(value);
}

// "a,b,c" as its non-empty items.
std::vector<std::string> splitList(const std::string& text) {
  // For "a,,b" the start moves 0, 2, 3, 5: it takes "a", skips the empty item at 2, takes "b" up
  // to the end at 4, and stops as 5 is past the size. An empty text gives an empty list. Spaces
  // are kept as part of an item.
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

using ValueSetter = std::function<void(Options&, const std::string&)>;
using FlagSetter = std::function<void(Options&)>;

// Built on the first call and kept for the life of the process. The string_view keys point at
// literals, so they stay valid; a key made from a temporary string would not. An option listed
// here must not also be in the flag table, which is searched first.
const std::map<std::string_view, ValueSetter>& valueOptions() {
  static const std::map<std::string_view, ValueSetter> options{
      {"--http", [](Options& o, const std::string& v) { o.http = parseEndpoint(v); }},
      {"--https", [](Options& o, const std::string& v) { o.https = parseEndpoint(v); }},
      {"--state-dir", [](Options& o, const std::string& v) { o.stateDir = v; }},
      {"--data", [](Options& o, const std::string& v) { o.dataFile = v; }},
      {"--routers",
       [](Options& o, const std::string& v) {
         o.extraRouters = static_cast<size_t>(parseInt("--routers", v, 0, 2'000'000));
       }},
      {"--router-list", [](Options& o, const std::string& v) { o.routerListFile = v; }},
      {"--approve-after",
       [](Options& o, const std::string& v) {
         // The upper bound is one day in seconds. Storing 0 still marks the option as given, which
         // run treats differently from leaving it out.
         o.approveAfterSeconds = parseInt("--approve-after", v, 0, 86400);
       }},
      {"--device-user", [](Options& o, const std::string& v) { o.deviceUser = v; }},
      {"--device-expires",
       [](Options& o, const std::string& v) {
         o.deviceExpiresSeconds = parseInt("--device-expires", v, 0, 86400);
       }},
      {"--job-step-ms",
       [](Options& o, const std::string& v) { o.jobStepMs = parseInt("--job-step-ms", v, 1, 600000); }},
      {"--job-list-delay-ms",
       [](Options& o, const std::string& v) {
         // One day in milliseconds, and the largest bound in the table. It is well below the int
         // limit of 2,147,483,647, so parseInt can return it unchanged.
         o.jobListDelayMs = parseInt("--job-list-delay-ms", v, 0, 86'400'000);
       }},
      {"--fail-jobs-of", [](Options& o, const std::string& v) { o.failJobsOf = splitList(v); }},
      {"--endless-jobs-of", [](Options& o, const std::string& v) { o.endlessJobsOf = splitList(v); }},
      {"--busy-generations",
       [](Options& o, const std::string& v) {
         o.busyGenerations = parseInt("--busy-generations", v, 0, 1'000'000);
       }},
      {"--unavailable-job-reads",
       [](Options& o, const std::string& v) {
         o.unavailableJobReads = parseInt("--unavailable-job-reads", v, 0, 1'000'000);
       }},
      {"--token-ttl",
       [](Options& o, const std::string& v) {
         // From one second to 365 days, which is 31,536,000 seconds.
         o.tokenLifetimeSeconds = parseInt("--token-ttl", v, 1, 365 * 86400);
       }},
      {"--password-file", [](Options& o, const std::string& v) { o.passwordFile = v; }},
      {"--api-key", [](Options& o, const std::string& v) { o.apiKey = v; }},
  };
  return options;
}

// A flag can only be switched on, so giving it twice does no harm and nothing later on the line
// takes it back.
const std::map<std::string_view, FlagSetter>& flagOptions() {
  static const std::map<std::string_view, FlagSetter> options{
      {"--require-client-cert", [](Options& o) { o.requireClientCert = true; }},
      {"--quiet", [](Options& o) { o.quiet = true; }},
      {"--auto-approve", [](Options& o) { o.autoApprove = true; }},
      {"--print-data", [](Options& o) { o.printData = true; }},
      {"--help", [](Options& o) { o.help = true; }},
      {"-h", [](Options& o) { o.help = true; }},
  };
  return options;
}

}  // namespace

Endpoint parseEndpoint(const std::string& text) {
  if (text == "off") return Endpoint{"", 0, false};
  std::string host = "127.0.0.1";
  std::string port = text;
  // The last colon is the separator, because an IPv6 address has colons of its own. "[::1]:8443"
  // splits into "[::1]" and "8443", and the brackets are then removed, leaving the plain address
  // for binding.
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) throw UsageError("missing host in \"" + text + "\"");
  }
  return Endpoint{host, parseInt("port", port, 0, 65535), true};
}

// Starts at 1 to skip the program name. Flags are tried first, and an argument found in neither
// table is an error, so there are no positional arguments.
Options parseOptions(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasInlineValue = false;
    // Splits "--http=off" at the first '=', so a value may contain further ones. Single-dash
    // arguments are left whole, which makes "-h=x" an unknown option. The separate bool is needed
    // because "--api-key=" carries an empty value, which is not the same as having none.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasInlineValue = true;
    }
    if (auto flag = flagOptions().find(arg); flag != flagOptions().end()) {
      if (hasInlineValue) throw UsageError(arg + " takes no value");
      flag->second(options);
      continue;
    }
    auto setter = valueOptions().find(arg);
    if (setter == valueOptions().end()) throw UsageError("unknown option \"" + arg + "\"");
    if (!hasInlineValue) {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      // The next argument is taken as the value whatever it looks like, even when it begins with
      // dashes, and the loop index moves past it.
      value = argv[++i];
    }
    setter->second(options, value);
  }
  // Checked after the loop because the two options may come in either order. The start-up text
  // relies on there being at least one listener.
  if (!options.http.enabled && !options.https.enabled) {
    throw UsageError("--http and --https are both off");
  }
  return options;
}

// Returns a string literal, so the caller has nothing to free. The defaults quoted in it are plain
// text and do not follow a change to the Options defaults.
const char* usageText() {
  return R"(Usage: orvane-devserver [options]

A local development server of the Orvane service with sample data.

Listeners:
  --http ADDR:PORT         plain HTTP listener (default 127.0.0.1:8080; "off" to disable)
  --https ADDR:PORT        HTTPS listener (default 127.0.0.1:8443; "off" to disable)
                           port 0 picks a free port
  --require-client-cert    HTTPS demands a client certificate from the server's CA
  --state-dir DIR          keep the CA, token secret and API key in DIR (default: a
                           temporary directory removed at exit); DIR/ca.crt is the CA

Data:
  --data FILE              serve this JSON data set instead of the sample
  --print-data             print the data set in the --data format and exit
  --routers N              add N generated routers to the first organisation
  --router-list FILE       serve FILE's bytes, as they are, as the first
                           organisation's router list (bench/router_data.py
                           writes one)

Accounts:
  --password-file FILE     lines "user:password" overriding sample passwords
                           (ORVANE_DEV_PASSWORD sets the password of every user)
  --api-key KEY            the development API key, beginning "orvk_"
                           (or ORVANE_DEV_API_KEY; default: generated)
  --token-ttl SECONDS      lifetime of access tokens (default 43200)

Device login:
  --auto-approve           approve every device login at once
  --approve-after SECONDS  approve device logins this long after they start
  --device-user NAME       who automatic approval signs in (default alice)
  --device-expires SECONDS lifetime of a device code (default 600)

Jobs:
  --job-step-ms MS         jobs wait 2 steps, run 3 steps, then finish (default 1000)
  --fail-jobs-of R1,R2     jobs of these routers (names or IDs) fail; those of
                           inactive routers always do
  --endless-jobs-of R1,R2  jobs of these routers run for ever
  --job-list-delay-ms MS   a new job shows in the job list only after MS
  --unavailable-job-reads N
                           the first N reads of a single job answer 503
  --busy-generations N     the first N artifact generations answer 429 with
                           Retry-After: 1

Other:
  --quiet                  no request log on standard error
  -h, --help               this text

Stops on SIGINT or SIGTERM.
)";
}

}  // namespace orvane::devserver
