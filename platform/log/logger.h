// The framework logger.
//
// Writing a line:
//
//   log::Debug(logger, "module zovi init start ...", now);
//   log::Error(logger, "query failed:", err);          // with call stack
//   log::Info(logger.With(trace), "request", id);      // with trace id
//
// Any number of values of mixed types: texts, numbers, booleans, points in
// time (std::chrono::system_clock), velmora::Error, exceptions and anything
// fmt can print.  The layout of a line is described in line.h:
//
//   2025-06-01T12:00:00.123+08:00 [DEBU] {trace id} /src/file.cc:42: message
//
// Every call object captures the caller's source position; it is printed
// only once the caller flag is on.  A new logger writes synchronously to
// standard output with all levels on (debug can be switched off, see
// DebugEnabled), stack on error lines and no caller position.  SetFlags()
// switches to asynchronous output: lines are queued and written in order by
// one background writer, so the caller never waits for the output.
//
// Queued lines are not lost at exit as long as Flush() or Shutdown() runs
// (the framework start-up registers Shutdown() with atexit).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/log/line.h"
#include "platform/log/stack.h"

namespace spdlog {
class logger;
class async_logger;
namespace sinks {
class sink;
}
namespace details {
class thread_pool;
}
}  // namespace spdlog

namespace velmora::log {

// A trace from the logging context: 32 lower-case hexadecimal digits.
struct TraceContext {
  std::string trace_id;
};

// The trace of the process environment: the W3C "traceparent" form
// (00-<32 hex trace id>-<16 hex span id>-<2 hex flags>) in TRACEPARENT.
std::optional<TraceContext> TraceFromEnvironment();

// The debug switch: "--velmora-log-debug=false" on the command line, else
// VELMORA_LOG_DEBUG=false in the environment, turns the debug level off.
// Off values: 0, f, false, n, no, off (any case).  Without the switch debug
// is on; the command line wins over the environment.
inline constexpr std::string_view kDebugOption = "--velmora-log-debug";
inline constexpr const char* kDebugEnvVar = "VELMORA_LOG_DEBUG";
bool DebugEnabled(int argc, char** argv);

struct Flags {
  bool async = false;        // queue lines for one background writer
  bool caller_path = false;  // print the caller's full source path and line
};

struct Options {
  bool debug = true;
  bool stack_on_error = true;
  // Coloured level tags; unset: decided by UseColourForStdout().
  std::optional<bool> colour;
  // Where lines go; unset: standard output.
  std::shared_ptr<spdlog::sinks::sink> sink;
  // The time stamp source; unset: the system clock.
  std::function<TimePoint()> clock;
  // Trace for lines logged without one; unset: none.
  std::optional<TraceContext> process_trace;
  StackFilter stack_filter = StackFilter::Platform();
  // Lines the asynchronous queue holds; a full queue makes callers wait
  // rather than drop lines.  The queue is allocated up front when output
  // turns asynchronous (about 0.4 KiB a line), so this is also a start-up
  // cost.
  size_t queue_lines = 4096;
};

class Logger {
 public:
  explicit Logger(Options options = {});
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetFlags(Flags flags);
  Flags flags() const;
  bool Enabled(Level level) const { return level != Level::kDebug || debug_; }

  // Writes out every line logged before the call (also queued ones).
  void Flush();
  // Flushes and returns to synchronous output; later lines are written
  // directly.  Safe to call more than once.
  void Shutdown();

  // A view of this logger whose lines carry `trace`.
  struct Target With(const TraceContext& trace);

  template <typename... Args>
  std::string Log(Level level, const TraceContext* trace, const std::source_location& where,
                  const Args&... values) {
    if (!Enabled(level)) return {};
    MessageBuilder message;
    (message.Add(values), ...);
    std::string text = message.Take();
    Write(level, trace, where, text);
    return text;
  }

  // Writes one finished message.
  void Write(Level level, const TraceContext* trace, const std::source_location& where,
             std::string_view message);

 private:
  struct Counters;
  class CountingSink;

  spdlog::logger* Active() const { return active_.load(); }

  bool debug_;
  bool stack_on_error_;
  bool colour_;
  std::function<TimePoint()> clock_;
  std::optional<TraceContext> process_trace_;
  StackFilter stack_filter_;
  size_t queue_lines_;
  std::atomic<bool> caller_path_{false};

  std::shared_ptr<Counters> counters_;
  std::shared_ptr<CountingSink> sink_;
  std::shared_ptr<spdlog::logger> sync_;
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::async_logger> async_;
  std::atomic<spdlog::logger*> active_{nullptr};
};

// The logger (and trace) a call writes to; a Logger converts to it.
struct Target {
  Target(Logger& l) : logger(&l) {}  // NOLINT: implicit on purpose
  Target(Logger& l, const TraceContext& t) : logger(&l), trace(&t) {}
  Logger* logger;
  const TraceContext* trace = nullptr;
};

inline Target Logger::With(const TraceContext& trace) { return Target(*this, trace); }

// Call objects, one per level: constructing one writes the line.  They are
// class templates so that the caller's position can be a default argument
// after any number of values.  Pass at least one value: `Info(logger);`
// alone would declare a variable named logger.
#define VELMORA_LOG_CALL(Name, level_value)                                       \
  template <typename... Args>                                                     \
  struct Name {                                                                   \
    explicit Name(Target target, const Args&... values,                           \
                  std::source_location where = std::source_location::current()) { \
      target.logger->Log(level_value, target.trace, where, values...);            \
    }                                                                             \
  };                                                                              \
  template <typename... Args>                                                     \
  Name(Target, const Args&...) -> Name<Args...>;

VELMORA_LOG_CALL(Debug, Level::kDebug)
VELMORA_LOG_CALL(Info, Level::kInfo)
VELMORA_LOG_CALL(Notice, Level::kNotice)
VELMORA_LOG_CALL(Warning, Level::kWarning)
VELMORA_LOG_CALL(Error, Level::kError)
VELMORA_LOG_CALL(Critical, Level::kCritical)
#undef VELMORA_LOG_CALL

// Writes a PANI line, flushes, then throws velmora::Panic with the message.
template <typename... Args>
struct Panic {
  explicit Panic(Target target, const Args&... values,
                 std::source_location where = std::source_location::current()) {
    std::string message = target.logger->Log(Level::kPanic, target.trace, where, values...);
    target.logger->Flush();
    throw ::velmora::Panic(::velmora::Error(message));
  }
};
template <typename... Args>
Panic(Target, const Args&...) -> Panic<Args...>;

// Writes a FATA line, shuts the logger down and exits with status 1.
[[noreturn]] void ExitAfterFatal(Logger& logger);
template <typename... Args>
struct Fatal {
  explicit Fatal(Target target, const Args&... values,
                 std::source_location where = std::source_location::current()) {
    target.logger->Log(Level::kFatal, target.trace, where, values...);
    ExitAfterFatal(*target.logger);
  }
};
template <typename... Args>
Fatal(Target, const Args&...) -> Fatal<Args...>;

}  // namespace velmora::log
