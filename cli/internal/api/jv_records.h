// Records as jq values, built from the field tables that also drive the
// JSON writer: the --jq filter gets what the program decoded, not a JSON
// text to parse again.
#pragma once

extern "C" {
#include <jv.h>
}

#include <functional>
#include <optional>
#include <string_view>

#include "cli/internal/api/record_list.h"
#include "cli/internal/api/records.h"
#include "cli/internal/json/value.h"

namespace orvane::api {

// Each returns a value that the caller owns (one jv_free, or hand it on).
// Objects have the keys of the JSON form in the same order; texts that are
// not UTF-8 carry U+FFFD instead of the bad bytes, as in the JSON form;
// integers become jq numbers (exact up to 2^53, as when jq reads them).
template <typename T>
jv RecordToJv(const T& record);
// An absent list is null, an empty one [].
template <typename T>
jv ListToJv(const List<T>& list);
template <typename T>
jv ListToJv(const RecordList<T>& list);
// The elements of a list one at a time, for a filter that takes them so:
// calls `visit` with each element's value (the visitor takes it) in order
// until it returns false, and returns true. With `key`, each element's
// member `key` alone is made and passed (null when the record has no such
// member), as the element's value would give it. An absent list is no
// array: false, and `visit` is not called.
template <typename L>
bool EachElementToJv(const L& list, std::optional<std::string_view> key, const std::function<bool(jv)>& visit);
// A free-form value (object members in ascending key order); absent is null.
jv ValueToJv(const AnyJson& value);
jv ValueToJv(const json::Value& value);

}  // namespace orvane::api
