// What `hook run` shows beyond the runner's result, gathered while the
// game's own runner runs the script, without changing the run:
//   - the script's stack when it fails (a TypeError inside a helper shows
//     the helper's line and the line in hookAction that called it);
//   - with the console on, a `console` global whose lines are collected
//     (the game has no console; this is for trying scripts out).
// Both are bounded, so no script can make the tool's memory grow without
// limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/js/call_observer.h"

namespace velmora::cli {

// Keeps the first `per_run` items of each run, and `total` in all; counts
// the rest as dropped.
template <typename T>
class CappedLog {
 public:
  CappedLog(size_t per_run, size_t total) : per_run_(per_run), total_(total) {}

  void StartRun() { run_count_ = 0; }
  void Add(T item) {
    if (run_count_++ < per_run_ && items_.size() < total_) {
      items_.push_back(std::move(item));
    } else {
      ++dropped_;
    }
  }
  // Items added during the current run, kept or not.
  size_t run_count() const { return run_count_; }
  const std::vector<T>& items() const { return items_; }
  size_t dropped() const { return dropped_; }

 private:
  size_t per_run_, total_;
  size_t run_count_ = 0;
  size_t dropped_ = 0;
  std::vector<T> items_;
};

// Limits on what a run may leave in the tool's output.
inline constexpr size_t kMaxRecordedPerRun = 1000;    // callback calls, console lines
inline constexpr size_t kMaxRecordedInAll = 10000;    // over every --repeat run
inline constexpr size_t kMaxConsoleLineBytes = 4096;  // longer lines end in "..."
inline constexpr size_t kMaxStackFrames = 20;         // innermost first

// One frame of the script's stack; line and column from 1.
struct ScriptFrame {
  std::optional<std::string> function;  // none at the top level
  uint32_t line = 0;
  uint32_t column = 0;
};

class HookProbe final : public js::CallObserver {
 public:
  explicit HookProbe(bool console) : console_on_(console) {}

  // Before each run: forgets the previous run's stack.
  void StartRun();

  bool console_on() const { return console_on_; }
  CappedLog<std::string>& console() { return console_; }
  // The frames of the script in the failure the last run ended with,
  // innermost first; empty when the engine had no stack for it.
  const std::vector<ScriptFrame>& stack() const { return stack_; }
  // Whether the last run ended in the engine's refusal to add a property to
  // an object that takes no new ones (a record view, for one).
  bool failed_on_closed_object() const { return failed_on_closed_object_; }

  bool OnNewGlobal(JSContext* cx, JS::HandleObject global) override;
  void OnFailure(JSContext* cx, JS::HandleValue exception, JS::HandleObject stack) override;

 private:
  bool console_on_;
  CappedLog<std::string> console_{kMaxRecordedPerRun, kMaxRecordedInAll};
  std::vector<ScriptFrame> stack_;
  bool failed_on_closed_object_ = false;
};

}  // namespace velmora::cli
