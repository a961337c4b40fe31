// The --jq filter: a jq expression run in-process on the values a command
// would write as JSON.
#pragma once

extern "C" {
#include <jq.h>
#include <jv.h>
}

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/internal/base/result.h"
#include "cli/internal/output/jq_path.h"

namespace orvane::output {

class JqFilter {
 public:
  // Checks the expression's syntax at once. An expression that only
  // follows a path (see ParsePath) needs no compile; for any other, the
  // full compile starts on a second thread, so that it (tens of
  // milliseconds: libjq compiles its builtins every time) runs beside the
  // command's requests. A syntax error fails here, with "invalid --jq
  // expression: <message>".
  static base::Result<std::unique_ptr<JqFilter>> Start(const std::string& expression);

  ~JqFilter();
  JqFilter(const JqFilter&) = delete;
  JqFilter& operator=(const JqFilter&) = delete;

  // Runs the expression on `input` (on the fast path, or with libjq once
  // its compile has ended) and writes each result on a line of its own to
  // `out`: strings as their text, anything else as compact JSON. Fails with
  // "invalid --jq expression: ..." when the compile failed (an unknown
  // name), with "--jq expression failed: <message>" when it fails on the
  // input; the results before the failure are written.
  base::Status Run(const JqInput& input, std::ostream& out);

 private:
  explicit JqFilter(std::string expression);
  void startCompile();
  base::Status awaitCompile();
  base::Status runCompiled(jv input, std::ostream& out);

  std::string expression_;
  std::optional<JqPath> path_;  // set when the fast path runs the expression
  // Used by the compiling thread until it is joined, then by the caller.
  jq_state* jq_ = nullptr;
  bool compiled_ = false;
  std::vector<std::string> errors_;
  std::thread compiling_;
};

}  // namespace orvane::output
