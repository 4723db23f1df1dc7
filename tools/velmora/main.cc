// velmora: the command-line tool for boss-script designers and server
// operators.  It runs the system's own code paths (hook runner,
// configuration loading, word filter) on the user's input and prints JSON.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/velmora/commands.h"
#include "tools/velmora/io.h"

namespace velmora::cli {
namespace {

std::string MainHelp() {
  std::string text =
      "usage: velmora COMMAND SUBCOMMAND [options] [arguments]\n"
      "       velmora COMMAND SUBCOMMAND --help\n\ncommands:\n";
  for (const Command* command : AllCommands()) {
    // Only the first line of the summary is shown. Without a line feed find gives npos, and substr
    // then takes the whole text.
    text += HelpLine("  " + command->group + " " + command->name + " " + command->synopsis,
                     std::string_view(command->summary).substr(0, command->summary.find('\n')));
  }
  text += "\nexit status: 0 success, 1 the checked thing is wrong, 2 usage or input error\n";
  return text;
}

// Keeps the order of AllCommands. An empty result means that no command has this group name, which
// is how Main recognises an unknown command.
std::vector<const Command*> GroupCommands(const std::string& group) {
  std::vector<const Command*> found;
  for (const Command* command : AllCommands()) {
    if (command->group == group) found.push_back(command);
  }
  return found;
}

// For the schema group this gives "plan, migrate".
std::string SubcommandNames(const std::vector<const Command*>& commands) {
  std::string names;
  for (const Command* command : commands) names += (names.empty() ? "" : ", ") + command->name;
  return names;
}

bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // After "--" everything is a plain argument, even the text --help.
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// Goes from the general help to the group, the subcommand, its help and last the option parser,
// and returns the exit status. Each step relies on the ones before it having returned on bad
// input.
int Main(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(kExitUsage, "expected a command; see velmora --help");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << MainHelp();
    return kExitOk;
  }
  std::vector<const Command*> group = GroupCommands(args[0]);
  if (group.empty())
    return Fail(kExitUsage, "unknown command \"" + args[0] + "\"; see velmora --help");
  // The size is tested first, so args[1] is not read when it is missing. A bare group name is a
  // usage error, while a group with --help prints the help of all its commands.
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
    return Fail(kExitUsage, args[0] + ": unknown subcommand \"" + args[1] + "\"; expected " +
                                SubcommandNames(group));
  }
  // At least two arguments are present here, so the range is valid; it is empty when there are
  // exactly two.
  std::vector<std::string> rest(args.begin() + 2, args.end());
  // Asked before parsing, so that help is given even when the other options are wrong or a
  // required argument is missing.
  if (AsksForHelp(rest)) {
    std::cout << CommandHelp(*command);
    return kExitOk;
  }
  Result<ParsedArgs> parsed = Parse(*command, rest);
  std::string where = command->group + " " + command->name;
  if (parsed.err)
    return Fail(kExitUsage,
                where + ": " + parsed.err.message() + "; see velmora " + where + " --help");
  return command->run(parsed.value);
}

}  // namespace

// Help and dispatch both read this list, so a command exists for the user once it is entered here,
// and its place sets its place in the help.
const std::vector<const Command*>& AllCommands() {
  static const std::vector<const Command*> commands = {
      &HookRunCommand(),   &HookCheckCommand(),  &HookContextCommand(), &ConfigShowCommand(),
      &ConfigGetCommand(), &WordsCheckCommand(), &SchemaPlanCommand(),  &SchemaMigrateCommand(),
  };
  return commands;
}

}  // namespace velmora::cli

int main(int argc, char** argv) {
  // Last stop for exceptions; both handlers end with status 1. A Panic prints its own error as it
  // is, while other standard exceptions are marked as internal errors.
  try {
    return velmora::cli::Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const velmora::Panic& panic) {
    return velmora::cli::Fail(velmora::cli::kExitCheckFailed, panic.error());
  } catch (const std::exception& e) {
    return velmora::cli::Fail(velmora::cli::kExitCheckFailed,
                              std::string("internal error: ") + e.what());
  }
}
