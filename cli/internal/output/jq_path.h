// The fast path of the --jq filter: expressions that only follow a path
// (".", ".name", ".[].name", ".items[].id") run without libjq, on a value
// built as far as the path needs it. What they write is what libjq writes
// for them; where libjq would fail, the fast path gives way to it.
#pragma once

extern "C" {
#include <jv.h>
}

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::output {

// One step of a path: every element of an array or every member's value of
// an object ("[]"), or one member of an object (".key").
struct JqStep {
  bool iterate = false;
  std::string key;  // when not iterating
};
using JqPath = std::vector<JqStep>;

// The steps of `expression` when it is a path of that kind: "." alone, or
// steps ".key" (a key of letters, digits and underscores, not beginning
// with a digit) and "[]", the first step written ".[]" when it is one; with
// blanks around the whole only. Anything else: nullopt.
std::optional<JqPath> ParsePath(std::string_view expression);

// The value that a path runs on.
class JqInput {
 public:
  virtual ~JqInput() = default;
  // The whole value; the caller owns it.
  virtual jv whole() const = 0;
  // For an array whose elements can be made one at a time: calls `visit`
  // with each element in order (the visitor owns it) until it returns
  // false, and returns true. With `key`, what each element is given is its
  // member `key` (null when it has none) rather than the element. False,
  // without calling `visit`, when the value is not such an array.
  virtual bool forEachElement(std::optional<std::string_view> key, const std::function<bool(jv)>& visit) const;
};

// The whole value that `make` builds, with no element-wise form.
class JqWholeInput final : public JqInput {
 public:
  explicit JqWholeInput(std::function<jv()> make) : make_(std::move(make)) {}
  jv whole() const override { return make_(); }

 private:
  std::function<jv()> make_;
};

// Appends one result as a line to `out`: a string as its text, anything
// else as compact JSON. Takes `result`.
void AppendResult(std::string& out, jv result);

// Runs `path` on `input` and appends its results to `out`. False when the
// path fails on the input (a member of something that is neither an object
// nor null, the elements of something that is neither an array nor an
// object): `out` may then
// hold some of the results, and libjq must run the expression to report the
// failure as it does.
bool RunPath(std::span<const JqStep> path, const JqInput& input, std::string& out);

}  // namespace orvane::output
