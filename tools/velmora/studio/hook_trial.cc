/*
 * Runs a hook script one or more times, as a battle would, and gathers what happened into one JSON
 * document. A request is first validated and its context or argument built; a refusal at that
 * stage returns before anything runs. The rounds then share one context, whose callbacks record
 * each call and change it, so later rounds see what earlier ones did. A probe observes the engine
 * during the rounds for console lines and the stack of a failure. Decision, error, stack and hint
 * describe the last round, while the run list keeps a short record of the earlier ones too.
 */
#include "tools/velmora/studio/hook_trial.h"

#include <cctype>
#include <chrono>
#include <cstring>

#include "modules/config/model/boss_hook.h"
#include "modules/config/model/boss_pet.h"
#include "platform/js/engine.h"
#include "tools/velmora/studio/hook_frame.h"
#include "tools/velmora/studio/hook_probe.h"
#include "tools/velmora/studio/json_input.h"
#include "tools/velmora/studio/record_json.h"
#include "tools/velmora/studio/script_file.h"

namespace velmora::cli {
namespace {

using model::BossHookActionContext;
using model::HookArgument;

// `fn` is a bare pointer, which holds because InstallCallbacks stores only string literals in it.
struct HookCall {
  const char* fn;
  uint32_t arg;
};

// Filled by position in RunHookTrial, so the order of the fields matters. `failed` is kept apart
// from the text, and it alone decides whether the run's error is shown as null.
struct RunRecord {
  bool decision;
  std::string error;  // cut to kMaxRunErrorBytes
  bool failed;
  int64_t elapsed_us;
  size_t calls;
};

// For requests refused before the first run: the output stays null, unlike a script failure, which
// still carries a whole document.
HookTrial BadRequest(std::string message) {
  HookTrial trial;
  trial.status = TrialStatus::kBadRequest;
  trial.output = nullptr;
  trial.message = std::move(message);
  return trial;
}

// --arg: "none" passes no value, "null" an absent context, "true"/"false" a
// boolean, anything else a 64-bit integer.
std::optional<HookArgument> ParseHookArg(const std::string& text) {
  if (text == "none") return HookArgument();
  // The cast gives the null its context type, so this is an absent context and not the "no value"
  // of the line above.
  if (text == "null") return HookArgument(static_cast<BossHookActionContext*>(nullptr));
  if (text == "true") return HookArgument(true);
  if (text == "false") return HookArgument(false);
  if (auto n = ParseInteger(text, INT64_MIN, INT64_MAX)) return HookArgument(*n);
  // Neither a keyword nor an integer in range; the caller refuses the request and quotes the text.
  return std::nullopt;
}

// The callbacks log each call and apply the choice to the context, as the
// battle logic does.
void InstallCallbacks(const HookTrialRequest& request, BossHookActionContext& context,
                      CappedLog<HookCall>& calls) {
  if (request.use_skill) {
    // The callback holds references to the context and the log, so both must outlive every run; in
    // RunHookTrial they are locals of the same function as the loop.
    context.UseSkillFn = [&context, &calls](uint32_t skill_id) {
      calls.Add({"useSkill", skill_id});
      context.Action = "skill";
      context.SkillID = skill_id;
    };
  }
  if (request.switch_pet) {
    context.SwitchPetFn = [&context, &calls](uint32_t catch_time) {
      calls.Add({"switchPet", catch_time});
      // The latest call decides Action, but the other call's number stays: useSkill(5) and then
      // switchPet(9) leave Action "switch", CatchTime 9 and SkillID still 5.
      context.Action = "switch";
      context.CatchTime = catch_time;
    };
  }
}

// The runner's error with the designer's file in place of the runner's
// source name, for a person to read.  The runner's steps wrap the engine's
// error, whose message starts with the source name when it has a position.
std::string InDesignersFile(const Error& err, const std::string& path, bool positioned) {
  const std::string& text = err.message();
  const std::string& engine = err.root().message();
  // Without a position there is no source name to replace. The size test keeps the subtraction
  // below from wrapping around when the root message is longer than the whole text.
  if (!positioned || engine.size() > text.size()) return text;
  // The root message is taken to be the tail of the text: with 60 characters in all and a root of
  // 40, the first 20 are the runner's steps. The path then replaces the source name, and the rest,
  // such as ":3:7" and the message, follows unchanged.
  std::string_view steps(text.data(), text.size() - engine.size());
  return std::string(steps) + path + engine.substr(std::strlen(model::kBossHookSourceName));
}

// Each frame can be given the designer's path because the probe keeps only frames whose source is
// the hook script.
Json StackJson(const std::vector<ScriptFrame>& stack, const std::string& path) {
  Json frames = Json::array();
  for (const ScriptFrame& f : stack) {
    frames.push_back({{"function", f.function ? Json(*f.function) : Json(nullptr)},
                      {"file", path},
                      {"line", f.line},
                      {"column", f.column}});
  }
  return frames;
}

std::string StackText(const std::vector<ScriptFrame>& stack, const std::string& path) {
  std::string text;
  for (const ScriptFrame& f : stack) {
    text += "    at " + f.function.value_or("(top level)") + " (" + path + ":" +
            std::to_string(f.line) + ":" + std::to_string(f.column) + ")\n";
  }
  return text;
}

// Whether `text` starts with the identifier `name` (and not a longer one).
bool IsName(std::string_view text, std::string_view name) {
  // When the text lacks the prefix or has exactly its length, there is no next character to look
  // at, and plain equality gives the answer.
  if (!text.starts_with(name) || text.size() == name.size()) return text == name;
  // "console.log" matches and "console2" does not. Bytes from 0x80 up belong to a UTF-8 character
  // that may continue the identifier, so they count as part of it. The unsigned type keeps such
  // bytes from reaching isalnum as negative values, which is undefined.
  unsigned char next = static_cast<unsigned char>(text[name.size()]);
  return !(std::isalnum(next) || next == '_' || next == '$' || next >= 0x80);
}

// A one-line pointer for failures a designer meets first: a script that
// stopped at the name `console` (absent in the game), or that assigned a
// name a record view does not have.
Json HintFor(const std::optional<model::BossConfig>& boss, const std::optional<SourcePosition>& at,
             const HookProbe& probe) {
  // The error position must fall on the name itself, so a script that merely mentions console
  // elsewhere gets no hint. With the console switched on the name exists, and the hint would
  // mislead.
  if (!probe.console_on() && boss && at && IsName(TextFrom(boss->Script, *at), "console")) {
    return "boss scripts have no console in the game; run with --console to collect "
           "console.log lines under \"console\"";
  }
  if (probe.failed_on_closed_object()) {
    return "the script assigned a name that is not a field of that record; see velmora hook "
           "context for the fields";
  }
  return nullptr;
}

Error ReadContext(const HookTrialRequest& request, BossHookActionContext& context) {
  // Without JSON the context keeps its default values and the trial still runs.
  if (!request.context_json) return Error();
  Result<Json> json = ParseJson(request.context_source, *request.context_json);
  if (json.err) return json.err;
  if (Error err = RecordFromJson(context, json.value))
    return Error::Wrap(request.context_source, err);
  return Error();
}

// The parts of a trial's document, each under its key.
struct TrialParts {
  // The defaults form a valid document by themselves: decision false, empty lists, and null for
  // what did not happen. EndedTrialOutput relies on this.
  bool decision = false;
  Json error = nullptr;
  Json error_at = nullptr;
  Json stack = Json::array();
  Json hint = nullptr;
  int64_t elapsed_us = 0;
  Json calls = Json::array();
  size_t calls_dropped = 0;
  Json console = nullptr;
  size_t console_dropped = 0;
  Json context = nullptr;
  Json context_before = nullptr;
  Json truncated = Json::array();
  Json runs = Json::array();
  size_t runs_dropped = 0;
  std::vector<std::string> warnings;
};

Json TrialOutput(TrialParts parts) {
  return {
      {"decision", parts.decision},
      {"error", std::move(parts.error)},
      {"error_at", std::move(parts.error_at)},
      {"stack", std::move(parts.stack)},
      {"hint", std::move(parts.hint)},
      {"elapsed_us", parts.elapsed_us},
      {"calls", std::move(parts.calls)},
      {"calls_dropped", parts.calls_dropped},
      {"console", std::move(parts.console)},
      {"console_dropped", parts.console_dropped},
      {"context", std::move(parts.context)},
      {"context_before", std::move(parts.context_before)},
      {"truncated", std::move(parts.truncated)},
      {"runs", std::move(parts.runs)},
      {"runs_dropped", parts.runs_dropped},
      {"warnings", std::move(parts.warnings)},
  };
}

}  // namespace

// Sets only the error and leaves the other parts at their defaults, so a trial that ended without
// a result has the same keys as a finished one.
Json EndedTrialOutput(const std::string& error) {
  TrialParts parts;
  parts.error = error;
  return TrialOutput(std::move(parts));
}

// Switches off one callback, which InstallCallbacks then leaves unset. An unknown name returns
// false and leaves the request as it was.
bool UnsetCallback(std::string_view name, HookTrialRequest& request) {
  if (name == "use-skill") {
    request.use_skill = false;
  } else if (name == "switch-pet") {
    request.switch_pet = false;
  } else {
    return false;
  }
  return true;
}

// Validates, prepares, runs the rounds, then builds the document. A script error does not stop the
// rounds; only the count or the time budget does.
HookTrial RunHookTrial(const HookTrialRequest& request) {
  if (request.context_json && request.arg)
    return BadRequest("--context and --arg cannot be used together");
  if (request.repeat < 1 || request.repeat > kMaxRepeat)
    return BadRequest("--repeat: expected a whole number from 1 to " + std::to_string(kMaxRepeat));

  HookTrial trial;
  // Stays empty when the request has no script, and the runner is then given a null boss.
  std::optional<model::BossConfig> boss;
  if (request.script) {
    boss.emplace();
    boss->Script = *request.script;
    // The runner has no length limit, but the table cannot store more.
    if (Error err = CheckScriptLength(request.script_path, *request.script))
      trial.warnings.push_back(err.message() + "; it runs here but cannot be saved");
  }

  BossHookActionContext context;
  // Refers to the context by address, so the values read in on the next line and the changes made
  // during the runs are seen through it. An --arg replaces it below.
  HookArgument argument(&context);
  if (Error err = ReadContext(request, context)) return BadRequest("--context: " + err.message());
  if (request.arg) {
    auto parsed = ParseHookArg(*request.arg);
    if (!parsed) {
      return BadRequest("--arg: expected none, null, true, false or a 64-bit integer, got \"" +
                        Abbreviate(*request.arg, 80) + "\"");
    }
    argument = *parsed;
  }
  // As the first call gets it, defaults filled in: what the script changed
  // is the difference from this, not from the request's text.
  Json context_before = argument.context() ? RecordToJson(*argument.context()) : Json(nullptr);
  // Limits the calls kept per run and over all runs, so a script that calls in a loop cannot swell
  // the output; the excess is reported as calls_dropped.
  CappedLog<HookCall> calls(kMaxRecordedPerRun, kMaxRecordedInAll);
  InstallCallbacks(request, context, calls);

  // Round after round with the same boss, context and callbacks, as a battle
  // calls it.
  // The first call on a thread starts the engine; start it before the
  // timed runs so elapsed_us shows the script's cost alone.
  { js::Call warm_up; }
  // Declared before the observer that points to it: locals are destroyed in reverse order, so the
  // probe outlives the observation.
  HookProbe probe(request.console);
  js::ScopedCallObserver observe(&probe);
  std::vector<RunRecord> runs;
  Result<bool> last;
  int64_t last_elapsed_us = 0;
  int64_t done = 0;
  auto first_start = std::chrono::steady_clock::now();
  for (; done < request.repeat; ++done) {
    // Tested only between calls, so the first call always happens and a running one is not cut
    // short here. With a budget of 100 ms and calls of 40 ms, calls start at 0, 40 and 80; the
    // test at 120 stops with done at 3. A budget of 0 sets no limit.
    if (done > 0 && request.time_budget.count() > 0 &&
        std::chrono::steady_clock::now() - first_start >= request.time_budget) {
      trial.warnings.push_back("stopped after " + std::to_string(done) + " of " +
                               std::to_string(request.repeat) + " calls: the time budget of " +
                               std::to_string(request.time_budget.count()) + " ms is spent");
      break;
    }
    // Runs outside the timed span below, so its cost is not in elapsed_us, though it does count
    // against the time budget.
    if (request.before_call) request.before_call();
    // Clears the stack and the closed-object flag of the round before; otherwise a success after a
    // failure would still carry the old failure's details.
    probe.StartRun();
    calls.StartRun();
    auto start = std::chrono::steady_clock::now();
    last = model::RunHookActionScript(boss ? &*boss : nullptr, argument);
    last_elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // Only the first runs are recorded, and the loop continues past the cap. If 250 calls were
    // made and 100 kept, runs_dropped is 250 - 100 = 150.
    if (runs.size() < kMaxRecordedRuns) {
      runs.push_back({last.value, Abbreviate(last.err.message(), kMaxRunErrorBytes),
                      static_cast<bool>(last.err), last_elapsed_us, calls.run_count()});
    }
  }

  Json run_log = Json::array();
  for (const RunRecord& run : runs) {
    run_log.push_back({{"decision", run.decision},
                       {"error", run.failed ? Json(run.error) : Json(nullptr)},
                       {"elapsed_us", run.elapsed_us},
                       {"calls", run.calls}});
  }
  Json call_log = Json::array();
  for (const HookCall& call : calls.items())
    call_log.push_back({{"fn", call.fn}, {"arg", call.arg}});

  std::optional<SourcePosition> at = PositionIn(last.err, model::kBossHookSourceName);
  Json error_at = nullptr;
  // The code frame is cut from the script's text, so a position without a script gives no
  // error_at.
  if (at && boss) {
    std::string frame = CodeFrame(boss->Script, *at);
    error_at = {{"file", request.script_path},
                {"line", at->line},
                {"column", at->column},
                {"frame", frame}};
    // The terminal form of the same failure: position, code frame and stack in one text, while the
    // JSON keeps the stack under its own key.
    trial.frame = request.script_path + ":" + std::to_string(at->line) + ":" +
                  std::to_string(at->column) + "\n" + frame +
                  StackText(probe.stack(), request.script_path);
  }

  std::vector<TruncatedList> truncated;
  BossHookActionContext* shown = argument.context();
  // Read after the last round, so it shows the changes of all rounds together. Lists that were
  // shortened are noted in `truncated`, with their full and shown lengths.
  Json context_json = shown ? RecordToJson(*shown, &truncated) : Json(nullptr);
  Json truncated_json = Json::array();
  for (const TruncatedList& list : truncated) {
    truncated_json.push_back({{"path", list.path}, {"length", list.length}, {"shown", list.shown}});
  }
  Json console = nullptr;
  // Null means the console was not requested; an empty array means it was, but no lines were kept.
  if (request.console) {
    console = Json::array();
    for (const std::string& line : probe.console().items()) console.push_back(line);
  }
  // Tied to the last round's error, so a trial whose final call succeeded has no hint even if an
  // earlier one failed.
  Json hint = last.err ? HintFor(boss, at, probe) : Json(nullptr);

  trial.output = TrialOutput({
      .decision = last.value,
      .error = ErrorText(last.err),
      .error_at = std::move(error_at),
      .stack = last.err ? StackJson(probe.stack(), request.script_path) : Json::array(),
      .hint = hint,
      .elapsed_us = last_elapsed_us,
      .calls = std::move(call_log),
      .calls_dropped = calls.dropped(),
      .console = std::move(console),
      .console_dropped = probe.console().dropped(),
      .context = std::move(context_json),
      .context_before = std::move(context_before),
      .truncated = std::move(truncated_json),
      .runs = std::move(run_log),
      .runs_dropped = static_cast<size_t>(done) - runs.size(),
      .warnings = trial.warnings,
  });
  if (last.err) {
    trial.status = TrialStatus::kScriptFailed;
    // Cut before the hint is added, so a very long error cannot push the hint out of the message.
    trial.message = Abbreviate(InDesignersFile(last.err, request.script_path, at.has_value()),
                               kMaxRunErrorBytes);
    if (hint.is_string()) trial.message += " (hint: " + hint.get<std::string>() + ")";
  }
  return trial;
}

}  // namespace velmora::cli
