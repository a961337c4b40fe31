// Outcomes of the program's functions in the form the tests compare.
#pragma once

#include <string>

#include "cli/internal/base/result.h"

namespace orvane::testing {

// The error's text, or "<ok>".
inline std::string ErrorText(const base::Status& st) { return st.ok() ? "<ok>" : st.error().text(); }

template <typename T>
std::string ErrorText(const base::Result<T>& r) {
  return r.ok() ? "<ok>" : r.error().text();
}

// The outcome without the value.
template <typename T>
base::Status StatusOf(const base::Result<T>& r) {
  return r.ok() ? base::Ok() : base::Status(r.error());
}

}  // namespace orvane::testing
