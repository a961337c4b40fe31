// Passwords in URLs kept out of every message: the user information of a
// URL keeps its user name, and its password is shown as "***"
// ("http://bob:***@host").
#pragma once

#include <string>
#include <string_view>

namespace orvane::base {

// `url`, one URL whether well-formed or not, with the password of its user
// information masked. The user information runs from after "://" (from the
// start when there is no scheme) to the last "@" before any "?" or "#";
// the password is what follows its first ":". Without a password the URL
// comes back unchanged.
std::string MaskUrlPassword(std::string_view url);

// `text` with every occurrence of `url` masked as MaskUrlPassword masks it,
// for texts that quote a URL known to the caller in any form.
std::string MaskUrlPasswordIn(std::string_view text, std::string_view url);

// `text` with the password of every URL in it masked. A URL is found by
// its "://"; its user information ends at the last "@" before the next
// white space, control character, "/", "?" or "#".
std::string MaskUrlPasswords(std::string_view text);

}  // namespace orvane::base
