#include "cli/internal/output/jq_filter.h"

#include <string_view>
#include <utility>

#include "cli/internal/base/strings.h"

namespace orvane::output {
namespace {

// The module that the syntax check imports: it never exists.
constexpr std::string_view kProbeModule = "orvane-syntax-probe";

// Collects libjq's error messages instead of letting it print them.
void collectError(void* data, jv message) {
  auto& errors = *static_cast<std::vector<std::string>*>(data);
  std::string text = jv_get_kind(message) == JV_KIND_STRING ? jv_string_value(message) : "unknown error";
  jv_free(message);
  // libjq ends a failed compile with a count ("jq: 1 compile error"); the
  // messages before it say what is wrong.
  if (text.starts_with("jq: ") && text.find(" compile error") != std::string::npos && errors.size() > 0) return;
  if (text.starts_with("jq: error: ")) text.erase(0, 11);
  errors.push_back(base::TrimSpace(text));
}

// A jq state whose errors go to `errors`. Modules are searched nowhere:
// libjq 1.6 fails an assertion on an import when no search path is set.
jq_state* newState(std::vector<std::string>& errors) {
  jq_state* jq = jq_init();
  if (jq == nullptr) return nullptr;
  jq_set_error_cb(jq, collectError, &errors);
  jq_set_attr(jq, jv_string("JQ_LIBRARY_PATH"), jv_array());
  return jq;
}

base::Error invalidExpression(const std::vector<std::string>& errors) {
  std::string text;
  for (const std::string& e : errors) text += (text.empty() ? "" : "; ") + e;
  return base::Error("invalid --jq expression: " + (text.empty() ? std::string("cannot be compiled") : text));
}

// Whether the expression's syntax is sound, found in well under a
// millisecond: libjq parses a program and looks up its imports before it
// binds the builtins, which is where the time goes. The expression behind
// an import that is never found fails on that import when it parses, and
// on its own syntax error otherwise. Fills `errors` with the syntax error.
bool syntaxIsSound(const std::string& expression, std::vector<std::string>& errors) {
  std::vector<std::string> probeErrors;
  jq_state* probe = newState(probeErrors);
  if (probe == nullptr) return true;  // the full compile reports it
  const std::string program = "import \"" + std::string(kProbeModule) + "\" as probe; " + expression;
  (void)jq_compile(probe, program.c_str());
  jq_teardown(&probe);
  const std::string probeMissing = "module not found: " + std::string(kProbeModule);
  for (const std::string& e : probeErrors) {
    if (!e.starts_with(probeMissing)) {
      // Compiled on its own, the expression fails at the same place (and
      // as quickly), with a message about its own text. (A program that
      // must begin with a module directive takes the whole compile here.)
      jq_state* jq = newState(errors);
      if (jq == nullptr) return true;
      const bool sound = jq_compile(jq, expression.c_str()) != 0;
      jq_teardown(&jq);
      return sound;
    }
  }
  return true;
}

// Results are written in blocks of about this size.
constexpr size_t kWriteBlock = 1 << 16;

std::string messageOf(jv message) {
  if (jv_get_kind(message) == JV_KIND_STRING) {
    std::string text(jv_string_value(message), jv_string_length_bytes(jv_copy(message)));
    jv_free(message);
    return text;
  }
  jv text = jv_dump_string(message, 0);
  std::string dumped = jv_string_value(text);
  jv_free(text);
  return dumped + " (not a string)";
}

}  // namespace

base::Result<std::unique_ptr<JqFilter>> JqFilter::Start(const std::string& expression) {
  std::vector<std::string> errors;
  if (!syntaxIsSound(expression, errors)) return invalidExpression(errors);
  std::unique_ptr<JqFilter> filter(new JqFilter(expression));
  filter->path_ = ParsePath(expression);
  if (!filter->path_) filter->startCompile();
  return filter;
}

JqFilter::JqFilter(std::string expression) : expression_(std::move(expression)) {}

JqFilter::~JqFilter() {
  if (compiling_.joinable()) compiling_.join();
  if (jq_ != nullptr) jq_teardown(&jq_);
}

void JqFilter::startCompile() {
  if (compiling_.joinable() || jq_ != nullptr) return;  // started before
  compiling_ = std::thread([this] {
    jq_ = newState(errors_);
    compiled_ = jq_ != nullptr && jq_compile(jq_, expression_.c_str()) != 0;
  });
}

base::Status JqFilter::awaitCompile() {
  if (compiling_.joinable()) compiling_.join();
  if (!compiled_) return invalidExpression(errors_);
  return base::Ok();
}

base::Status JqFilter::Run(const JqInput& input, std::ostream& out) {
  if (path_) {
    std::string results;
    if (RunPath(*path_, input, results)) {
      out.write(results.data(), static_cast<std::streamsize>(results.size()));
      return base::Ok();
    }
    // The path fails on this input: libjq tells how, after the same results.
    startCompile();
  }
  return runCompiled(input.whole(), out);
}

base::Status JqFilter::runCompiled(jv input, std::ostream& out) {
  if (auto st = awaitCompile(); !st.ok()) {
    jv_free(input);
    return st;
  }
  std::string lines;
  const auto flush = [&] {
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    lines.clear();
  };
  jq_start(jq_, input, 0);
  for (jv result = jq_next(jq_);; result = jq_next(jq_)) {
    if (jv_is_valid(result)) {
      AppendResult(lines, result);
      if (lines.size() >= kWriteBlock) flush();
      continue;
    }
    flush();
    if (jv_invalid_has_msg(jv_copy(result))) {
      return base::Error("--jq expression failed: " + messageOf(jv_invalid_get_msg(result)));
    }
    jv_free(result);
    return base::Ok();
  }
}

}  // namespace orvane::output
