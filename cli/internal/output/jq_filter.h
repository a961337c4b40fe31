// The --jq filter: a jq expression run in-process on the values a command
// would write as JSON.
#pragma once

extern "C" {
#include <jq.h>
#include <jv.h>
}

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/internal/base/result.h"

namespace orvane::output {

class JqFilter {
 public:
  // Checks the expression's syntax at once and starts its full compile on
  // a second thread, so that the compile (tens of milliseconds: libjq
  // compiles its builtins every time) runs beside the command's requests.
  // A syntax error fails here, with "invalid --jq expression: <message>".
  static base::Result<std::unique_ptr<JqFilter>> Start(const std::string& expression);

  ~JqFilter();
  JqFilter(const JqFilter&) = delete;
  JqFilter& operator=(const JqFilter&) = delete;

  // Waits for the compile, then runs the expression on `input` (taken) and
  // writes each result on a line of its own to `out`: strings as their
  // text, anything else as compact JSON. Fails with "invalid --jq
  // expression: ..." when the compile failed (an unknown name), with
  // "--jq expression failed: <message>" when it fails on the input; the results
  // before the failure are written.
  base::Status Run(jv input, std::ostream& out);

 private:
  explicit JqFilter(std::string expression);
  base::Status awaitCompile();

  std::string expression_;
  // Used by the compiling thread until it is joined, then by the caller.
  jq_state* jq_ = nullptr;
  bool compiled_ = false;
  std::vector<std::string> errors_;
  std::thread compiling_;
};

}  // namespace orvane::output
