// velmora hook check: compiles boss scripts as the hook runner does,
// without running them, and warns about a hook the runner may not find.
#include <charconv>
#include <string>
#include <vector>

#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include "modules/config/model/boss_pet.h"
#include "platform/js/engine.h"
#include "tools/velmora/commands.h"
#include "tools/velmora/io.h"
#include "tools/velmora/script_file.h"

namespace velmora::cli {
namespace {

// Lists the names of the function declarations at the top level of a
// script, from the engine's own parse tree; the script is never run.
constexpr const char* kTopLevelFunctions = R"js(
function topLevelFunctionNames(source) {
  return JSON.stringify(Reflect.parse(source).body
      .filter(node => node.type === "FunctionDeclaration")
      .map(node => node.id.name));
}
)js";

// The result for one script, filled by CheckScript and turned into a JSON entry by CheckHooks. A
// non-empty message alone marks failure; line and column stay null when no position is known, as
// for a script that is too long, and warnings leave the exit status unchanged.
struct Diagnosis {
  std::string message;  // empty: compiles
  Json line = nullptr;
  Json column = nullptr;
  std::vector<std::string> warnings;
};

// Splits the engine's "FILE:LINE:COLUMN: message" into its parts.
void SetCompileError(const std::string& path, const std::string& text, Diagnosis& out) {
  // Stored before any parsing, so each early return below still reports a failure, just without a
  // position.
  out.message = text;
  // The known path is matched as a whole because it may contain colons itself, which would mislead
  // a split at the first colon.
  if (text.rfind(path + ":", 0) != 0) return;
  const char* p = text.data() + path.size() + 1;
  const char* end = text.data() + text.size();
  int line = 0, column = 0;
  // from_chars stops at the first character that is not part of the number. For "a.js:12:5: text"
  // it reads 12, stops at the colon, and the next call reads 5.
  auto [after_line, ec1] = std::from_chars(p, end, line);
  if (ec1 != std::errc() || after_line == end || *after_line != ':') return;
  auto [after_column, ec2] = std::from_chars(after_line + 1, end, column);
  if (ec2 != std::errc()) return;
  out.line = line;
  out.column = column;
}

// Runs only the helper script. The source under check is passed to it as a string argument and
// parsed there, and the names come back as JSON text.
Result<std::vector<std::string>> TopLevelFunctions(js::Call& call, const std::string& source) {
  JSContext* cx = call.cx();
  // Must come before the helper runs, since this is what puts Reflect.parse on the global object.
  if (!JS_InitReflectParse(cx, call.global())) return {{}, call.TakeError()};
  // Engine values held across calls are rooted, because a garbage collection during a later call
  // could otherwise move or free them.
  JS::RootedScript helper(cx);
  if (Error err = call.Compile(kTopLevelFunctions, "velmora_hook_check.js", &helper))
    return {{}, err};
  if (Error err = call.Run(helper)) return {{}, err};
  JS::RootedValue fn(cx);
  call.GetGlobal("topLevelFunctionNames", &fn);
  JS::RootedString text(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(source.data(), source.size())));
  if (!text) return {{}, call.TakeError()};
  JS::RootedValue arg(cx, JS::StringValue(text));
  JS::RootedValue result(cx);
  if (Error err = call.Invoke(fn, JS::UndefinedHandleValue, JS::HandleValueArray(arg), &result)) {
    return {{}, err};
  }
  // toString requires a string value, which holds because the helper returns the result of
  // JSON.stringify on an array.
  JS::RootedString names_json(cx, result.toString());
  JS::UniqueChars names = JS_EncodeStringToUTF8(cx, names_json);
  if (!names) return {{}, call.TakeError()};
  return {Json::parse(names.get()).get<std::vector<std::string>>(), Error()};
}

// Goes through length, engine set-up, compilation and the search for a hook name; the first of
// these to fail ends the check.
Diagnosis CheckScript(const std::string& path, const std::string& source) {
  Diagnosis out;
  // Done before an engine call is created, so an overlong script is never compiled.
  if (Error err = CheckScriptLength(path, source)) {
    out.message = err.message();
    return out;
  }
  js::Call call;
  if (call.error()) {
    out.message = call.error().message();
    return out;
  }
  JS::RootedScript script(call.cx());
  if (Error err = call.Compile(source, path.c_str(), &script)) {
    SetCompileError(path, err.message(), out);
    return out;
  }
  Result<std::vector<std::string>> functions = TopLevelFunctions(call, source);
  if (functions.err) {
    // The script has already compiled at this point, so failing to list its functions is only a
    // warning.
    out.warnings.push_back("could not list the top-level functions: " + functions.err.message());
    return out;
  }
  for (const std::string& name : functions.value) {
    for (const char* hook : model::kHookNames) {
      // One declared hook name is enough; the others need not be present.
      if (name == hook) return out;
    }
  }
  // "a, b or c", from the runner's own list.
  std::string names;
  for (size_t i = 0; i < model::kHookNames.size(); ++i) {
    // With three names, i = 1 gives ", " because 2 < 3, and i = 2 gives " or " because 3 < 3 is
    // false.
    if (i > 0) names += i + 1 < model::kHookNames.size() ? ", " : " or ";
    names += model::kHookNames[i];
  }
  // Only a warning, because the list holds function declarations alone: a hook bound as a variable
  // holding a function expression would not appear in it.
  out.warnings.push_back("no top-level function declaration named " + names +
                         "; the runner finds the hook only if the script binds one of these "
                         "names otherwise");
  return out;
}

int CheckHooks(const ParsedArgs& args) {
  std::vector<std::string> sources;
  for (const std::string& path : args.positional) {
    // Every file is read before the first is checked, so one unreadable path ends the command
    // before any JSON is printed.
    Result<std::string> text = ReadInput(path);
    if (text.err) return Fail(kExitUsage, Error::Wrap("hook check", text.err));
    sources.push_back(std::move(text.value));
  }
  Json scripts = Json::array();
  bool failed = false;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string& path = args.positional[i];
    Diagnosis d = CheckScript(path, sources[i]);
    Json error = nullptr;
    if (!d.message.empty()) {
      failed = true;
      error = {{"message", d.message}, {"line", d.line}, {"column", d.column}};
      ErrorLine(d.message);
    }
    // Warnings do not contain the path, unlike the engine's compile errors, so it is added here.
    for (const std::string& warning : d.warnings) ErrorLine(path + ": warning: " + warning);
    scripts.push_back({{"file", path}, {"error", std::move(error)}, {"warnings", d.warnings}});
  }
  PrintJson({{"scripts", std::move(scripts)}});
  return failed ? kExitCheckFailed : kExitOk;
}

}  // namespace

const Command& HookCheckCommand() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const Command command{
      .group = "hook",
      .name = "check",
      .synopsis = "SCRIPT.js...",
      .summary =
          "Compiles each boss hook script as the runner does, without running it, and\n"
          "reports syntax errors with file, line and column, and a warning when no\n"
          "hook function is declared at the top level.  Exit status 1 when a script\n"
          "does not compile or is too long for the script column.",
      .options = {},
      .min_positional = 1,
      .max_positional = SIZE_MAX,
      .run = CheckHooks,
      .examples = {"velmora hook check scripts/*.js"},
  };
  return command;
}

}  // namespace velmora::cli
