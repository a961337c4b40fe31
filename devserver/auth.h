// Who is calling: password login, signed access tokens, the development API
// key, and the browser device authorization.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/data.h"

namespace orvane::devserver {

// Every API key of the service begins with this.
inline constexpr std::string_view kApiKeyPrefix = "orvk_";

inline constexpr const char* kDefaultPassword = "orvane-dev";

// The caller of one request, once its credential has been accepted.
struct Principal {
  std::string userId;  // empty for the API key
  std::string name;    // user name, or "api-key"
  std::vector<std::string> orgIds;
  bool apiKey = false;

  bool memberOf(const std::string& orgId) const;
};

enum class LoginOutcome { Ok, InvalidCredentials, MfaRequired };

struct LoginResult {
  LoginOutcome outcome = LoginOutcome::InvalidCredentials;
  std::string accessToken;
};

class Auth {
 public:
  Auth(std::vector<User> users, std::string jwtSecret, std::string apiKey,
       std::vector<std::string> apiKeyOrgIds, std::chrono::seconds tokenLifetime);

  // `login` is a user name or e-mail address.
  LoginResult login(std::string_view login, std::string_view password) const;

  // A signed access token (HS256 JWT) for the user, with "sub" = user id.
  std::string issueToken(const User& user) const;

  // The principal for an "Authorization" header value, if it carries a known
  // API key or a valid, unexpired access token.
  std::optional<Principal> authenticate(std::string_view authorization) const;

  const User* findUser(std::string_view nameOrEmail) const;
  const std::vector<User>& users() const { return users_; }
  const std::string& apiKey() const { return apiKey_; }

 private:
  std::optional<Principal> fromAccessToken(std::string_view token) const;
  const User* findUserById(std::string_view id) const;

  std::vector<User> users_;
  std::string jwtSecret_;
  std::string apiKey_;
  std::vector<std::string> apiKeyOrgIds_;
  std::chrono::seconds tokenLifetime_;
};

struct DeviceSettings {
  std::chrono::seconds expiresIn{600};
  bool autoApprove = false;
  std::optional<std::chrono::seconds> approveAfter;  // approve this long after the start
  std::string defaultUser = "alice";                 // who automatic approval signs in
};

struct DeviceStart {
  std::string deviceCode, userCode;
  int64_t expiresIn = 0;
};

enum class PollStatus { Pending, Complete, Expired, Unknown };

struct PollResult {
  PollStatus status = PollStatus::Unknown;
  std::string accessToken;
};

// Pending device authorizations, shared by all request threads.
class DeviceFlow {
 public:
  DeviceFlow(const Auth& auth, DeviceSettings settings);

  DeviceStart start();
  // A completed authorization answers once; later polls find it unknown.
  PollResult poll(const std::string& deviceCode);
  // Approves the pending authorization with this user code for the user.
  // False when the code is unknown or expired, or the user does not exist.
  bool approve(const std::string& userCode, const std::string& userName);
  // Whether a pending, unexpired authorization has this user code.
  bool pendingUserCode(const std::string& userCode);

  const DeviceSettings& settings() const { return settings_; }

 private:
  using SteadyClock = std::chrono::steady_clock;
  struct Grant {
    std::string userCode;
    SteadyClock::time_point started, expires;
    std::string approvedUserId;  // empty while pending
  };

  void dropStale(SteadyClock::time_point now);
  void approveAutomatically(Grant& grant, SteadyClock::time_point now) const;
  Grant* findByUserCode(const std::string& userCode, SteadyClock::time_point now);

  const Auth& auth_;
  DeviceSettings settings_;
  std::mutex mutex_;
  std::map<std::string, Grant> grants_;  // by device code
};

}  // namespace orvane::devserver
