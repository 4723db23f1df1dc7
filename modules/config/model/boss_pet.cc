/*
 * Runs a boss's JavaScript hook for one battle decision and declares the boss table's columns. The
 * free RunHookActionScript that takes limits does the work in a fixed order: compile, bind the
 * native functions, run the top level, look up the hook, call it, read its result. A failing stage
 * returns at once with false and an error prefixed by that stage. The other overloads only forward
 * to it.
 */
#include "modules/config/model/boss_pet.h"

#include <array>

#include <js/Conversions.h>

#include "common/utils/utf8.h"
#include "modules/config/model/boss_hook_internal.h"
#include "platform/js/engine.h"

namespace velmora::model {
namespace {

// The Unicode White_Space property: NEL (U+0085) is white space, the byte
// order mark (U+FEFF) is not.
bool IsUnicodeWhiteSpace(char32_t c) {
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Both ranges include their ends: U+200A counts as white space, while U+200B (zero width
      // space) falls just outside.
      return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
  }
}

}  // namespace

bool IsBlankScript(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    // Next moves i past the character it decodes, so the loop has no increment of its own. Empty
    // text never enters the loop and counts as blank.
    if (!utf8::Next(text, &i, &c) || !IsUnicodeWhiteSpace(c)) return false;
  }
  return true;
}

Result<bool> RunHookActionScript(const BossConfig* boss, const HookArgument& hookAction,
                                 const js::Limits& limits) {
  // The null test must come first, since the second operand reads boss->Script. Returning here
  // also avoids setting up the engine.
  if (!boss || IsBlankScript(boss->Script)) return {true, {}};

  js::Call call(limits);
  if (call.error()) return {false, Error::Wrap("compile boss script", call.error())};
  JSContext* cx = call.cx();

  JS::RootedScript script(cx);
  if (Error err = call.Compile(boss->Script, kBossHookSourceName, &script)) {
    return {false, Error::Wrap("compile boss script", err)};
  }
  // Binding comes before the run because top-level script code may already call these functions.
  if (!bindBossScriptFunctions(cx, call.global(), hookAction)) {
    return {false, Error::Wrap("run boss script", call.TakeError())};
  }
  if (Error err = call.Run(script)) return {false, Error::Wrap("run boss script", err)};

  JS::RootedValue hook(cx);
  for (const char* name : kHookNames) {
    // A getter under the name runs here, as part of the script's run.
    if (Error err = call.GetGlobal(name, &hook)) {
      return {false, Error::Wrap("run boss script", err)};
    }
    if (hook.isObject() && JS::IsCallable(&hook.toObject())) break;
    // Clears a value that is not callable, so that undefined after the loop means no name matched.
    // With hookAction = 5 and HookAction a function, the 5 is dropped and HookAction is used.
    hook.setUndefined();
  }
  if (hook.isUndefined())
    return {false, Error::NotFound("boss script function not found: hookAction")};

  JS::RootedValue argument(cx);
  if (!HookArgumentToValue(cx, hookAction, &argument)) {
    return {false, Error::Wrap("execute boss hookAction", call.TakeError())};
  }
  JS::RootedValue result(cx);
  if (Error err =
          call.Invoke(hook, JS::UndefinedHandleValue, JS::HandleValueArray(argument), &result)) {
    return {false, Error::Wrap("execute boss hookAction", err)};
  }
  // Tested before ToBoolean, which would turn both into false. A hook without a return statement
  // thus gets the default, while one returning 0 or "" gives false.
  if (result.isNullOrUndefined()) return {defaultHookActionResult(hookAction), {}};
  return {JS::ToBoolean(result), {}};
}

Result<bool> RunHookActionScript(const BossConfig* boss, const HookArgument& hookAction) {
  static const js::Limits defaults;
  return RunHookActionScript(boss, hookAction, defaults);
}

Result<bool> BossConfig::RunHookActionScript(const HookArgument& hookAction) const {
  // The model:: qualifier is needed: inside the class the unqualified name finds only the member
  // overloads.
  return model::RunHookActionScript(this, hookAction);
}

Result<bool> BossConfig::RunHookActionScript(const HookArgument& hookAction,
                                             const js::Limits& limits) const {
  return model::RunHookActionScript(this, hookAction, limits);
}

const schema::Record& BossConfig::Declaration() {
  using B = BossConfig;
  // Built once, on the first call; later calls return the same record.
  static const schema::Record r =
      schema::Declare<B>("BossConfig")
          .Embed(VELMORA_MEMBER(B, Model))
          .Embed(VELMORA_MEMBER(B, PetBaseConfig))
          .Field(VELMORA_MEMBER(B, MapID), "type:int;not null;index;comment:'所属地图ID'", "map_id",
                 "地图ID")
          .Field(VELMORA_MEMBER(B, Ordernum), "type:int;not null;default:0;comment:'排序'",
                 "ordernum", "排序")
          .Field(VELMORA_MEMBER(B, ParentID), "column:parentId;type:int;not null;default:0",
                 "parentId")
          .Field(VELMORA_MEMBER(B, Remark), "comment:'BOSS备注'", "remark")
          .Field(VELMORA_MEMBER(B, IsCapture), "default:0;comment:'是否可捕捉'", "is_capture")
          .Field(VELMORA_MEMBER(B, Script), "type:varchar(1024);default:'';comment:'BOSS脚本'",
                 "script")
          .Field(VELMORA_MEMBER(B, Rule), "type:jsonb;comment:'战胜规则'", "rule")
          .Build();
  return r;
}

}  // namespace velmora::model
