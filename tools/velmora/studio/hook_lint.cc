/*
 * Checks one hook script without running it and returns the findings as JSON, as terminal lines
 * and as a pass or fail. The script's length is checked first, then it is compiled, and a failure
 * in either ends the check with a single error. A script that compiles goes to a helper script in
 * a second engine call, which parses it as text and reports the hooks it binds and the names it
 * reads but nobody declares. Those reports become warnings, and the first that is certain to fail
 * in the game decides the result.
 */
#include "tools/velmora/studio/hook_lint.h"

#include <chrono>
#include <optional>
#include <vector>

#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include "modules/config/model/boss_hook_internal.h"
#include "modules/config/model/boss_pet.h"
#include "platform/js/engine.h"
#include "tools/velmora/studio/hook_frame.h"
#include "tools/velmora/studio/hook_lint_js.h"
#include "tools/velmora/studio/json_input.h"
#include "tools/velmora/studio/nearest.h"
#include "tools/velmora/studio/script_file.h"

namespace velmora::cli {
namespace {

// Analysing a script of the largest accepted size takes well under this.
constexpr std::chrono::milliseconds kLintTime{10000};

// Built by position in this file, so the order of the fields matters. Line and column count from
// 1; 0 and 0 mark a finding about the whole script, such as an analysis that could not run.
struct Warning {
  uint32_t line = 0, column = 0;
  std::string message;
  bool no_hook = false;  // the warning that no hook is bound
  // What will certainly fail in the game (no hook, a name no hook realm
  // defines), not just look odd.
  bool fails = false;
};

// "a, b or c" (or "a,b,c"), from the runner's own list.
std::string HookNameList(const char* joiner, const char* last_joiner) {
  std::string names;
  for (size_t i = 0; i < model::kHookNames.size(); ++i) {
    // The last joiner goes only before the final name: with three names, i = 1 takes joiner and i
    // = 2 takes last_joiner. A single name gets neither.
    if (i > 0) names += i + 1 < model::kHookNames.size() ? joiner : last_joiner;
    names += model::kHookNames[i];
  }
  return names;
}

Result<std::string> ToString(js::Call& call, JS::HandleValue value) {
  if (!value.isString()) return {{}, Error("the analysis returned no text")};
  JS::RootedString text(call.cx(), value.toString());
  JS::UniqueChars chars = JS_EncodeStringToUTF8(call.cx(), text);
  if (!chars) return {{}, call.TakeError()};
  return {std::string(chars.get()), Error()};
}

// Runs the scope analysis in a global set up as the runner sets up the
// hook's (standard built-ins, useSkill and switchPet).
Result<Json> Analyse(const std::string& source) {
  js::Call call(js::Limits{.time = kLintTime});
  if (call.error()) return {{}, call.error()};
  JSContext* cx = call.cx();
  // The context exists only so that the runner's functions can be bound and their names defined.
  // The designer's script is parsed, not called, so the analysis never invokes them.
  model::BossHookActionContext context;
  if (!model::bindBossScriptFunctions(cx, call.global(), model::HookArgument(&context)))
    return {{}, call.TakeError()};
  if (!JS_InitReflectParse(cx, call.global())) return {{}, call.TakeError()};
  JS::RootedScript helper(cx);
  if (Error err = call.Compile(kHookLintScript, "velmora_hook_check.js", &helper)) return {{}, err};
  // The helper notes the global's names at the moment it runs, so the functions bound above must
  // already be there; bound later, a script's call to useSkill would be reported as undeclared.
  if (Error err = call.Run(helper)) return {{}, err};
  JS::RootedValue fn(cx);
  if (Error err = call.GetGlobal("velmoraHookLint", &fn)) return {{}, err};
  JS::RootedValueArray<2> args(cx);
  JS::RootedString text(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(source.data(), source.size())));
  // Both joiners are a bare comma because the helper splits this list on commas; a space or "or"
  // would become part of a name and no hook would match.
  JS::RootedString names(cx, JS_NewStringCopyZ(cx, HookNameList(",", ",").c_str()));
  if (!text || !names) return {{}, call.TakeError()};
  // The source goes in as a string argument, so it is data for Reflect.parse and is not evaluated
  // in this global.
  args[0].setString(text);
  args[1].setString(names);
  JS::RootedValue result(cx);
  if (Error err = call.Invoke(fn, JS::UndefinedHandleValue, args, &result)) return {{}, err};
  Result<std::string> json = ToString(call, result);
  if (json.err) return {{}, json.err};
  return {Json::parse(json.value), Error()};
}

std::string UndeclaredMessage(const std::string& name, const std::vector<std::string>& realm) {
  std::string text = name + " is not defined in a hook script";
  if (name == "console") {
    return text +
           "; the game has no console (velmora hook run --console defines one for trying "
           "scripts out)";
  }
  // The candidates are the names of the analysed global, so a suggestion is a name that a hook
  // script can really read.
  std::string nearest = LikelyMeant(name, realm);
  if (!nearest.empty()) return text + "; did you mean " + nearest + "?";
  return text + "; reading it throws a ReferenceError";
}

std::vector<Warning> Warnings(const std::string& source) {
  // The runner decides true for a blank script without running it: no hook
  // is needed, so there is nothing to warn about.
  if (model::IsBlankScript(source)) return {};
  Result<Json> analysis = Analyse(source);
  // An analysis that fails yields one warning with `fails` unset: it is shown, but the script
  // still passes, since nothing was proved against it.
  if (analysis.err) return {{0, 0, "could not analyse the script: " + analysis.err.message()}};
  const Json& a = analysis.value;
  std::vector<Warning> warnings;
  auto realm = a["realm"].get<std::vector<std::string>>();
  for (const Json& u : a["undeclared"]) {
    // The parse tree counts columns from 0; errors and editors from 1.
    warnings.push_back({u["line"].get<uint32_t>(), u["column"].get<uint32_t>() + 1,
                        UndeclaredMessage(u["name"].get<std::string>(), realm), false, true});
  }
  if (a["hooks"].empty()) {
    // Put in front of the undeclared names so that it becomes the reported failure, and so that a
    // long list of other findings cannot push it past the cap on listed warnings.
    warnings.insert(
        warnings.begin(),
        Warning{1, 1,
                "no hook found: the script binds none of " + HookNameList(", ", " or ") +
                    " at the top level (a function declaration, a var/let/const binding or "
                    "an assignment to the global); the runner will report "
                    "\"boss script function not found\"",
                true, true});
  }
  return warnings;
}

// Line, column and frame are present as null when unknown, so the object has the same keys for
// each kind of error.
Json ErrorJson(const char* kind, const std::string& message, std::optional<SourcePosition> at,
               const std::string& frame) {
  return {{"kind", kind},
          {"message", message},
          {"line", at ? Json(at->line) : Json(nullptr)},
          {"column", at ? Json(at->column) : Json(nullptr)},
          {"frame", frame.empty() ? Json(nullptr) : Json(frame)}};
}

// Shared by the failures that end the check before any analysis. hook_bound keeps its default of
// true, because nothing was learned about the script's hooks.
HookLint Failed(const std::string& path, const char* kind, const std::string& message,
                std::optional<SourcePosition> at = std::nullopt, const std::string& frame = "") {
  HookLint lint;
  lint.failed = true;
  lint.entry = {{"file", path},
                {"error", ErrorJson(kind, message, at, frame)},
                {"warnings", Json::array()},
                {"warnings_dropped", 0}};
  lint.lines.push_back(message);
  lint.failure = message;
  if (at) lint.frame = frame;
  return lint;
}

}  // namespace

