// Browser device authorization: a device code from the service, the
// verification page opened in the browser, then a poll every three seconds
// until the user approves or the code expires.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "cli/internal/api/client.h"
#include "cli/internal/api/transport.h"
#include "cli/internal/cmd/auth.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

namespace {

using PollClock = base::MonotonicClock;

std::string pollForToken(api::Client& client, const std::string& deviceCode);
PollClock::time_point deadlineAfter(PollClock::time_point now, int64_t seconds);

}  // namespace

base::Result<std::string> browserLogin(std::ostream& out, const std::string& server, const RunContext& run) {
  base::MonotonicClock& clock = *run.clock;
  const api::HttpSetup& http = run.http;
  auto client = run.clients->Plain(server, "", "", http);
  const api::JsonBody emptyObject;
  auto started = client->PostJSON<api::DeviceCodeResponse>("/api/v1/auth/cli/device", &emptyObject);
  if (!started.ok()) return base::Error::wrap("requesting device code", started.error());
  const api::DeviceCodeResponse& device = *started;

  say(out, fmt::format("\nOpening browser to authorize...\nIf the browser doesn't open, visit:\n  {}\n\n",
                       run.displayed(device.VerificationURL)));
  openBrowser(device.VerificationURL);
  say(out, "Waiting for browser authorization");

  const auto deadline = deadlineAfter(clock.now(), device.ExpiresIn);
  while (clock.now() < deadline) {
    clock.sleepFor(kDevicePollInterval);
    say(out, ".");
    if (std::string token = pollForToken(*client, device.DeviceCode); !token.empty()) {
      say(out, " done!\n");
      return token;
    }
  }
  say(out, " timed out.\n");
  return base::Error(
      fmt::format("browser authorization timed out after {} seconds", device.ExpiresIn));
}

namespace {

// The token once the user has approved; "" for anything else, failures
// included. A token that could not travel in a header (CR, LF or NUL) is no
// token: it is neither used nor saved, and the wait goes on.
std::string pollForToken(api::Client& client, const std::string& deviceCode) {
  const api::QueryValues form{{"device_code", {deviceCode}}};
  auto polled = client.PostForm<api::DevicePollResponse>("/api/v1/auth/cli/poll", form);
  if (!polled.ok()) return "";
  const api::DevicePollResponse& reply = *polled;
  if (reply.Status != "complete" || !api::IsSafeHeaderValue(reply.AccessToken)) return "";
  return reply.AccessToken;
}

// `now` plus `seconds` on the monotonic clock. Zero or less gives now, so
// that no poll is made; absurdly long lifetimes saturate at the clock's end
// instead of overflowing.
PollClock::time_point deadlineAfter(PollClock::time_point now, int64_t seconds) {
  if (seconds <= 0) return now;
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(PollClock::time_point::max() - now);
  return now + std::chrono::seconds(std::min<int64_t>(seconds, room.count() - 1));
}

}  // namespace

}  // namespace orvane::cmd
