// The request path of the API client: URL, headers and body of a request,
// and the reading of its response into a record or an error text.
#include "cli/internal/api/client.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "cli/internal/api/transport.h"
#include "cli/internal/base/quote.h"
#include "cli/internal/base/strings.h"
#include "cli/internal/base/timing.h"
#include "cli/internal/json/tree.h"
#include "cli/internal/json/writer.h"

namespace orvane::api {
namespace {

// The parameter is an unsigned char because std::isalnum is undefined for negative values other
// than EOF, which bytes from 0x80 up would be as a signed char.
bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several %XX groups. A "+" in
// the text is itself percent-encoded, which keeps it apart from the "+" written for a blank: "a
// b&c" gives "a+b%26c".
void appendQueryEscaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      base::AppendPercentEncoded(out, c);
    }
  }
}

// A double as %g would print it, but with the fewest digits that read back
// as the same value: 404, 123456, 1e+06, 0.0001, 1e-05.
std::string renderNumber(double v) {
  // Ample for both calls: the fixed form is asked for only when the exponent is between -4 and 5,
  // so neither result is checked for overflow. to_chars writes no final NUL, hence the strings
  // built from its end pointer.
  char buf[400];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  // The scientific form serves to learn the decimal exponent after rounding to the shortest
  // digits. 404 gives "4.04e+02", so 2, and is written again as "404"; 1000000 gives "1e+06", so
  // 6, and stays as it is.
  int exponent = std::atoi(text.c_str() + text.find('e') + 1);
  if (exponent >= -4 && exponent < 6) {
    auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    text.assign(buf, fixed.ptr);
  }
  return text;
}

// The error for a status of 400 or above.
base::Error apiError(long status, const Buffer& body) {
  // A body that is not the expected JSON, or has no detail, is shown as its trimmed text instead.
  // That also covers JSON that no longer parses because only its first part was kept.
  ErrorResponse parsed;
  if (Decode(JsonText(body), parsed).ok() && parsed.Detail) {  // a null detail decodes as absent
    return base::Error(fmt::format("API error {}: {}", status, RenderDetail(*parsed.Detail)));
  }
  return base::Error(fmt::format("API error {}: {}", status, base::TrimSpace(std::string(body.view()))));
}

// What is kept of an error's body for its message; the rest is not read,
// so that an endless or huge error body costs neither time nor memory.
constexpr size_t kErrorBodyPrefixBytes = 64 * 1024;

// `request` with the bearer token and its content type; an error when it
// cannot be sent.
base::Status prepare(HttpRequest& request, const std::string& token, const char* contentType,
                     const HttpSetup& setup) {
  // The check sees the method and the final URL, so a query must be in the URL before this call.
  if (auto st = CheckRequest(request.method, request.url); !st) return st.error();
  request.errorBodyBytes = kErrorBodyPrefixBytes;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  if (contentType) request.headers.emplace_back("Content-Type", contentType);
  if (!setup.userAgent.empty()) request.headers.emplace_back("User-Agent", setup.userAgent);
  // The request only borrows the log: whatever owns it must live until the request has been sent.
  request.log = setup.log.get();
  return base::Ok();
}

// The body of a success response; an error for a failed request, a body
// that did not arrive whole or an error status.
base::Result<Buffer> successBody(base::Result<HttpResponse> response) {
  if (!response) return base::Error::wrap("request failed", response.error());
  // Tested before the status, so an error response whose body broke off is reported as the broken
  // transfer, not as an API error.
  if (response->bodyError) return *response->bodyError;
  // Everything below 400 counts as success, a 3xx included.
  if (response->status >= 400) return apiError(response->status, response->body);
  return std::move(response->body);
}

// Sends `request` with the bearer token and returns the body of a success
// response.
base::Result<Buffer> exchange(Transport& http, HttpRequest request, const std::string& token,
                              const char* contentType, const HttpSetup& setup) {
  if (auto st = prepare(request, token, contentType, setup); !st) return st.error();
  // The lambda bounds the timer's life: it stops when Send returns, before the response is judged.
  base::Result<HttpResponse> response = [&] {
    const base::StageTimer timer(base::Stage::Receive);
    return http.Send(request);
  }();
  return successBody(std::move(response));
}

}  // namespace

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  // A key with several values is repeated, and one with an empty list leaves no trace: a=[1, 2],
  // b=[] gives "a=1&a=2".
  for (const auto& [key, list] : values) {
    for (const std::string& value : list) {
      // Even an empty key with an empty value leaves "=" behind, so a non-empty `out` means that a
      // pair came before.
      if (!out.empty()) out += '&';
      appendQueryEscaped(out, key);
      out += '=';
      appendQueryEscaped(out, value);
    }
  }
  return out;
}

std::string EncodeJsonBody(const JsonBody& body) {
  std::string out = "{";
  for (const auto& [key, value] : body) {
    // More than the opening "{" means that a member came before. An empty map gives "{}".
    if (out.size() > 1) out += ',';
    json::AppendJsonString(out, key, json::ControlEscapes::Short);
    out += ':';
    json::AppendJsonString(out, value, json::ControlEscapes::Short);
  }
  out += '}';
  return out;
}

namespace {

// Calls itself for items and members, so {"b":[1,true],"a":null} becomes "map[a:<nil> b:[1
// true]]". The decoder refuses free-form values nested more than 1000 levels deep, which bounds
// the recursion for decoded details.
std::string renderDetail(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "<nil>";
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    // Integers take the same way as fractions, so 1000000 shows as 1e+06.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return renderNumber(value.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (const auto& item : value) {
        if (out.size() > 1) out += ' ';
        out += renderDetail(item);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";  // members come in ascending key order
      for (const auto& [key, item] : value.items()) {
        // "map[" is four characters, and any member adds at least its ":", even with an empty key.
        if (out.size() > 4) out += ' ';
        out += key + ":" + renderDetail(item);
      }
      return out + "]";
    }
    // Only the library's binary and discarded kinds get here; parsed JSON text yields neither.
    default: return value.dump();
  }
}

}  // namespace

