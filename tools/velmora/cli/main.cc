// velmora: the command-line tool for boss-script designers and server
// operators.  It runs the system's own code paths (hook runner,
// configuration loading, word filter) on the user's input and prints JSON.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/docs.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/studio/nearest.h"
#include "tools/velmora/workbench/trial_workers.h"

namespace velmora::cli {
namespace {

#ifndef VELMORA_VERSION
// Stands in when the build defines no version; --version and the man page both print it.
#define VELMORA_VERSION "unknown"
#endif

// Gives an ending for an error message, or an empty string when LikelyMeant finds no name, so
// callers can append it without a test.
std::string Suggestion(const std::string& written, const std::vector<std::string>& names) {
  std::string meant = LikelyMeant(written, names);
  return meant.empty() ? std::string() : "; did you mean \"" + meant + "\"?";
}

// A group's name appears once for each of its commands, so the list holds duplicates; it serves
// only as candidates for Suggestion.
std::vector<std::string> GroupNames() {
  std::vector<std::string> names;
  for (const Command* command : AllCommands()) names.push_back(command->group);
  return names;
}

std::vector<const Command*> GroupCommands(const std::string& group) {
  std::vector<const Command*> found;
  for (const Command* command : AllCommands()) {
    if (command->group == group) found.push_back(command);
  }
  return found;
}

std::string SubcommandNames(const std::vector<const Command*>& commands) {
  std::string names;
  for (const Command* command : commands) names += (names.empty() ? "" : ", ") + command->name;
  return names;
}

// Arguments after "--" are operands, so in `hook run -- --help` the last word is not a request for
// help.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// Runs `command` on the arguments after its name (from args[first]).
int RunCommand(const Command& command, const std::vector<std::string>& args, size_t first) {
  std::vector<std::string> rest(args.begin() + first, args.end());
  // Help is looked for before parsing, so it is shown even when the other arguments are wrong or
  // incomplete.
  if (AsksForHelp(rest)) {
    std::cout << CommandHelp(command);
    return kExitOk;
  }
  Result<ParsedArgs> parsed = Parse(command, rest);
  std::string where = CommandPath(command);
  if (parsed.err)
    return Fail(kExitUsage,
                where + ": " + parsed.err.message() + "; see velmora " + where + " --help");
  return command.run(parsed.value);
}

// Picks what to run from args[0], the first word after the program's name. The words handled here
// come first, then options are refused, and only then is the word looked up as a group; a group
// called "help" could therefore not be reached.
int Main(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(kExitUsage, "expected a command; see velmora --help");
  // Started by hook serve, not by a person: left out of the help.
  if (args[0] == kTrialWorkerFlag) return RunTrialWorker({args.begin() + 1, args.end()});
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << MainHelp(AllCommands());
    return kExitOk;
  }
  // Accepted only as the sole argument. With more words after it, the flag falls through to the
  // unknown option error below.
  if (args.size() == 1 && args[0] == "--man-page") {
    std::cout << ManPage(AllCommands(), VELMORA_VERSION);
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "--bash-completion") {
    std::cout << BashCompletion(AllCommands());
    return kExitOk;
  }
  if (args[0] == "--version" || args[0] == "-V") {
    std::cout << "velmora " << VELMORA_VERSION << "\n";
    return kExitOk;
  }
  // rfind with position 0 can match only at the start, so this tests for a leading dash without
  // searching the whole word.
  if (args[0].rfind("-", 0) == 0)
    return Fail(kExitUsage, "unknown option " + args[0] + "; see velmora --help");
  std::vector<const Command*> group = GroupCommands(args[0]);
  if (group.empty()) {
    return Fail(kExitUsage, "unknown command \"" + args[0] + "\"" +
                                Suggestion(args[0], GroupNames()) + "; see velmora --help");
  }
  // A group of one command without a name takes its options directly.
  if (group.size() == 1 && group[0]->name.empty()) return RunCommand(*group[0], args, 1);
  // A bare group name is a usage error that lists its subcommands, while the same name with --help
  // prints the help of each and succeeds. Past this block args[1] exists.
  if (args.size() == 1 || args[1] == "--help" || args[1] == "-h") {
    std::string names = SubcommandNames(group);
    if (args.size() == 1) return Fail(kExitUsage, args[0] + ": expected a subcommand: " + names);
    for (const Command* command : group) std::cout << CommandHelp(*command) << "\n";
    return kExitOk;
  }
  const Command* command = nullptr;
  for (const Command* candidate : group) {
    if (candidate->name == args[1]) command = candidate;
  }
  if (!command) {
    std::vector<std::string> names;
    for (const Command* candidate : group) names.push_back(candidate->name);
    return Fail(kExitUsage, args[0] + ": unknown subcommand \"" + args[1] + "\"" +
                                Suggestion(args[1], names) + "; expected " +
                                SubcommandNames(group));
  }
  // Skips the group and the subcommand. A group of one nameless command passes 1 above, having
  // only the group's name to skip.
  return RunCommand(*command, args, 2);
}

// The command's status, unless its output was lost: a caller must never
// take a failed write for a clean result.
int WithOutputChecked(int status) {
  // Runs after the command has returned, so that text still waiting in the buffers is counted too.
  // A lost write replaces the command's own status, even one that already reported failure.
  if (Error err = FlushOutput()) return Fail(kExitUsage, err);
  return status;
}

}  // namespace

// A new command has to be added here to be found by name or shown in the help. The order matters
// to users: SubcommandNames and a group's --help follow it. The list holds pointers, so each
// accessor must return an object that lives as long as the program.
const std::vector<const Command*>& AllCommands() {
  static const std::vector<const Command*> commands = {
      &HookRunCommand(),        &HookCheckCommand(),       &HookContextCommand(),
      &HookServeCommand(),      &ConfigShowCommand(),      &ConfigGetCommand(),
      &WordsCheckCommand(),     &SchemaPlanCommand(),      &SchemaMigrateCommand(),
      &DataCheckCommand(),      &DataExportCommand(),      &DataImportCommand(),
      &ReleasePublishCommand(), &ReleaseListCommand(),     &ReleaseShowCommand(),
      &ReleaseDiffCommand(),    &ReleaseRollbackCommand(), &ReleasePromoteCommand(),
      &ReleaseStatusCommand(),  &ReleaseFollowCommand(),   &ServeCommand(),
      &UserAddCommand(),        &UserListCommand(),        &UserRemoveCommand(),
      &UserRoleCommand(),
  };
  return commands;
}

}  // namespace velmora::cli

// Exceptions that leave a command end here as one error line and kExitCheckFailed, instead of
// terminating the process without a message in this tool's form.
int main(int argc, char** argv) {
  try {
    return velmora::cli::WithOutputChecked(
        velmora::cli::Main(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const velmora::Panic& panic) {
    return velmora::cli::Fail(velmora::cli::kExitCheckFailed, panic.error());
  } catch (const std::exception& e) {
    return velmora::cli::Fail(velmora::cli::kExitCheckFailed,
                              std::string("internal error: ") + e.what());
  }
}
