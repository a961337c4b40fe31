// What the login and enrollment commands share besides root.h: progress
// output and questions, the poll interval of the browser device
// authorization, and the name that an enrolled certificate carries.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/internal/api/request_log.h"
#include "cli/internal/base/clock.h"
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

// How long the browser device authorization waits between two polls.
inline constexpr std::chrono::seconds kDevicePollInterval{3};

// The common name of the certificate that enrollment requests with
// `token`: "orvane-agent-cli-" and the first eight bytes of the token's
// subject, or "orvane-cli" when the token has none.
std::string commonNameFor(const std::string& token);

}  // namespace orvane::cmd
