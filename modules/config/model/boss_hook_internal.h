// Binding a hook argument into a script call, for the hook runner and the
// tools that run a boss script's code as the runner does.  Separate from
// boss_hook.h so that users of the model need not compile against the
// engine's headers.
#pragma once

#include <jsapi.h>

#include "modules/config/model/boss_hook.h"

namespace velmora::model {

// Installs useSkill and switchPet as globals of `global` bound to the
// argument's context when it is a present context; does nothing otherwise.
// Returns false with an exception pending on failure.
bool bindBossScriptFunctions(JSContext* cx, JS::HandleObject global,
                             const HookArgument& hookAction);

// The argument in script form: a context's live view, null for an absent
// context or no value, the plain value otherwise.
bool HookArgumentToValue(JSContext* cx, const HookArgument& hookAction, JS::MutableHandleValue out);

}  // namespace velmora::model
