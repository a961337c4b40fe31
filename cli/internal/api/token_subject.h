// The subject of a user token: the "sub" claim of a JWT's payload.
#pragma once

#include <string>

namespace orvane::api {

// The "sub" claim of a JWT's payload, or "" when it cannot be read. The
// signature is not checked.
std::string ExtractSubFromJWT(const std::string& token);

}  // namespace orvane::api
