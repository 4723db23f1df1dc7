// velmora hook context: the battle context as scripts see it.
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/studio/hook_context.h"

namespace velmora::cli {
namespace {

// Reads no file and opens no database, so it works without a configuration. The flag picks one of
// two documents, and the status is success either way.
int ShowContext(const ParsedArgs& args) {
  PrintJson(args.Has("example") ? ExampleHookContext() : HookContextReference());
  return kExitOk;
}

}  // namespace

// Takes no positional arguments. The second example shows the intended round trip: the printed
// context is saved to a file, edited if need be, and given back to hook run.
const Command& HookContextCommand() {
  static const Command command{
      .group = "hook",
      .name = "context",
      .synopsis = "",
      .summary =
          "Prints the battle context as hook scripts see it: every field under its script\n"
          "name with its type and meaning, as JSON.  With --example, prints instead a\n"
          "complete example context that hook run --context accepts.",
      .options = {{"example", "", "print an example context instead"}},
      .min_positional = 0,
      .max_positional = 0,
      .run = ShowContext,
      .examples = {"velmora hook context  # every field with its type and meaning",
                   "velmora hook context --example > ctx.json && velmora hook run boss.js "
                   "--context ctx.json"},
  };
  return command;
}

}  // namespace velmora::cli
