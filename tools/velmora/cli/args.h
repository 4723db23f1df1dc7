// Command-line parsing shared by every subcommand of the velmora tool.
//
// Each subcommand declares itself once as a Command: where it sits
// ("hook run"), its positional synopsis, a one-line summary and its options.
// Parsing, usage errors and the --help texts all follow from that
// declaration.
//
// Options are written "--name VALUE" or "--name=VALUE", and those with a
// short name also "-x VALUE" or "-xVALUE"; flags take no value.  Any other
// argument that starts with "-" is an unknown option.  "--" ends the
// options; "-" alone is a positional argument (standard input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"

namespace velmora::cli {

struct Command;

// Exit statuses of the tool.
enum ExitStatus : int {
  kExitOk = 0,
  kExitCheckFailed = 1,  // the checked thing is wrong (script error, config error, a match)
  kExitUsage = 2,        // usage, input or output error; also: nothing could be checked
};

// What an option's value is, for completion: a value_name of lower-case
// words joined by "|" ("csv|json") lists the accepted values instead.
enum class ValueKind {
  kText,       // anything; nothing to offer
  kFile,       // a path
  kDirectory,  // a directory
  kGroup,      // a database group of the configuration
};

struct OptionSpec {
  std::string name;        // without the leading "--"
  std::string value_name;  // empty for a flag
  std::string help;
  bool repeatable = false;
  char short_name = 0;  // 'c' for "-c"; 0 for none
  ValueKind kind = ValueKind::kText;
};

// The values `option` accepts when its value_name lists them ("csv|json"
// gives csv and json; "FILE|-" lists none), else none.
std::vector<std::string> ValueChoices(const OptionSpec& option);

class ParsedArgs {
 public:
  std::vector<std::string> positional;

  bool Has(std::string_view option) const { return values_.count(std::string(option)) > 0; }
  // The value of a single-valued option, if given.
  std::optional<std::string> Value(std::string_view option) const;
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> Values(std::string_view option) const;

 private:
  friend Result<ParsedArgs> Parse(const Command& command, const std::vector<std::string>& args);
  std::map<std::string, std::vector<std::string>> values_;
};

struct Command {
  std::string group;     // "hook"
  std::string name;      // "run"
  std::string synopsis;  // positional part of the usage line: "SCRIPT.js"
  std::string summary;
  std::vector<OptionSpec> options;
  size_t min_positional = 0;
  size_t max_positional = 0;  // SIZE_MAX: any number
  int (*run)(const ParsedArgs& args) = nullptr;
  // Whole command lines shown under "examples:" in the help, each followed
  // by what it does after "  # ".
  std::vector<std::string> examples = {};
};

// "hook run", or the group alone for a command without a name ("serve").
std::string CommandPath(const Command& command);

// Parses the arguments that follow "velmora GROUP NAME".  The error text
// says what is wrong; the caller reports it as a usage error.
Result<ParsedArgs> Parse(const Command& command, const std::vector<std::string>& args);

// "velmora GROUP NAME [options] SYNOPSIS" followed by the options and the
// examples.
std::string CommandHelp(const Command& command);

// The first sentence of a summary, on one line: the command's entry in a
// listing.
std::string Brief(std::string_view summary);

// One entry of a help listing: `left` padded to a column of 30 characters
// (or followed by two blanks when longer), then `text`, wrapped at 100
// columns onto lines indented to that column, and a line feed.
std::string HelpLine(std::string left, std::string_view text);

// Options shared by the commands that read the configuration the way
// start-up does (--config-file, --config-dir).
std::vector<OptionSpec> ConfigOptions();

// A command's own options followed by a shared set of them.
std::vector<OptionSpec> Followed(std::vector<OptionSpec> own, std::vector<OptionSpec> shared);

}  // namespace velmora::cli
