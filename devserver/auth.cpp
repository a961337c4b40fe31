/*
 * Turns credentials into principals and tokens. Auth checks a password and signs a token holding
 * the user's id, then takes an Authorization header back to a user through the same secret and
 * user list. DeviceFlow builds on it: start() stores a grant under a device code, approve() or
 * automatic approval puts a user id in it, and poll() trades it for a token. The grants are
 * guarded by DeviceFlow's mutex.
 */
#include "devserver/auth.h"

#include <algorithm>
#include <cctype>

#include "cli/internal/base/strings.h"

namespace orvane::devserver {

namespace {

constexpr size_t kMaxPendingGrants = 10000;
// An expired grant stays this much longer so that a late poll() is told Expired rather than
// Unknown.
constexpr std::chrono::minutes kKeepExpiredGrants{10};

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The token of "Bearer <token>", or "" for any other form.
std::string_view bearerToken(std::string_view authorization) {
  authorization = trim(authorization);
  constexpr std::string_view kScheme = "bearer";
  if (authorization.size() <= kScheme.size() ||
      !base::EqualsIgnoringAsciiCase(authorization.substr(0, kScheme.size()), kScheme) ||
      authorization[kScheme.size()] != ' ') {
    return {};
  }
  return trim(authorization.substr(kScheme.size()));
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// "WDJB-MJHT" from what a person typed: "wdjbmjht", "WDJB MJHT", ...
std::string normalizeUserCode(const std::string& typed) {
  std::string letters;
  // Only letters are kept, so "wdjb mjht" becomes WDJBMJHT and then WDJB-MJHT; any other count of
  // letters comes back without a hyphen.
  for (unsigned char c : typed) {
    if (std::isalpha(c)) letters += static_cast<char>(std::toupper(c));
  }
  if (letters.size() != 8) return letters;
  return letters.substr(0, 4) + "-" + letters.substr(4);
}

const std::string kJwtHeader = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");

}  // namespace

bool Principal::memberOf(const std::string& orgId) const {
  return std::find(orgIds.begin(), orgIds.end(), orgId) != orgIds.end();
}

Auth::Auth(std::vector<User> users, std::string jwtSecret, std::string apiKey,
           std::vector<std::string> apiKeyOrgIds, std::chrono::seconds tokenLifetime)
    : users_(std::move(users)),
      jwtSecret_(std::move(jwtSecret)),
      apiKey_(std::move(apiKey)),
      apiKeyOrgIds_(std::move(apiKeyOrgIds)),
      tokenLifetime_(tokenLifetime) {}

const User* Auth::findUser(std::string_view nameOrEmail) const {
  for (const User& u : users_) {
    if (u.username == nameOrEmail ||
        (!u.email.empty() && base::EqualsIgnoringAsciiCase(u.email, nameOrEmail))) {
      return &u;
    }
  }
  return nullptr;
}

const User* Auth::findUserById(std::string_view id) const {
  for (const User& u : users_) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

// An unknown user and a wrong password give the same default result, InvalidCredentials;
// MfaRequired is told only once the password matched, and carries no token.
LoginResult Auth::login(std::string_view login, std::string_view password) const {
  const User* user = findUser(trim(login));
  if (!user || !constantTimeEqual(user->password, password)) return {};
  if (user->mfa) return {LoginOutcome::MfaRequired, ""};
  return {LoginOutcome::Ok, issueToken(*user)};
}

std::string Auth::issueToken(const User& user) const {
  const int64_t now = unixNow();
  // With a lifetime of 3600 seconds, a token issued at 1000 has exp 4600 and is refused from
  // second 4600 on.
  Json claims{{"sub", user.id},
              {"email", user.email},
              {"iat", now},
              {"exp", now + tokenLifetime_.count()}};
  const std::string signingInput = kJwtHeader + "." + base64UrlEncode(dumpJson(claims));
  return signingInput + "." + base64UrlEncode(hmacSha256(jwtSecret_, signingInput));
}

std::optional<Principal> Auth::authenticate(std::string_view authorization) const {
  std::string_view token = bearerToken(authorization);
  if (token.empty()) return std::nullopt;
  // The prefix alone settles the kind: a token that begins with it but is not the key is refused
  // here, without a try as an access token.
  if (token.substr(0, kApiKeyPrefix.size()) == kApiKeyPrefix) {
    if (!constantTimeEqual(token, apiKey_)) return std::nullopt;
    return Principal{"", "api-key", apiKeyOrgIds_, true};
  }
  return fromAccessToken(token);
}

std::optional<Principal> Auth::fromAccessToken(std::string_view token) const {
  const size_t firstDot = token.find('.');
  // For "a.b.c" the dots are at 1 and 3: "a.b" is what was signed, "b" the payload and "c" the
  // signature. Without a first dot this search finds none either.
  const size_t secondDot = token.find('.', firstDot == std::string_view::npos ? 0 : firstDot + 1);
  if (firstDot == std::string_view::npos || secondDot == std::string_view::npos ||
      token.find('.', secondDot + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view signingInput = token.substr(0, secondDot);
  // The signature is computed anew and compared in its encoded form, before the payload is decoded
  // or parsed.
  const std::string expected = base64UrlEncode(hmacSha256(jwtSecret_, signingInput));
  if (!constantTimeEqual(token.substr(secondDot + 1), expected)) return std::nullopt;
  // Signed by this server, so header and payload are its own; still checked.
  if (token.substr(0, firstDot) != kJwtHeader) return std::nullopt;
  auto payload = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
  if (!payload) return std::nullopt;
  Json claims = Json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  auto exp = claims.find("exp");
  auto sub = claims.find("sub");
  if (exp == claims.end() || !exp->is_number_integer() || exp->get<int64_t>() <= unixNow() ||
      sub == claims.end() || !sub->is_string()) {
    return std::nullopt;
  }
  // Name and organisations come from the user list, not from the token, so a token for an id that
  // is not listed is refused.
  const User* user = findUserById(sub->get<std::string>());
  if (!user) return std::nullopt;
  return Principal{user->id, user->username, user->orgIds, false};
}

DeviceFlow::DeviceFlow(const Auth& auth, DeviceSettings settings)
    : auth_(auth), settings_(std::move(settings)) {}

DeviceStart DeviceFlow::start() {
  const auto now = SteadyClock::now();
  std::lock_guard lock(mutex_);
  dropStale(now);
  std::string userCode;
  do {
    userCode = randomUserCode();
  } while (findByUserCode(userCode, now));
  Grant grant{userCode, now, now + settings_.expiresIn, ""};
  // With autoApprove the grant is approved before it is stored, so the first poll() can already
  // complete.
  approveAutomatically(grant, now);
  std::string deviceCode = randomToken(32);
  grants_.emplace(deviceCode, std::move(grant));
  return {deviceCode, userCode, settings_.expiresIn.count()};
}

PollResult DeviceFlow::poll(const std::string& deviceCode) {
  const auto now = SteadyClock::now();
  std::lock_guard lock(mutex_);
  auto it = grants_.find(deviceCode);
  if (it == grants_.end()) return {PollStatus::Unknown, ""};
  Grant& grant = it->second;
  // Expiry is tested before approval: an approved grant that is polled too late gives no token.
  if (now >= grant.expires) return {PollStatus::Expired, ""};
  approveAutomatically(grant, now);
  if (grant.approvedUserId.empty()) return {PollStatus::Pending, ""};
  for (const User& u : auth_.users()) {
    if (u.id == grant.approvedUserId) {
      // Erasing makes the device code good for one token. `grant` refers into the erased entry and
      // must not be used afterwards; `u` belongs to auth_ and stays valid.
      grants_.erase(it);
      return {PollStatus::Complete, auth_.issueToken(u)};
    }
  }
  return {PollStatus::Pending, ""};
}

bool DeviceFlow::approve(const std::string& userCode, const std::string& userName) {
  const User* user = auth_.findUser(userName);
  if (!user) return false;
  std::lock_guard lock(mutex_);
  Grant* grant = findByUserCode(normalizeUserCode(userCode), SteadyClock::now());
  if (!grant) return false;
  grant->approvedUserId = user->id;
  return true;
}

bool DeviceFlow::pendingUserCode(const std::string& userCode) {
  std::lock_guard lock(mutex_);
  Grant* grant = findByUserCode(normalizeUserCode(userCode), SteadyClock::now());
  return grant && grant->approvedUserId.empty();
}

void DeviceFlow::dropStale(SteadyClock::time_point now) {
  for (auto it = grants_.begin(); it != grants_.end();) {
    it = now > it->second.expires + kKeepExpiredGrants ? grants_.erase(it) : std::next(it);
  }
  // If the map is still full, the grants that started first go, expired or not, to leave room for
  // the one start() adds.
  while (grants_.size() >= kMaxPendingGrants) {
    auto oldest = std::min_element(grants_.begin(), grants_.end(), [](const auto& a, const auto& b) {
      return a.second.started < b.second.started;
    });
    grants_.erase(oldest);
  }
}

// Runs only from start() and poll(), with no timer: when approveAfter is 5 seconds, a poll 4
// seconds after the start finds the grant pending and one at 5 seconds approves it. If defaultUser
// names nobody, the grant stays pending.
void DeviceFlow::approveAutomatically(Grant& grant, SteadyClock::time_point now) const {
  if (!grant.approvedUserId.empty()) return;
  const bool due = settings_.autoApprove ||
                   (settings_.approveAfter && now >= grant.started + *settings_.approveAfter);
  if (!due) return;
  if (const User* user = auth_.findUser(settings_.defaultUser)) grant.approvedUserId = user->id;
}

// The caller holds mutex_ and uses the pointer under the same lock, as the grant may be erased
// once it is released. The map is keyed by device code, so this is a linear search.
DeviceFlow::Grant* DeviceFlow::findByUserCode(const std::string& userCode,
                                              SteadyClock::time_point now) {
  for (auto& [code, grant] : grants_) {
    if (grant.userCode == userCode && now < grant.expires) return &grant;
  }
  return nullptr;
}

}  // namespace orvane::devserver
