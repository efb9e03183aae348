// util/error.h
//
// Errors are values. An Error carries a message, an optional identity (for the shared sentinels
// such as db::ErrNotFound) and an optional cause. wrap() builds "prefix: inner" and keeps the
// inner error as the cause, so is() still finds a sentinel below any number of prefixes.
// Operations return Result<T> (std::expected<T, Error>) or Status; no exception crosses a
// component boundary.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace hamlo {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A sentinel has an identity of its own; copies of it share that identity and is() compares
  // identities, never messages, so two sentinels with the same text stay distinct.
  static Error Sentinel(std::string message);

  const std::string& message() const { return message_; }
  const char* what() const { return message_.c_str(); }

  // "prefix: message", with this error kept as the cause.
  Error wrap(std::string_view prefix) const;

  // An error with a text of its own and `cause` kept below it, for texts that do not read
  // "prefix: inner" (a sentinel's text followed by details, say); is() still finds `cause`.
  static Error WithCause(std::string message, const Error& cause);

  // True when this error or any error in its cause chain is `sentinel`.
  bool is(const Error& sentinel) const;

  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const int> identity_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// Turns the exception in flight into an Error; for the catch blocks at a component's edge.
Error ErrorFromCurrentException();

}  // namespace hamlo
