// A value, or why there is none: what a call that either gives something or
// fails for a reason the user is told returns; Result<void> for a call that
// gives nothing back.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace corvalen {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  // No value, for `reason` (never empty: an empty one reads "failed").
  static Result Failed(std::string reason) {
    Result r;
    r.reason_ = reason.empty() ? "failed" : std::move(reason);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  // Empty when ok().
  const std::string& reason() const { return reason_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string reason_;
};

// Done, or why not: what a call that gives nothing back but may fail for a
// reason the user is told returns. A default one is done.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // Not done, for `reason` (never empty: an empty one reads "failed").
  static Result Failed(std::string reason) {
    Result r;
    r.reason_ = reason.empty() ? "failed" : std::move(reason);
    return r;
  }
  bool ok() const { return reason_.empty(); }
  explicit operator bool() const { return ok(); }
  // Empty when ok().
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Not done, for `reason`.
inline Result<void> Refused(std::string reason) { return Result<void>::Failed(std::move(reason)); }

}  // namespace corvalen
