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
// Every error also has a kind, a small closed set in the manner of status
// codes, and for two kinds a structured payload: which limit was reached,
// and where in a script the error is.  Callers that must tell failures
// apart read the kind and payload, never the message: the message is the
// rendering for people, and many of its texts are fixed.  An error that
// wraps a cause and has no kind of its own reports its cause's kind and
// payload, so wrapping with context never hides what went wrong.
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

enum class ErrorKind {
  kOther,         // no more specific kind applies (the default)
  kNotFound,      // the thing asked for does not exist
  kInvalidInput,  // the caller's input is malformed or out of range
  kLimitReached,  // a configured limit stopped the work; see limit()
  kScriptError,   // a script failed to compile or threw; see position()
  kUnavailable,   // a service or resource could not be reached
};

// Which limit a kLimitReached error hit.
enum class Limit {
  kNone,
  kTime,       // a deadline
  kHeap,       // a memory budget (the engine ran out of memory)
  kRecursion,  // nesting or stack depth
  kSize,       // the size of an input or output
};

// Where in a script an error is; line and column count from 1, 0 when
// unknown.  `file` is the name the script was compiled under.
struct SourcePosition {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;

  bool known() const { return line != 0; }
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message);
  Error(ErrorKind kind, std::string message);
  // A new error with its own message that keeps `cause` attached; the
  // message is used as given (it does not repeat the cause's text).
  Error(std::string message, Error cause);

  // "<prefix>: <cause message>", keeping `cause` attached.
  static Error Wrap(std::string_view prefix, Error cause);

  static Error NotFound(std::string message) {
    return Error(ErrorKind::kNotFound, std::move(message));
  }
  static Error InvalidInput(std::string message) {
    return Error(ErrorKind::kInvalidInput, std::move(message));
  }
  static Error Unavailable(std::string message) {
    return Error(ErrorKind::kUnavailable, std::move(message));
  }
  // `where`: the statement a script was running when the limit stopped it,
  // when known.
  static Error LimitReached(Limit limit, std::string message, SourcePosition where = {});
  static Error ScriptError(std::string message, SourcePosition where = {});

  // The same error with its own kind set (payload cleared); for a no-error
  // value, a no-error value.
  Error WithKind(ErrorKind kind) const;

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The kind of this error or, when it has none of its own, of its cause;
  // kOther for a no-error value.
  ErrorKind kind() const;
  bool is(ErrorKind k) const { return rep_ && kind() == k; }
  // For kLimitReached: which limit; kNone otherwise.
  Limit limit() const;
  // For kScriptError, and kLimitReached during a script: where in the
  // script, when known.
  const SourcePosition& position() const;

  // The full text; empty when there is no error.
  const std::string& message() const;
  // The wrapped cause; a no-error value when there is none.
  const Error& cause() const;
  // The innermost cause (this error itself when it wraps nothing).
  const Error& root() const;

  // The message followed by one "caused by: ..." line per cause that adds
  // something the message does not already contain.
  std::string Describe() const;

 public:
  struct Rep;  // defined in error.cc

 private:
  // This error when it has a kind of its own, else the nearest cause that
  // has one; null when none has.
  const Error* KindSource() const;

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
