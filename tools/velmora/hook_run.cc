// velmora hook run: runs a boss script through the game's own hook runner
// with a battle context of the user's choosing and shows what it did.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/config/model/boss_hook.h"
#include "modules/config/model/boss_pet.h"
#include "tools/velmora/commands.h"
#include "tools/velmora/io.h"
#include "tools/velmora/json_input.h"
#include "tools/velmora/record_json.h"
#include "tools/velmora/script_file.h"

namespace velmora::cli {
namespace {

using model::BossHookActionContext;
using model::HookArgument;

// Each call adds an entry to the runs array, which is held in memory until the output is printed,
// so the repeat count needs a ceiling.
constexpr int64_t kMaxRepeat = 1000000;

// One callback call as the script made it. fn points to a string literal, so nothing has to be
// freed; arg is the skill id for useSkill and the catch time for switchPet.
struct HookCall {
  const char* fn;
  uint32_t arg;
};

// --arg: "none" passes no value, "null" an absent context, "true"/"false" a
// boolean, anything else a 64-bit integer.
std::optional<HookArgument> ParseHookArg(const std::string& text) {
  if (text == "none") return HookArgument();
  // The cast gives the null its type, so that the context-pointer form of HookArgument is built.
  // The result is an absent context, which is not the same as the argument without a value
  // returned for "none".
  if (text == "null") return HookArgument(static_cast<BossHookActionContext*>(nullptr));
  if (text == "true") return HookArgument(true);
  if (text == "false") return HookArgument(false);
  // Tried only after the four words have failed to match. Text that is no integer in the 64-bit
  // range ends in nullopt, which RunHook reports as a usage error.
  if (auto n = ParseInteger(text, INT64_MIN, INT64_MAX)) return HookArgument(*n);
  return std::nullopt;
}

// Fills the context in place. Fields that the JSON leaves out keep the values they had, which are
// zero for the new record RunHook passes in. Both parse errors and field errors name the file or
// "standard input".
Error ReadContext(const std::string& path, BossHookActionContext& context) {
  Result<std::string> text = ReadInput(path);
  if (text.err) return text.err;
  std::string source = path == "-" ? "standard input" : path;
  Result<Json> json = ParseJson(source, text.value);
  if (json.err) return json.err;
  if (Error err = RecordFromJson(context, json.value)) return Error::Wrap(source, err);
  return Error();
}

// The callbacks log each call and apply the choice to the context, as the
// battle logic does.
void InstallCallbacks(BossHookActionContext& context, bool use_skill, bool switch_pet,
                      std::vector<HookCall>& calls) {
  if (use_skill) {
    // The lambdas hold references to the context and the call log, so both must stay in place for
    // as long as the script may run. RunHook keeps them as locals until the output is printed.
    context.UseSkillFn = [&context, &calls](uint32_t skill_id) {
      calls.push_back({"useSkill", skill_id});
      // The last call decides Action, but earlier ids stay: useSkill(5) followed by switchPet(9)
      // leaves Action "switch", CatchTime 9 and SkillID still 5. The call log keeps both calls in
      // order.
      context.Action = "skill";
      context.SkillID = skill_id;
    };
  }
  if (switch_pet) {
    context.SwitchPetFn = [&context, &calls](uint32_t catch_time) {
      calls.push_back({"switchPet", catch_time});
      context.Action = "switch";
      context.CatchTime = catch_time;
    };
  }
}

int RunHook(const ParsedArgs& args) {
  // Both options decide what the hook receives, so one would silently override the other.
  if (args.Has("context") && args.Has("arg")) {
    return Fail(kExitUsage, "hook run: --context and --arg cannot be used together");
  }
  int64_t repeat = 1;
  if (auto text = args.Value("repeat")) {
    auto n = ParseInteger(*text, 1, kMaxRepeat);
    if (!n)
      return Fail(kExitUsage, "hook run: --repeat: expected a whole number from 1 to " +
                                  std::to_string(kMaxRepeat) + ", got \"" + *text + "\"");
    repeat = *n;
  }
  bool use_skill = true, switch_pet = true;
  for (const std::string& name : args.Values("unset")) {
    if (name == "use-skill") {
      use_skill = false;
    } else if (name == "switch-pet") {
      switch_pet = false;
    } else {
      return Fail(kExitUsage,
                  "hook run: --unset: expected use-skill or switch-pet, got \"" + name + "\"");
    }
  }

  // Stays empty with --no-boss, and the runner then gets a null boss. A script named together with
  // --no-boss is not opened.
  std::optional<model::BossConfig> boss;
  if (!args.Has("no-boss")) {
    if (args.positional.empty())
      return Fail(kExitUsage, "hook run: expected SCRIPT.js (or --no-boss)");
    const std::string& path = args.positional.front();
    // Standard input can be read only once; the second reader would find it already at its end.
    if (path == "-" && args.Value("context") == "-") {
      return Fail(kExitUsage,
                  "hook run: the script and the context cannot both come from standard input");
    }
    Result<std::string> text = ReadInput(path);
    if (text.err) return Fail(kExitUsage, Error::Wrap("hook run", text.err));
    // The script was readable but would not fit its column, so this counts as a failed check
    // (status 1) and not as an input error (status 2).
    if (Error err = CheckScriptLength(path, text.value))
      return Fail(kExitCheckFailed, Error::Wrap("hook run", err));
    boss.emplace();
    boss->Script = std::move(text.value);
  }

  BossHookActionContext context;
  // The argument points at the context, so ReadContext can still fill the record afterwards. With
  // --arg the whole argument is replaced.
  HookArgument argument(&context);
  if (auto path = args.Value("context")) {
    if (Error err = ReadContext(*path, context))
      return Fail(kExitUsage, Error::Wrap("hook run: --context", err));
  } else if (auto text = args.Value("arg")) {
    auto parsed = ParseHookArg(*text);
    if (!parsed) {
      return Fail(kExitUsage,
                  "hook run: --arg: expected none, null, true, false or a 64-bit integer, got \"" +
                      *text + "\"");
    }
    argument = *parsed;
  }
  std::vector<HookCall> calls;
  InstallCallbacks(context, use_skill, switch_pet, calls);

  // Round after round with the same boss, context and callbacks, as a battle
  // calls it.
  Json runs = Json::array();
  Result<bool> last;
  // A failing call does not end the loop. Only the last result sets the decision, the error and
  // the exit status: with --repeat 3 and a failure in the second call alone, the failure shows in
  // runs and the status is 0. The context is not reset in between, so a later call sees what an
  // earlier one stored.
  for (int64_t i = 0; i < repeat; ++i) {
    last = model::RunHookActionScript(boss ? &*boss : nullptr, argument);
    runs.push_back({{"decision", last.value}, {"error", ErrorText(last.err)}});
  }

  Json call_log = Json::array();
  for (const HookCall& call : calls) call_log.push_back({{"fn", call.fn}, {"arg", call.arg}});
  BossHookActionContext* shown = argument.context();
  PrintJson({
      {"decision", last.value},
      {"error", ErrorText(last.err)},
      {"calls", std::move(call_log)},
      {"context", shown ? RecordToJson(*shown) : Json(nullptr)},
      {"runs", std::move(runs)},
  });
  // Tested after printing, so that the JSON with the error, calls and context is there even when
  // the status is 1.
  if (last.err) return Fail(kExitCheckFailed, Error::Wrap("hook run", last.err));
  return kExitOk;
}

}  // namespace

// The command is built on the first call and lives until exit, so pointers to it stay valid.
// min_positional is 0 because --no-boss needs no script; RunHook itself asks for one otherwise.
const Command& HookRunCommand() {
  static const Command command{
      .group = "hook",
      .name = "run",
      .synopsis = "SCRIPT.js",
      .summary =
          "Runs a boss hook script as the game does and prints the decision, the error,\n"
          "the callback calls and the context after the last call as JSON.\n"
          "Exit status 1 when the last call ends with an error.",
      .options =
          {
              {"context", "FILE|-",
               "battle context as JSON under the script names (default: all zero)"},
              {"arg", "VALUE", "pass none, null, true, false or an integer instead of a context"},
              {"unset", "use-skill|switch-pet", "leave that callback unset", true},
              {"repeat", "N", "call the hook N times with the same context and callbacks"},
              {"no-boss", "", "run on an absent boss record (the script is not read)"},
          },
      .min_positional = 0,
      .max_positional = 1,
      .run = RunHook,
      .examples = {"velmora hook run boss.js --context ctx.json  # decision, calls, context after",
                   "velmora hook run boss.js --arg 7 --repeat 3"},
  };
  return command;
}

}  // namespace velmora::cli
