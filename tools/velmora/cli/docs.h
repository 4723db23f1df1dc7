// The tool's documentation, made from the command table so that it cannot
// drift from what the commands accept: the main --help, the man page and
// the bash completion.  A command added to the table appears in all three.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/velmora/cli/args.h"

namespace velmora::cli {

// "velmora --help": usage, every command with the first sentence of its
// summary, the tool's own options and the exit statuses.
std::string MainHelp(const std::vector<const Command*>& commands);

// The man page velmora(1) in roff: NAME, SYNOPSIS, DESCRIPTION, COMMANDS
// (each with its whole summary, options and examples), OPTIONS, EXIT
// STATUS, ENVIRONMENT (the facility's variables, NO_COLOR and the variable
// of every configuration key the system reads), FILES and EXAMPLES.
std::string ManPage(const std::vector<const Command*>& commands, std::string_view version);

// A bash completion script: the command groups, each group's commands, each
// command's options, the values an option lists, paths where an option
// takes a file or directory, and for --group the database groups of the
// configuration the command line names (read from the JSON of
// "velmora config show", which a pipe gets).
std::string BashCompletion(const std::vector<const Command*>& commands);

}  // namespace velmora::cli
