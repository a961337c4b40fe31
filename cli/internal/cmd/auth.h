// What the login and enrollment commands share besides root.h: progress
// output, the clock of the browser device authorization, and the name that
// an enrolled certificate carries.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/internal/api/request_log.h"
#include "cli/internal/base/result.h"

namespace orvane::cmd {

// Writes `text` to `out` and sends it on at once: questions and progress
// texts must be on the screen before the program waits, whatever the
// buffering of standard output.
void say(std::ostream& out, std::string_view text);

// The answer to `label`. Where standard input is no terminal and gives no
// answer, the question could not be asked: an error that names the `flags`
// that give the `missing` value. At a terminal, end of input is an empty
// answer.
base::Result<std::string> ask(std::ostream& out, std::string_view label, std::string_view missing,
                              std::string_view flags);

// Whether `token` is an API key (begins with kApiKeyPrefix).
bool isAPIKey(std::string_view token);

// The time of the browser device authorization: how long it waits between
// two polls, and the monotonic clock that the device code's lifetime runs
// on.
class DevicePollTimer {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~DevicePollTimer() = default;
  virtual Clock::duration interval() const = 0;
  virtual Clock::time_point now() const = 0;
  virtual void sleepFor(Clock::duration pause) = 0;
};

// The program's timer: a poll every three seconds, on the steady clock.
class SteadyPollTimer final : public DevicePollTimer {
 public:
  Clock::duration interval() const override;
  Clock::time_point now() const override;
  void sleepFor(Clock::duration pause) override;
};

// browserLogin, waiting with `timer`; its progress texts go to `out`.
base::Result<std::string> browserLogin(std::ostream& out, const std::string& server, DevicePollTimer& timer,
                                       const api::HttpSetup& http = {});

// The common name of the certificate that enrollment requests with
// `token`: "orvane-agent-cli-" and the first eight bytes of the token's
// subject, or "orvane-cli" when the token has none.
std::string commonNameFor(const std::string& token);

}  // namespace orvane::cmd
