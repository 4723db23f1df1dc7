// The custom rules' checks of the data commands: the boss script column
// gets the checks of `velmora hook check`.
#pragma once

#include "platform/schema/rules.h"

namespace velmora::cli {

// A script passes when it is blank (the boss has no hook), or when it
// compiles, fits its column and binds a hook.
const schema::CustomChecks& DataChecks();

}  // namespace velmora::cli
