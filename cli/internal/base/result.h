// Errors as values: an Error carries its own message and, optionally, the
// error it wraps. Its text() is the whole chain, "prefix: cause: ...".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvane::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wrap `cause` under `prefix`: text() reads "prefix: <cause text>". The
  // wrapped error keeps the cause's mark.
  static Error wrap(std::string prefix, Error cause) {
    Error e(std::move(prefix));
    e.mark_ = cause.mark_;
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  // A note for the layer that reports the error on how to report it (0:
  // none). The values are that layer's to define.
  int mark() const { return mark_; }
  Error marked(int mark) && {
    mark_ = mark;
    return std::move(*this);
  }

  // The full message, including every wrapped cause.
  std::string text() const {
    if (!cause_) return message_;
    return message_ + ": " + cause_->text();
  }

  // This layer's own message, without the causes.
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<Error> cause_;
  int mark_ = 0;
};

// A value or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}          // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}      // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : err_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

inline Status Ok() { return {}; }

}  // namespace orvane::base