HookLint LintHookScript(const std::string& path, const std::string& source) {
  if (Error err = CheckScriptLength(path, source)) return Failed(path, "length", err.message());
  {
    // The block ends this call and its rooted script before Warnings opens another call for the
    // analysis.
    js::Call call;
    if (call.error()) return Failed(path, "engine", call.error().message());
    JS::RootedScript script(call.cx());
    // Compiled under the designer's path, so the message names their file.
    if (Error err = call.Compile(source, path.c_str(), &script)) {
      std::optional<SourcePosition> at = PositionIn(err, path);
      return Failed(path, "syntax", err.message(), at, at ? CodeFrame(source, *at) : "");
    }
  }
  HookLint lint;
  Json warnings = Json::array();
  size_t dropped = 0;
  for (const Warning& w : Warnings(source)) {
    // One finding that no hook is bound clears the flag for good; later warnings cannot set it
    // again.
    lint.hook_bound &= !w.no_hook;
    // Judged before the cap below, so a failing finding counts even when it is not listed. Only
    // the first one supplies the failure text.
    if (w.fails && !lint.failed) {
      lint.failed = true;
      lint.failure = w.message;
    }
    // With 130 warnings the first 100 are listed and dropped ends at 30; the loop goes on so that
    // the count is complete.
    if (warnings.size() >= kMaxLintWarnings) {
      ++dropped;
      continue;
    }
    const char* severity = w.fails ? "error" : "warning";
    warnings.push_back(
        {{"line", w.line}, {"column", w.column}, {"severity", severity}, {"message", w.message}});
    lint.lines.push_back(path + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) +
                         ": " + severity + ": " + w.message);
  }
  lint.entry = {{"file", path},
                {"error", nullptr},
                {"warnings", std::move(warnings)},
                {"warnings_dropped", dropped}};
  return lint;
}

// Gives a file that could not be read the same entry shape as a checked one, so a report over
// several scripts can hold both.
HookLint UnreadableScript(const std::string& path, const Error& err) {
  return Failed(path, "unreadable", err.message());
}

}  // namespace velmora::cli
