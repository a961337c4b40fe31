// Where a command's JSON output goes: written as it is, or with --jq
// through the filter, whose compile starts before the command's first
// request and runs beside it.
#pragma once

#include <memory>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

#include "cli/internal/api/jv_records.h"
#include "cli/internal/base/result.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/output/jq_filter.h"
#include "cli/internal/output/list_json.h"
#include "cli/internal/output/output.h"

namespace orvane::cmd {

// A list as the filter reads it: whole, or one element at a time.
template <typename L>
class JqListInput final : public output::JqInput {
 public:
  explicit JqListInput(const L& list) : list_(list) {}
  jv whole() const override { return api::ListToJv(list_); }
  bool forEachElement(std::optional<std::string_view> key, const std::function<bool(jv)>& visit) const override {
    return api::EachElementToJv(list_, key, visit);
  }

 private:
  const L& list_;
};

class JsonSink {
 public:
  // Call before the command's first request: a --jq expression whose
  // syntax is wrong fails here.
  static base::Result<JsonSink> Start(const RunContext& global) {
    JsonSink sink;
    sink.stderrIsTerminal_ = global.stderrIsTerminal;
    if (global.jq.empty()) return sink;
    auto filter = output::JqFilter::Start(global.jq);
    if (!filter.ok()) return filter.error();
    sink.filter_ = std::move(*filter);
    return sink;
  }

  bool filtered() const { return filter_ != nullptr; }

  // A progress line: on `out`, or on standard error when the filter's
  // results alone go to standard output.
  void progress(std::ostream& out, std::string_view line) const {
    if (filtered()) {
      (void)output::WriteReport(line, stderrIsTerminal_);
    } else {
      out << line;
    }
  }

  // `value` as indented JSON, or the filter's results on it.
  template <typename T>
  base::Status write(std::ostream& out, const T& value) const {
    if (!filtered()) {
      output::JSON(out, value);
      return base::Ok();
    }
    if constexpr (requires { api::ListToJv(value); }) {
      return filter_->Run(JqListInput<T>(value), out);
    } else {
      return filter_->Run(output::JqWholeInput([&value] { return toJv(value); }), out);
    }
  }
  template <typename T>
  base::Status write(std::ostream& out, const api::RecordList<T>& list) const {
    if (!filtered()) {
      output::WriteJsonList(out, list);
      return base::Ok();
    }
    return filter_->Run(JqListInput<api::RecordList<T>>(list), out);
  }

 private:
  template <typename T>
  static jv toJv(const api::List<T>& list) { return api::ListToJv(list); }
  static jv toJv(const api::AnyJson& value) { return api::ValueToJv(value); }
  template <typename T>
  static jv toJv(const T& record) { return api::RecordToJv(record); }
  // A composite answer that makes its own value.
  template <typename T>
    requires requires(const T& value) { value.toJv(); }
  static jv toJv(const T& value) { return value.toJv(); }

  std::shared_ptr<output::JqFilter> filter_;
  bool stderrIsTerminal_ = false;
};

}  // namespace orvane::cmd
