/*
 * Both functions end in abort(), so no destructor or atexit handler runs after the message.
 */
#include "support/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace orvane::testing {

void Die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

void DieWithErrno(const std::string& what) {
  std::perror(what.c_str());
  std::abort();
}

}  // namespace orvane::testing
