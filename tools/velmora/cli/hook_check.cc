// velmora hook check: checks boss scripts without running them (see
// hook_lint.h) and goes on past a file that cannot be read.
#include <unistd.h>

#include <iostream>
#include <string>

#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/output.h"
#include "tools/velmora/studio/hook_input.h"
#include "tools/velmora/studio/hook_lint.h"

namespace velmora::cli {
namespace {

// Checks every script in the order given and gathers the results in two flags, so one bad file
// does not hide the others. The JSON holds an entry for each path, readable or not.
int CheckHooks(const ParsedArgs& args) {
  Json scripts = Json::array();
  bool failed = false, unreadable = false;
  // Frames span several lines, so they are shown only when standard error is a terminal; elsewhere
  // it gets just the error lines.
  bool terminal = isatty(STDERR_FILENO);
  for (const std::string& path : args.positional) {
    Result<std::string> text = ReadCappedInput(path, kMaxScriptBytes, "a script");
    std::string name = path == "-" ? "standard input" : path;
    // Both outcomes give a HookLint, so an unreadable file is reported through the same steps as a
    // script with errors.
    HookLint lint = text.err ? UnreadableScript(name, text.err) : LintHookScript(name, text.value);
    unreadable |= static_cast<bool>(text.err);
    failed |= lint.failed;
    for (const std::string& line : lint.lines) ErrorLine(line);
    if (terminal && !lint.frame.empty()) std::cerr << lint.frame << std::flush;
    scripts.push_back(std::move(lint.entry));
  }
  PrintResult({{"scripts", std::move(scripts)}}, ChosenOutput(args, OutputForm::kJson));
  // Tested first, so an unreadable file outranks a faulty script: with one of each the status is
  // kExitUsage.
  if (unreadable) return kExitUsage;
  return failed ? kExitCheckFailed : kExitOk;
}

}  // namespace

// At least one path is required, so the list of scripts is never empty.
const Command& HookCheckCommand() {
  static const Command command{
      .group = "hook",
      .name = "check",
      .synopsis = "SCRIPT.js...",
      .summary =
          "Checks each boss hook script without running it: syntax errors with file, line,\n"
          "column and a code frame; an error when no hook is bound (by a function\n"
          "declaration, a var/let/const binding or a global assignment) and for each read\n"
          "of a name the hook's global scope lacks outside a typeof (console, require,\n"
          "window, a misspelt built-in), since the game would fail on it.  A file that\n"
          "cannot be read is reported and the next one checked.  Exit status 1 when a\n"
          "script has an error or is too long for the script column, 2 when a file cannot\n"
          "be read.",
      .options = {OutputOption()},
      .min_positional = 1,
      .max_positional = SIZE_MAX,
      .run = CheckHooks,
      .examples = {"velmora hook check scripts/*.js"},
  };
  return command;
}

}  // namespace velmora::cli
