/*
 * Turns one HTTP exchange into the text of a log record, masking credentials as the text is built.
 * FormatExchange writes the request line, the request headers and body, then the answer or the
 * reason there is none. Header values go through MaskHeaderValue, and bodies are first cut to the
 * logged size and then go through MaskBody. Because of that order the body maskers work on raw
 * text rather than a parsed document, and must cope with input that ends anywhere. The functions
 * keep no state between calls.
 */
#include "cli/internal/api/request_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "cli/internal/base/strings.h"
#include "cli/internal/base/url_passwords.h"

namespace orvane::api {
namespace {

// Fields whose values are credentials: tokens of the login and of the
// browser device flow, passwords, and the key material of enrollment.
constexpr std::array<std::string_view, 15> kSecretFields = {
    "access_token", "refresh_token", "id_token", "device_code", "token",
    "password",     "api_key",       "secret",   "client_secret", "private_key",
    "key",          "key_pem",       "csr_pem",  "cert_pem",      "ca_bundle"};

// The whole name must match, in any ASCII case: "Access_Token" counts, "key_id" does not. A new
// credential field therefore needs its own entry in the list.
bool isSecretField(std::string_view name) {
  return std::any_of(kSecretFields.begin(), kSecretFields.end(),
                     [&](std::string_view secret) { return base::EqualsIgnoringAsciiCase(name, secret); });
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(std::string_view text, size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

// The end of the JSON string whose opening quote is at `open`: the index of
// its closing quote, or the end of the text when it is cut short.
size_t stringEnd(std::string_view text, size_t open) {
  for (size_t at = open + 1; at < text.size(); ++at) {
    if (text[at] == '\\') {
      // Skips the escaped character, so that \" does not end the string. A backslash at the very
      // end moves past the text, which ends the loop as a string cut short.
      ++at;
    } else if (text[at] == '"') {
      return at;
    }
  }
  return text.size();
}

// JSON members named like credentials keep their names; their string or
// scalar values are masked. The text may be cut short anywhere.
std::string maskJsonMembers(std::string_view text) {
  std::string out;
  // Everything before this index is already in `out` or replaced by the mask; the rest is copied
  // only when a value is masked or at the end.
  size_t copied = 0;
  for (size_t at = text.find('"'); at != std::string_view::npos && at < text.size();) {
    const size_t close = stringEnd(text, at);
    // A string without its closing quote cannot be a complete member name; the tail is copied
    // below.
    if (close >= text.size()) break;
    const std::string_view name = text.substr(at + 1, close - at - 1);
    size_t next = close + 1;
    const size_t colon = skipSpace(text, next);
    // Only a string followed by a colon is a name. Other strings are stepped over whole, so quotes
    // and colons inside them are not mistaken for members.
    if (colon < text.size() && text[colon] == ':' && isSecretField(name)) {
      const size_t value = skipSpace(text, colon + 1);
      size_t valueEnd = value;
      if (value < text.size() && text[value] == '"') {
        valueEnd = std::min(stringEnd(text, value), text.size());
        // Copies up to and including the opening quote. The closing quote is left for the next
        // copy, so "token": "abc" becomes "token": "***"; when the value is cut short there is
        // none to copy.
        out.append(text.substr(copied, value + 1 - copied)).append(kMasked);
        copied = valueEnd;
      } else if (value < text.size() && text[value] != '{' && text[value] != '[') {
        // A number, true, false or null ends at the first delimiter or at the end of the text:
        // {"token": 12} becomes {"token": ***}.
        valueEnd = text.find_first_of(",}] \t\r\n", value);
        if (valueEnd == std::string_view::npos) valueEnd = text.size();
        out.append(text.substr(copied, value - copied)).append(kMasked);
        copied = valueEnd;
      }
      // Resumes after the masked value, so its closing quote is not taken for the start of another
      // string. For an object or array the search goes on inside it, where members are judged by
      // their own names.
      next = std::max(next, valueEnd + 1);
    }
    at = next < text.size() ? text.find('"', next) : std::string_view::npos;
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

// Form or query fields named like credentials, values masked.
std::string maskFormFields(std::string_view text) {
  std::string out;
  size_t from = 0;
  // The bound is inclusive so that a text ending in "&" gets one last empty field; the output then
  // differs from the input only in masked values.
  while (from <= text.size()) {
    size_t end = text.find('&', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view field = text.substr(from, end - from);
    const size_t equals = field.find('=');
    if (equals != std::string_view::npos && isSecretField(field.substr(0, equals))) {
      // For example, "user=a&token=b" becomes "user=a&token=***". A field without "=" is copied as
      // it is.
      out.append(field.substr(0, equals + 1)).append(kMasked);
    } else {
      out.append(field);
    }
    if (end == text.size()) break;
    out += '&';
    from = end + 1;
  }
  return out;
}

// The inside of every PEM private-key block, also one cut short.
std::string maskPrivateKeyBlocks(std::string text) {
  constexpr std::string_view kLabelEnd = "PRIVATE KEY-----";
  size_t at = 0;
  while ((at = text.find(kLabelEnd, at)) != std::string::npos) {
    const size_t inside = at + kLabelEnd.size();
    size_t end = text.find("-----END", inside);
    // Without an END line everything up to the end of the text counts as key material.
    if (end == std::string::npos) end = text.size();
    text.replace(inside, end - inside, kMasked);
    // Past the END line, whose label ends the same way.
    const size_t endLabel = text.find(kLabelEnd, inside + kMasked.size());
    at = endLabel == std::string::npos ? text.size() : endLabel + kLabelEnd.size();
  }
  return text;
}

// Only the first character after white space decides, since a body cut short would not parse. An
// empty body is not JSON.
bool looksLikeJson(std::string_view body) {
  const size_t first = skipSpace(body, 0);
  return first < body.size() && (body[first] == '{' || body[first] == '[');
}

void appendBody(std::string& record, std::string_view body, size_t size) {
  // `size` is the length of the full body, while `body` may already be just its start. With 10000
  // bytes, the heading says that the first 4096 are shown.
  const std::string_view start = body.substr(0, kLoggedBodyBytes);
  record += size > start.size() ? fmt::format("    body ({} bytes, the first {} shown):\n", size, start.size())
                                : fmt::format("    body ({} bytes):\n", size);
  std::string shown = MaskBody(start);
  // Keeps the record's rule that each line ends in a line feed; an empty body adds no line.
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  record += shown;
}

}  // namespace

std::string MaskHeaderValue(std::string_view name, std::string_view value) {
  if (base::EqualsIgnoringAsciiCase(name, "Authorization") ||
      base::EqualsIgnoringAsciiCase(name, "Proxy-Authorization")) {
    const size_t space = value.find(' ');
    // With no space there is no telling a scheme from a credential, so the whole value is masked.
    if (space == std::string_view::npos) return value.empty() ? "" : std::string(kMasked);
    // "Bearer abc" becomes "Bearer ***", while a scheme followed only by spaces gets no mask.
    const bool credential = value.find_first_not_of(' ', space) != std::string_view::npos;
    return std::string(value.substr(0, space + 1)) + (credential ? std::string(kMasked) : "");
  }
  if (base::EqualsIgnoringAsciiCase(name, "Cookie") || base::EqualsIgnoringAsciiCase(name, "Set-Cookie")) {
    return std::string(kMasked);
  }
  return std::string(value);
}

std::string MaskBody(std::string_view body) {
  std::string masked = looksLikeJson(body) ? maskJsonMembers(body) : maskFormFields(body);
  // Runs last and on both kinds of body, so a key block is also masked inside a member or field
  // whose name is not in the list, or in plain text.
  return maskPrivateKeyBlocks(std::move(masked));
}

std::string FormatExchange(const LoggedExchange& exchange) {
  const size_t query = exchange.url.find('?');
  std::string url = base::MaskUrlPassword(exchange.url);
  if (query != std::string::npos) {
    // The "?" is looked up again because masking the password can change the length of what
    // precedes it.
    const size_t maskedQuery = url.find('?');
    url = url.substr(0, maskedQuery + 1) + maskFormFields(std::string_view(url).substr(maskedQuery + 1));
  }
  std::string record = fmt::format("--> {} {}\n", exchange.method, url);
  for (const auto& [name, value] : exchange.requestHeaders) {
    record += fmt::format("    {}: {}\n", name, MaskHeaderValue(name, value));
  }
  if (exchange.hasRequestBody) appendBody(record, exchange.requestBody, exchange.requestBody.size());
  // Status 0 means that no answer came: `failure` holds the reason, and the record ends here.
  if (exchange.status == 0) {
    return record + fmt::format("<-- no response after {} ms: {}\n", exchange.elapsed.count(), exchange.failure);
  }
  record += fmt::format("<-- {} after {} ms\n", exchange.status, exchange.elapsed.count());
  for (const std::string& line : exchange.responseHeaders) {
    const size_t colon = line.find(':');
    // Lines without a colon are not "Name: value" headers and are left out.
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    const std::string value = base::TrimSpace(std::string_view(line).substr(colon + 1));
    const std::string shown = base::EqualsIgnoringAsciiCase(name, "Location") ? base::MaskUrlPassword(value)
                                                                               : MaskHeaderValue(name, value);
    record += fmt::format("    {}: {}\n", name, shown);
  }
  if (exchange.responseBodySize > 0) {
    appendBody(record, exchange.responseBodyStart, exchange.responseBodySize);
  }
  // With a status present, a failure can only concern the body.
  if (!exchange.failure.empty()) record += fmt::format("    body cut short: {}\n", exchange.failure);
  return record;
}

}  // namespace orvane::api
