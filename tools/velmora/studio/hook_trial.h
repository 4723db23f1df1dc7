// A trial run of a boss hook script, as `velmora hook run` shows it: the
// game's own runner on the designer's script and context, and everything
// the designer needs around the runner's answer.
//
// This is the whole of `hook run` except reading files and printing, so
// that other front ends (a browser workbench) answer with exactly the same
// JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/velmora/studio/values.h"

namespace velmora::cli {

struct HookTrialRequest {
  std::optional<std::string> script;  // none: an absent boss record
  std::string script_path;            // the designer's name for the script, for errors
  // The battle context as JSON text under the script names (none: all
  // zero), and its name for errors.
  std::optional<std::string> context_json;
  std::string context_source = "context";
  // Instead of a context: none, null, true, false or an integer.
  std::optional<std::string> arg;
  int64_t repeat = 1;  // 1 to kMaxRepeat calls with the same context
  bool use_skill = true;
  bool switch_pet = true;
  bool console = false;  // define a collecting `console` (not in the game)
  // When positive, no further call starts once the calls so far took this
  // long; a warning says how many ran.  A server sets it so that one request
  // cannot hold a thread for repeat x the runner's time limit.
  std::chrono::milliseconds time_budget{0};
  // Called just before each call starts: a process that watches the trial
  // from outside learns when the call's time limit begins.
  std::function<void()> before_call;
};

inline constexpr int64_t kMaxRepeat = 1000000;
// Runs shown one by one in "runs"; later ones are counted in "runs_dropped".
inline constexpr size_t kMaxRecordedRuns = 1000;
// A run's error in "runs" is cut to this many bytes (the top-level "error"
// is always the runner's full text).
inline constexpr size_t kMaxRunErrorBytes = 1024;

// How a trial ended.
enum class TrialStatus {
  kOk,            // every run ran; the last one succeeded
  kScriptFailed,  // the last run failed
  kBadRequest,    // the request itself is wrong; nothing ran
};

struct HookTrial {
  TrialStatus status = TrialStatus::kOk;
  Json output;  // the JSON document; null on a bad request
  // One line for standard error: what is wrong with the request, or the failure with the
  // designer's file in place of the runner's source name (cut to
  // kMaxRunErrorBytes); empty on success.
  std::string message;
  std::vector<std::string> warnings;  // for standard error, also in output
  // The failure's code frame and script stack as text, for a terminal.
  std::string frame;
};

HookTrial RunHookTrial(const HookTrialRequest& request);

// The document of a trial that could not report itself (whoever ran it
// ended it from outside): no decision, no context, `error` as its error.
Json EndedTrialOutput(const std::string& error);

// Leaves the callback named `name` ("use-skill" or "switch-pet") unset in
// `request`; false for any other name.
bool UnsetCallback(std::string_view name, HookTrialRequest& request);

}  // namespace velmora::cli
