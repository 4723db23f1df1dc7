// Error values and start-up panics.
//
// An operation that can fail returns its result together with an `Error`;
// a default-constructed `Error` means "no error".  An error may wrap a cause:
// its message then reads "<prefix>: <cause message>" and the cause stays
// reachable through cause(), so callers can inspect the original failure.
//
// Both are [[nodiscard]]: a caller that means to drop an error says so
// with a named variable and a comment, or a (void) cast.
//
// A start-up failure that leaves the framework unusable throws `Panic`.
// Only main() catches it: it prints the message and every cause and exits
// with a failure status.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message);
  // A new error with its own message that keeps `cause` attached; the
  // message is used as given (it does not repeat the cause's text).
  Error(std::string message, Error cause);

  // "<prefix>: <cause message>", keeping `cause` attached.
  static Error Wrap(std::string_view prefix, Error cause);

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The full text; empty when there is no error.
  const std::string& message() const;
  // The wrapped cause; a no-error value when there is none.
  const Error& cause() const;
  // The innermost cause (this error itself when it wraps nothing).
  const Error& root() const;

  // The message followed by one "caused by: ..." line per cause that adds
  // something the message does not already contain.
  std::string Describe() const;

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

// A value together with an error, Go style: check `err` first.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

// Thrown by start-up steps that cannot go on.
class Panic : public std::runtime_error {
 public:
  explicit Panic(Error err);
  explicit Panic(const std::string& message) : Panic(Error(message)) {}
  const Error& error() const { return err_; }

 private:
  Error err_;
};

}  // namespace velmora
