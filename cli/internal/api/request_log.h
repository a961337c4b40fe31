// The request log: what the transport writes about each request it sends
// and the answer it gets, with every credential masked.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::api {

// Takes the record of each request, one whole record (several lines, each
// ending in a line feed) at a time.
class RequestLog {
 public:
  virtual ~RequestLog() = default;
  virtual void write(std::string_view record) = 0;
};

// What every request of a client carries besides its own headers: the
// User-Agent header (none when empty) and the log that the transport
// writes each request to (none when null).
struct HttpSetup {
  std::string userAgent{};
  std::shared_ptr<RequestLog> log{};
};

// How much of each body a record shows.
inline constexpr size_t kLoggedBodyBytes = 4096;

// What is shown in place of a masked credential.
inline constexpr std::string_view kMasked = "***";

// One request and its answer, as the transport saw them.
struct LoggedExchange {
  std::string method{}, url{};
  std::vector<std::pair<std::string, std::string>> requestHeaders{};
  std::string_view requestBody{};  // the whole body; the record shows its start
  bool hasRequestBody = false;
  long status = 0;  // 0: no answer
  std::vector<std::string> responseHeaders{};  // "Name: value" lines as received
  std::string responseBodyStart{};            // at most kLoggedBodyBytes
  size_t responseBodySize = 0;
  std::string failure{};  // why no answer came, or why the body was cut short
  std::chrono::milliseconds elapsed{0};
};

// The record of `exchange`, credentials masked.
std::string FormatExchange(const LoggedExchange& exchange);

// The value of header `name` as a log shows it: for Authorization and
// Proxy-Authorization the scheme word only, for cookies nothing.
std::string MaskHeaderValue(std::string_view name, std::string_view value);

// A JSON or form body with the values of credential fields (tokens,
// passwords, device codes, keys and certificates) masked, and the inside
// of any PEM private-key block.
std::string MaskBody(std::string_view body);

}  // namespace orvane::api
