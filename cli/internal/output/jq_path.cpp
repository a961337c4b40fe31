/*
 * Turns a path expression into steps and walks them over a jv value, appending each value reached
 * as a line. ParsePath yields the steps; RunPath takes elements singly from the input if the path
 * opens with an iteration and the input can list them, else it runs on the whole value. follow
 * recurses one step at a time and uses up the value it is given on every route, failures included.
 */
#include "cli/internal/output/jq_path.h"

namespace orvane::output {
namespace {

bool isKeyStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isKeyChar(char c) { return isKeyStart(c) || (c >= '0' && c <= '9'); }

std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n";
  const size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// Appends the results of `path` on `value` (taken) to `out`; false where a
// step fails.
bool follow(std::span<const JqStep> path, jv value, std::string& out) {
  if (path.empty()) {
    AppendResult(out, value);
    return true;
  }
  const JqStep& step = path.front();
  const std::span<const JqStep> rest = path.subspan(1);
  const jv_kind kind = jv_get_kind(value);
  if (step.iterate) {
    bool followed = true;
    if (kind == JV_KIND_ARRAY) {
      const int length = jv_array_length(jv_copy(value));
      // jv_array_get uses up its array argument, so each turn passes a copy; the original
      // reference lasts until the jv_free after the loop.
      for (int i = 0; followed && i < length; ++i) followed = follow(rest, jv_array_get(jv_copy(value), i), out);
    } else if (kind == JV_KIND_OBJECT) {
      // The members' values in libjq's own order of iteration.
      for (int i = jv_object_iter(value); followed && jv_object_iter_valid(value, i);
           i = jv_object_iter_next(value, i)) {
        followed = follow(rest, jv_object_iter_value(value, i), out);
      }
    } else {
      followed = false;
    }
    jv_free(value);
    return followed;
  }
  // Only key steps pass null on: an iteration over null has already failed above.
  if (kind == JV_KIND_NULL) return follow(rest, value, out);  // a member of null is null
  if (kind != JV_KIND_OBJECT) {
    jv_free(value);
    return false;
  }
  // jv_object_get consumes both the object and the key, so value needs no jv_free on this route.
  jv member = jv_object_get(value, jv_string_sized(step.key.data(), static_cast<int>(step.key.size())));
  if (!jv_is_valid(member)) {  // no such member
    jv_free(member);
    member = jv_null();
  }
  return follow(rest, member, out);
}

}  // namespace

std::optional<JqPath> ParsePath(std::string_view expression) {
  const std::string_view text = trimBlanks(expression);
  if (text == ".") return JqPath{};
  JqPath path;
  size_t at = 0;
  while (at < text.size()) {
    const std::string_view left = text.substr(at);
    // Only the first step takes a dot before the brackets. ".items[].id" is read as ".items" (6
    // characters), "[]" (2) and ".id" (3), while ".a.[]" is refused.
    if (left.starts_with(path.empty() ? ".[]" : "[]")) {
      path.push_back({true, ""});
      at += left.front() == '.' ? 3 : 2;
      continue;
    }
    if (left.size() < 2 || left[0] != '.' || !isKeyStart(left[1])) return std::nullopt;
    size_t end = 2;
    while (end < left.size() && isKeyChar(left[end])) ++end;
    path.push_back({false, std::string(left.substr(1, end - 1))});
    at += end;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

bool JqInput::forEachElement(std::optional<std::string_view>, const std::function<bool(jv)>&) const { return false; }

void AppendResult(std::string& out, jv result) {
  if (jv_get_kind(result) == JV_KIND_STRING) {
    // The length call consumes its argument, hence the copy; the bytes belong to result, which is
    // freed only after the append.
    out.append(jv_string_value(result), static_cast<size_t>(jv_string_length_bytes(jv_copy(result))));
    jv_free(result);
  } else {
    jv text = jv_dump_string(result, 0);
    out.append(jv_string_value(text), static_cast<size_t>(jv_string_length_bytes(jv_copy(text))));
    jv_free(text);
  }
  out.push_back('\n');
}

bool RunPath(std::span<const JqStep> path, const JqInput& input, std::string& out) {
  if (!path.empty() && path.front().iterate) {
    // Element by element: with a member next, only that member of each.
    std::optional<std::string_view> key;
    if (path.size() > 1 && !path[1].iterate) key = path[1].key;
    // For ".[].name" the input has already applied the key, so both steps are dropped; for ".[][]"
    // only the first is.
    const std::span<const JqStep> rest = path.subspan(key ? 2 : 1);
    bool followed = true;
    const bool listed = input.forEachElement(key, [&](jv element) {
      followed = follow(rest, element, out);
      return followed;
    });
    // A failure midway returns here too, because running the whole value afterwards would append
    // the earlier results twice.
    if (listed) return followed;
  }
  return follow(path, input.whole(), out);
}

}  // namespace orvane::output
