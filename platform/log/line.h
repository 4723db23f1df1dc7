// The text of one log line, built piece by piece.
//
// A line is: time stamp, level tag in square brackets, the trace id in braces
// (when there is a trace), the caller "path:line:" (when asked for) and the
// message, joined by single spaces; error lines then carry "\nStack:\n" and
// the call stack.  The line always ends with exactly one line feed.
//
// Everything here is pure formatting so that the layout can be checked byte
// for byte without a logger, a clock or a terminal.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "common/utils/error.h"

namespace velmora::log {

enum class Level { kDebug, kInfo, kNotice, kWarning, kError, kCritical, kPanic, kFatal };

// "DEBU", "INFO", "NOTI", "WARN", "ERRO", "CRIT", "PANI", "FATA".
std::string_view LevelTag(Level level);
// ANSI colour of the tag: 33 DEBU, 32 INFO, 36 NOTI, 35 WARN, 31 ERRO,
// 91 CRIT/PANI/FATA.
int LevelColour(Level level);

// Whether tags are coloured: only on a terminal, with NO_COLOR unset or empty
// and TERM not "dumb".  A null pointer means the variable is unset.
bool UseColour(bool stdout_is_terminal, const char* no_color, const char* term);
// The same decision for this process's standard output and environment.
bool UseColourForStdout();

using TimePoint = std::chrono::system_clock::time_point;

// Local time as 2025-06-01T12:00:00.123+08:00, or ...Z when the offset from
// UTC is zero.  Uses the process's local zone (TZ).
std::string FormatTimestamp(TimePoint t);
// Local time as 2025-06-01 12:00:00: how points in time appear in messages.
std::string FormatDateTime(TimePoint t);

// One frame of a call stack as it is printed.
struct Frame {
  std::string function;
  std::string file;
  unsigned line = 0;
};

// "1.  func\n    file:line\n" per frame, numbered from 1; from number 10 on
// one space follows the dot instead of two.
std::string FormatStack(const std::vector<Frame>& frames);

// Joins message values: each value's text, separated by single spaces; empty
// texts are left out; after a text that ends with a line feed the next one
// follows directly and loses one leading line feed.
class MessageBuilder {
 public:
  void Add(std::string_view text);

  void Add(const char* text) { Add(std::string_view(text ? text : "")); }
  void Add(const std::string& text) { Add(std::string_view(text)); }
  void Add(char c) { Add(std::string_view(&c, 1)); }
  void Add(bool b) { Add(std::string_view(b ? "true" : "false")); }
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) void Add(T n) {
    Add(std::string_view(fmt::format_int(n).c_str()));
  }
  template <std::floating_point T>
  void Add(T x) {
    Add(std::string_view(fmt::format("{}", x)));
  }
  void Add(TimePoint t) { Add(std::string_view(FormatDateTime(t))); }
  void Add(const ::velmora::Error& err) { Add(std::string_view(err.message())); }
  void Add(const std::exception& e) { Add(std::string_view(e.what())); }
  // Anything else that fmt can print.
  template <typename T>
  requires fmt::is_formattable<T>::value &&
      (!std::is_convertible_v<const T&, std::string_view>)&&(!std::is_arithmetic_v<T>)&&(
          !std::is_convertible_v<const T&, const std::exception&>)void Add(const T& v) {
    Add(std::string_view(fmt::to_string(v)));
  }

  const std::string& text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// The parts of one line; `AssembleLine` joins them.
struct LineParts {
  std::string_view timestamp{};
  Level level = Level::kInfo;
  bool colour = false;
  std::string_view trace_id{};     // empty: no trace
  std::string_view caller_file{};  // empty: no caller position
  unsigned caller_line = 0;
  std::string_view message{};
  std::string_view stack{};  // FormatStack output; empty: no stack part
};

std::string AssembleLine(const LineParts& parts);

}  // namespace velmora::log