std::string RenderDetail(const json::Value& value) { return renderDetail(value.tree().node); }

// Stores `server` as given. Paths are appended to it directly and begin with "/", so a caller that
// does not come through New or NewWithMTLS must strip trailing slashes itself.
Client::Client(std::string server, std::string token, std::string orgID, std::shared_ptr<Transport> http,
               HttpSetup setup)
    : server_(std::move(server)),
      token_(std::move(token)),
      orgID_(std::move(orgID)),
      http_(std::move(http)),
      setup_(std::move(setup)) {}

std::shared_ptr<Client> Client::New(std::string server, std::string token, std::string orgID, HttpSetup setup) {
  return std::make_shared<Client>(base::StripTrailingSlashes(std::move(server)), std::move(token),
                                  std::move(orgID), DefaultTransport(), std::move(setup));
}

base::Result<std::shared_ptr<Client>> Client::NewWithMTLS(std::string server, std::string token,
                                                          std::string orgID, const std::string& certFile,
                                                          const std::string& keyFile,
                                                          const std::string& caFile, HttpSetup setup) {
  // Each call makes a transport of its own, so clients made here share connections only with those
  // derived from them by ForOrg.
  auto transport = Transport::NewMutualTls(certFile, keyFile, caFile, kServiceTimeout);
  if (!transport) return base::Error::wrap("loading client cert", transport.error());
  return std::make_shared<Client>(base::StripTrailingSlashes(std::move(server)), std::move(token),
                                  std::move(orgID), std::move(*transport), std::move(setup));
}

namespace {

class DefaultFactory final : public ClientFactory {
 public:
  std::shared_ptr<Client> Plain(std::string server, std::string token, std::string orgID,
                                const HttpSetup& setup) override {
    return Client::New(std::move(server), std::move(token), std::move(orgID), setup);
  }
  base::Result<std::shared_ptr<Client>> MutualTls(std::string server, std::string token, std::string orgID,
                                                  const std::string& certFile, const std::string& keyFile,
                                                  const std::string& caFile, const HttpSetup& setup) override {
    return Client::NewWithMTLS(std::move(server), std::move(token), std::move(orgID), certFile, keyFile, caFile,
                               setup);
  }
};

}  // namespace

std::shared_ptr<ClientFactory> DefaultClientFactory() { return std::make_shared<DefaultFactory>(); }

// The function set by StopWhen is not carried over: the new client asks nothing until it is given
// one.
std::shared_ptr<Client> Client::ForOrg(std::string orgID) const {
  return std::make_shared<Client>(server_, token_, std::move(orgID), http_, setup_);
}

base::Result<HttpRequest> Client::prepared(std::string_view method, std::string_view path, const QueryValues* query,
                                           const JsonBody* body, BodyWatcher* watcher) const {
  HttpRequest request{std::string(method), server_ + std::string(path), {}, std::nullopt, watcher};
  // The request points at this client's own function, so the client must outlive the request, and
  // StopWhen must not replace the function while a request is running. This matters most for
  // requests handed out to be sent later.
  if (stop_) request.stop = &stop_;
  if (query && !query->empty()) request.url += "?" + EncodeQuery(*query);
  // A null body and an empty one differ: null sends neither body nor Content-Type, an empty map
  // sends "{}" as JSON.
  if (body) request.body = EncodeJsonBody(*body);
  const char* contentType = body ? "application/json" : nullptr;
  if (auto st = prepare(request, token_, contentType, setup_); !st) return st.error();
  return request;
}

base::Result<Buffer> Client::send(std::string_view method, std::string_view path, const QueryValues* query,
                                  const JsonBody* body, BodyWatcher* watcher) {
  auto request = prepared(method, path, query, body, watcher);
  if (!request) return request.error();
  base::Result<HttpResponse> response = [&] {
    const base::StageTimer timer(base::Stage::Receive);
    return http_->Send(*request);
  }();
  return successBody(std::move(response));
}

base::Result<Buffer> Client::sendForm(std::string_view path, const QueryValues& form) {
  // The form is always set as the body, so an empty one is sent as an empty text, still with its
  // content type.
  HttpRequest request{"POST", server_ + std::string(path), {}, EncodeQuery(form)};
  if (stop_) request.stop = &stop_;
  return exchange(*http_, std::move(request), token_, "application/x-www-form-urlencoded", setup_);
}

base::Status Client::post(std::string_view path) {
  auto body = send("POST", path, nullptr, nullptr);
  if (!body) return body.error();
  return base::Ok();
}

// Goes through the same checks and the same wrapped decoding as PostJSON, so a response sent in
// parallel gives the same artifact or error text. An empty success body gives a default Artifact.
base::Result<Artifact> Client::ArtifactFrom(base::Result<HttpResponse> response) {
  auto body = successBody(std::move(response));
  if (!body) return body.error();
  return decoded<Artifact>(std::move(*body), DecodeFailure::Wrapped);
}

// Only the organisation is escaped, so an ID "a/b" stays one segment, "a%2Fb". The suffix is
// appended as it is: it must bring its own leading "/" and have any IDs in it escaped already.
std::string Client::orgPath(std::string_view suffix) const {
  return "/api/v1/orgs/" + PathSegment(orgID_) + std::string(suffix);
}

}  // namespace orvane::api
