// velmora hook run: runs a boss script through the game's own hook runner
// with a battle context of the user's choosing and shows what it did.
// The run itself is RunHookTrial (hook_trial.h); this file reads the files
// and prints.
#include <unistd.h>

#include <iostream>
#include <string>

#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/output.h"
#include "tools/velmora/studio/hook_input.h"
#include "tools/velmora/studio/hook_trial.h"

namespace velmora::cli {
namespace {

// Fills one HookTrialRequest from the options and files, hands it to RunHookTrial and turns the
// trial's status into the exit status. The option checks stand before the reads, so a wrong
// command line is refused without waiting for standard input or opening a file.
int RunHook(const ParsedArgs& args) {
  HookTrialRequest request;
  if (auto text = args.Value("repeat")) {
    auto n = ParseInteger(*text, 1, kMaxRepeat);
    if (!n)
      return Fail(kExitUsage, "hook run: --repeat: expected a whole number from 1 to " +
                                  std::to_string(kMaxRepeat) + ", got \"" + *text + "\"");
    request.repeat = *n;
  }
  for (const std::string& name : args.Values("unset")) {
    if (!UnsetCallback(name, request))
      return Fail(kExitUsage,
                  "hook run: --unset: expected use-skill or switch-pet, got \"" + name + "\"");
  }
  request.console = args.Has("console");
  // The value is kept as the text the user wrote; nothing in this function parses it. Without
  // --arg the field is empty, which the next test relies on.
  request.arg = args.Value("arg");
  if (request.arg && args.Has("context")) {
    return Fail(kExitUsage, "hook run: --context and --arg cannot be used together");
  }

  // With --no-boss the script fields stay untouched, and a SCRIPT.js given all the same is
  // ignored. The command allows zero positionals for this case, so a missing script has to be
  // caught here.
  if (!args.Has("no-boss")) {
    if (args.positional.empty())
      return Fail(kExitUsage, "hook run: expected SCRIPT.js (or --no-boss)");
    const std::string& path = args.positional.front();
    // Standard input can be read to its end only once: in `hook run - --context -` the script
    // would take all of it and leave nothing for the context.
    if (path == "-" && args.Value("context") == "-") {
      return Fail(kExitUsage,
                  "hook run: the script and the context cannot both come from standard input");
    }
    Result<std::string> text = ReadCappedInput(path, kMaxScriptBytes, "a script");
    if (text.err) return Fail(kExitUsage, Error::Wrap("hook run", text.err));
    request.script = std::move(text.value);
    request.script_path = path == "-" ? "standard input" : path;
  }
  if (auto path = args.Value("context")) {
    Result<std::string> text = ReadCappedInput(*path, kMaxContextBytes, "a context");
    if (text.err) return Fail(kExitUsage, Error::Wrap("hook run: --context", text.err));
    request.context_json = std::move(text.value);
    request.context_source = *path == "-" ? "standard input" : *path;
  }

  HookTrial trial = RunHookTrial(request);
  // A refused request returns before anything reaches standard output, so a caller that parses the
  // JSON sees none.
  if (trial.status == TrialStatus::kBadRequest)
    return Fail(kExitUsage, "hook run: " + trial.message);
  // From here on the result is printed whether the run ended well or not; warnings and the closing
  // message go to standard error and leave the JSON on standard output intact.
  for (const std::string& warning : trial.warnings) ErrorLine("hook run: warning: " + warning);
  PrintResult(trial.output, ChosenOutput(args, OutputForm::kJson));
  if (!trial.message.empty()) ErrorLine("hook run: " + trial.message);
  // The frame is extra help for a person, so it is left out when standard error goes to a file or
  // a pipe.
  if (!trial.frame.empty() && isatty(STDERR_FILENO)) std::cerr << trial.frame << std::flush;
  return trial.status == TrialStatus::kOk ? kExitOk : kExitCheckFailed;
}

}  // namespace

// The command is built on the first call and lives until the program ends, so the pointer
// AllCommands() keeps to it stays valid.
const Command& HookRunCommand() {
  static const Command command{
      .group = "hook",
      .name = "run",
      .synopsis = "SCRIPT.js",
      .summary =
          "Runs a boss hook script as the game does and prints as JSON the decision, the\n"
          "error (with its place in SCRIPT.js, a code frame and the script's stack), the\n"
          "time taken, the callback calls and the context after the last call.  The\n"
          "context's fields are listed by velmora hook context.  Exit status 1 when the\n"
          "last call ends with an error.",
      .options =
          {
              {"context", "FILE|-",
               "battle context as JSON under the script names (default: all zero; see velmora "
               "hook context --example)",
               false, 0, ValueKind::kFile},
              {"arg", "VALUE", "pass none, null, true, false or an integer instead of a context"},
              {"unset", "use-skill|switch-pet", "leave that callback unset", true},
              {"repeat", "N", "call the hook N times with the same context and callbacks"},
              {"console", "", "define console.log for trying out (the game has none)"},
              {"no-boss", "", "run on an absent boss record (the script is not read)"},
              OutputOption(),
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
