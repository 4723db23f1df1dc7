// The boss record and its battle hook.
//
// A boss may carry a JavaScript hook in `Script`.  RunHookActionScript runs
// it for one decision: the script's global function hookAction (or
// HookAction, or hookaction) is called with the battle context's live view
// and may pick a skill or a pet through useSkill(skillId) and
// switchPet(catchTime), which reach the context's callbacks synchronously.
// Every call runs the script in a fresh global (nothing survives from one
// call to the next) under the call's resource limits; the compiled form of
// the text is kept per thread and instantiated into each call's global.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/utils/error.h"
#include "modules/config/model/base_pet.h"
#include "modules/config/model/boss_hook.h"

namespace velmora::js {
struct Limits;  // platform/js/limits.h
}  // namespace velmora::js

namespace velmora::model {

// The names the hook function is looked up under, in this order.
inline constexpr std::array<const char*, 3> kHookNames = {"hookAction", "HookAction", "hookaction"};

// The source name scripts are compiled under; error messages cite it.
inline constexpr const char* kBossHookSourceName = "boss_hook_action.js";

struct BossConfig : zovi::IModel {
  std::string Script;  // script: the hook script, JavaScript
  // Further columns of the boss table are declared below.
  // The base record comes twice, directly and inside PetBaseConfig; the
  // direct one gives the columns and JSON keys they share.
  zovi::Model Model;
  model::PetBaseConfig PetBaseConfig;
  int32_t MapID = 0;
  int32_t Ordernum = 0;  // sort order
  int32_t ParentID = 0;  // column and JSON key parentId
  std::string Remark;
  int64_t IsCapture = 0;
  std::optional<std::vector<uint32_t>> Rule;  // victory rules

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "config_boss"; }

  // Under the default limits, or under `limits`.
  Result<bool> RunHookActionScript(const HookArgument& hookAction) const;
  Result<bool> RunHookActionScript(const HookArgument& hookAction, const js::Limits& limits) const;
};

// Runs the hook script of `boss` (which may be null) and gives the hook's
// decision:
//   - no boss, or a script that is only white space: true, nothing runs;
//   - the hook's return value read as a boolean (ToBoolean); undefined or
//     null give defaultHookActionResult(hookAction).
// Errors, with the decision then false:
//   "compile boss script: <cause>", "run boss script: <cause>",
//   "boss script function not found: hookAction",
//   "execute boss hookAction: <cause>"; the cause names boss_hook_action.js
// with line and column, or the limit that ended the script.
// Callbacks already made and fields already assigned stay as they are.
// The default limits apply when none are given.
Result<bool> RunHookActionScript(const BossConfig* boss, const HookArgument& hookAction);
Result<bool> RunHookActionScript(const BossConfig* boss, const HookArgument& hookAction,
                                 const js::Limits& limits);

// Whether `text` holds only Unicode white space (the White_Space property:
// NEL counts, the byte order mark does not); text that is not valid UTF-8 is
// not blank.
bool IsBlankScript(std::string_view text);

}  // namespace velmora::model
