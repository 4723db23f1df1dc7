/*
 * Turns the command table into three texts: the main help, the man page and a bash completion
 * script. The three public functions take the same list of commands and walk it in order, so the
 * order of the table is the order of the output. Helpers between them render one command or option
 * for one format, and what belongs to the tool as a whole comes from the constant tables. Text
 * bound for the man page has to be escaped with Roff, and word lists bound for the script are
 * quoted with ShellWords. The functions only return strings; printing is left to the caller.
 */
#include "tools/velmora/cli/docs.h"

#include "platform/config/facility.h"
#include "tools/velmora/cli/config_keys.h"

namespace velmora::cli {
namespace {

// Wrapped for --help; the man page joins the lines.
constexpr std::string_view kPurpose =
    "Tries boss hook scripts, shows the configuration, checks text against the word\n"
    "lists and plans or applies the schema, all through the server's own code.";

struct ExitStatusEntry {
  ExitStatus status;
  std::string_view meaning;
};

// The help and the man page both print the number from the enum value itself, so only the meaning
// has to be kept in step by hand.
constexpr ExitStatusEntry kExitStatuses[] = {
    {kExitOk, "success"},
    {kExitCheckFailed,
     "the checked thing is wrong (script error, configuration error, a match); each command's "
     "description says when"},
    {kExitUsage, "usage, input or output error, or nothing could be checked"},
};

// The tool's own options, beside those of each command.
struct ToolOption {
  std::string_view left;
  std::string_view help;
};
// BashCompletion splits the left column at each comma followed by a space and offers every piece
// as a word. Keep that separator, and put no value name here, or it would be offered as part of
// the option.
constexpr ToolOption kToolOptions[] = {
    {"-h, --help", "show this help"},
    {"-V, --version", "show the version"},
    {"--man-page", "print the man page velmora(1) in roff"},
    {"--bash-completion", "print the bash completion script"},
};

struct FileEntry {
  std::string_view path;
  std::string_view meaning;
};
constexpr FileEntry kFiles[] = {
    {"config, config.toml, config.yaml, config.yml, config.json, config.ini, config.xml, "
     "config.properties",
     "the configuration: searched in the working directory, then in the directory of the "
     "binary, each directory itself, then config/ and manifest/config/ beneath it; the bare "
     "name first, then each extension in this order through every place"},
    {"data/words/",
     "the sensitive-word lists: in the working directory, else beside the binary, else "
     "../share/velmora/words from the binary's directory (the installed lists)"},
};

// Gives each group once, in the order of first appearance, which a sorted set would lose. Commands
// of one group need not stand together in the table.
std::vector<std::string> Groups(const std::vector<const Command*>& commands) {
  std::vector<std::string> groups;
  for (const Command* command : commands) {
    bool seen = false;
    for (const std::string& g : groups) seen |= g == command->group;
    if (!seen) groups.push_back(command->group);
  }
  return groups;
}

// Joins with single spaces, and bash splits the list at them again, so a word must not contain a
// space itself.
std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string Usage(const Command& command) {
  return "velmora " + CommandPath(command) + " [options]" +
         (command.synopsis.empty() ? "" : " " + command.synopsis);
}

// For the output option of data export this gives "-o, --output DIR"; a flag without a short name
// gives just "--dry-run". A zero short_name means there is none.
std::string OptionLeft(const OptionSpec& option) {
  std::string left = option.short_name ? std::string("-") + option.short_name + ", " : "";
  left += "--" + option.name;
  if (!option.value_name.empty()) left += " " + option.value_name;
  return left;
}

std::string OptionHelp(const OptionSpec& option) {
  return option.help + (option.repeatable ? " (repeatable)" : "");
}

// ---- man page ----

// Text as roff reads it: backslashes and minus signs escaped, line breaks
// joined (the summaries are wrapped for --help), and "\&" before a line
// that would start with a request's dot or quote.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // An unescaped minus may be set as a hyphen, which would spoil options copied from the page:
      // --dry-run becomes \-\-dry\-run.
      out += "\\-";
    } else {
      out += c == '\n' ? ' ' : c;
    }
  }
  // Looking at the first character alone is enough, because the loop has turned every line break
  // into a space and the result is a single line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// The .TP request takes the next line as the tag and what follows as the indented text, so the tag
// has to stay on one line; Roff sees to that.
std::string Tagged(std::string_view tag, std::string_view text) {
  return ".TP\n.B " + Roff(tag) + "\n" + Roff(text) + "\n";
}

// Writes one subsection: usage as its heading, the whole summary, the options, then the examples.
// The help option is added by hand, since it is not taken from the command's own list.
std::string ManCommand(const Command& command) {
  std::string out = ".SS \"" + Roff(Usage(command)) + "\"\n" + Roff(command.summary) + "\n";
  for (const OptionSpec& option : command.options)
    out += Tagged(OptionLeft(option), OptionHelp(option));
  out += Tagged("-h, --help", "show this help");
  if (command.examples.empty()) return out;
  // Between .nf and .fi lines are not filled, so each example keeps its own line; .RS and .RE
  // indent the block. Both pairs must be closed, or the next command would inherit the layout.
  out += ".PP\nExamples:\n.RS\n.nf\n";
  for (const std::string& example : command.examples) out += Roff(example) + "\n";
  return out + ".fi\n.RE\n";
}

std::string ManEnvironment() {
  std::string out = Tagged(config::kConfigFileEnv,
                           "the configuration file name or path, as --config-file (which wins)");
  out += Tagged(config::kConfigDirEnv,
                "the only directory searched for the configuration, as --config-dir (which wins)");
  out += Tagged("NO_COLOR", "set and not empty: no colour, even on a terminal (so does TERM=dumb)");
  // Adding a configuration key needs no change here, as the list is read from the declarations. An
  // empty default is written as the word "empty", so the brackets never end in a bare colon.
  for (const EnvironmentKey& k : EnvironmentKeys()) {
    // A default found where the program runs would name the build's own
    // directories: FILES says where it is looked for instead.
    std::string shown = k.declaration->computed_default ? "see FILES" : k.default_value.ToText();
    out += Tagged(config::Facility::EnvName(k.key),
                  std::string(k.declaration->doc) + "; the key " + k.key +
                      ", before the file (default: " + (shown.empty() ? "empty" : shown) + ")");
  }
  return out;
}

// ---- bash completion ----

std::string ShellWords(const std::vector<std::string>& words) { return "'" + Joined(words) + "'"; }

// `--name | -x` as a case pattern.
std::string OptionPattern(const OptionSpec& option) {
  std::string pattern = "--" + option.name;
  if (option.short_name) pattern += std::string(" | -") + option.short_name;
  return pattern;
}

// What to offer after `option`, as the body of a case branch; empty for a
// flag.
std::string ValueCompletion(const OptionSpec& option) {
  // An empty result tells CompletionBranch to write no branch for the option. Listed choices are
  // tried before the kind, so an option that has them never falls back to file names.
  if (option.value_name.empty()) return "";
  std::vector<std::string> choices = ValueChoices(option);
  if (!choices.empty()) return "COMPREPLY=($(compgen -W " + ShellWords(choices) + " -- \"$cur\"))";
  switch (option.kind) {
    case ValueKind::kFile:
      return "_filedir";
    case ValueKind::kDirectory:
      return "_filedir -d";
    case ValueKind::kGroup:
      return "COMPREPLY=($(compgen -W \"$(_velmora_groups)\" -- \"$cur\"))";
    case ValueKind::kText:
      break;
  }
  // The colon is the shell's command that does nothing. It must not be an empty string: the option
  // would lose its branch, and the script would go on to offer file names where a free value
  // belongs.
  return ":";  // a value of the user's own: nothing to offer
}

// "--name" and "-x" of every option of `command`, then the help's.
std::vector<std::string> OptionWords(const Command& command) {
  // The list ends in "-h" whatever the command; GroupBranches looks at that last word to tell such
  // a list from one of subcommand names.
  std::vector<std::string> names;
  for (const OptionSpec& option : command.options) {
    names.push_back("--" + option.name);
    if (option.short_name) names.push_back(std::string("-") + option.short_name);
  }
  names.push_back("--help");
  names.push_back("-h");
  return names;
}

// Writes one branch of the script's case on the first two words. A named command matches exactly,
// as 'data export'; one without a name matches its group and anything after it. The branch sets
// the option list, then returns early if the word before the cursor is an option that takes a
// value.
std::string CompletionBranch(const Command& command) {
  std::vector<std::string> names = OptionWords(command);
  std::string values;
  for (const OptionSpec& option : command.options) {
    std::string body = ValueCompletion(option);
    if (!body.empty())
      values += "                " + OptionPattern(option) + ") " + body + "; return ;;\n";
  }
  // A command without a subcommand sees its first option as the second word.
  std::string out = command.name.empty()
                        ? "        '" + command.group + " '*)\n"
                        : "        '" + command.group + " " + command.name + "')\n";
  out += "            options=" + ShellWords(names) + "\n";
  if (!values.empty()) out += "            case $prev in\n" + values + "            esac\n";
  return out + "            ;;\n";
}

// Builds what is offered as the second word. For the group data, with its commands export and
// import, the list is 'export import --help'.
std::string GroupBranches(const std::vector<const Command*>& commands) {
  std::string out;
  for (const std::string& group : Groups(commands)) {
    std::vector<std::string> names;
    for (const Command* command : commands) {
      if (command->group != group) continue;
      if (command->name.empty()) {  // no subcommand: its options come next
        // The command's own options replace any names gathered so far, since no subcommand follows
        // it.
        names = OptionWords(*command);
        break;
      }
      names.push_back(command->name);
    }
    // A list made by OptionWords ends in "-h" and already holds --help; a list of subcommands
    // still needs it.
    if (names.empty() || names.back() != "-h") names.push_back("--help");
    out += "            " + group + ") COMPREPLY=($(compgen -W " + ShellWords(names) +
           " -- \"$cur\")) ;;\n";
  }
  return out;
}

// The configuration options as case patterns, for the group lookup to pass
// on what the command line names.
std::string ConfigOptionPatterns() {
  std::string patterns;
  // The joined patterns form a single case branch in _velmora_groups, so the list must not be
  // empty: a branch without a pattern is a syntax error in bash.
  for (const OptionSpec& option : ConfigOptions())
    patterns += (patterns.empty() ? "" : " | ") + OptionPattern(option);
  return patterns;
}

}  // namespace

std::string MainHelp(const std::vector<const Command*>& commands) {
  std::string text =
      "Usage: velmora COMMAND SUBCOMMAND [options] [arguments]\n"
      "   or: velmora COMMAND SUBCOMMAND --help\n"
      "   or: velmora --version\n\n";
  text += std::string(kPurpose) + "\n\ncommands:\n";
  for (const Command* command : commands) {
    text +=
        HelpLine("  " + CommandPath(*command) + " " + command->synopsis, Brief(command->summary));
  }
  text += "\noptions:\n";
  for (const ToolOption& option : kToolOptions)
    text += HelpLine("  " + std::string(option.left), option.help);
  text += "\nexit status:\n";
  for (const ExitStatusEntry& e : kExitStatuses)
    text += HelpLine("  " + std::to_string(e.status), e.meaning);
  return text;
}

// The literals here are already roff and carry their own escapes, while text from the tables goes
// through Roff or Tagged. Passing a literal through Roff as well would print its requests as text.
std::string ManPage(const std::vector<const Command*>& commands, std::string_view version) {
  std::string out = ".TH VELMORA 1 \"\" \"velmora " + Roff(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nvelmora \\- boss\\-script, configuration, word\\-list and schema checks\n";
  out += ".SH SYNOPSIS\n";
  for (const Command* command : commands) out += ".B " + Roff(Usage(*command)) + "\n.br\n";
  out += ".B velmora \\-\\-help\n.br\n.B velmora \\-\\-version\n";
  out += ".SH DESCRIPTION\n" + Roff(kPurpose) + "\n";
  out +=
      ".PP\nEach command reads its input and prints one JSON document or a readable text, "
      "and reports errors as one line on standard error starting with \"velmora: \".\n";
  out += ".SH COMMANDS\n";
  for (const Command* command : commands) out += ManCommand(*command);
  out += ".SH OPTIONS\n";
  for (const ToolOption& option : kToolOptions) out += Tagged(option.left, option.help);
  out += ".SH \"EXIT STATUS\"\n";
  for (const ExitStatusEntry& e : kExitStatuses) out += Tagged(std::to_string(e.status), e.meaning);
  out += ".SH ENVIRONMENT\n" + ManEnvironment();
  out += ".SH FILES\n";
  for (const FileEntry& f : kFiles) out += Tagged(f.path, f.meaning);
  out += ".SH EXAMPLES\n.nf\n";
  // Only the first example of each command is repeated here, so the most useful one should lead
  // its list; the COMMANDS section shows them all.
  for (const Command* command : commands) {
    if (!command->examples.empty()) out += Roff(command->examples.front()) + "\n";
  }
  return out + ".fi\n";
}

// The script completes in stages: the first word from groups and tool options, the second from the
// group's branch, later words from the command's branch. There a value for the previous option
// comes first, then options if the word starts with a dash, then file names.
std::string BashCompletion(const std::vector<const Command*>& commands) {
  std::string branches;
  for (const Command* command : commands) branches += CompletionBranch(*command);
  std::vector<std::string> first = Groups(commands);
  for (const ToolOption& option : kToolOptions) {
    // For "-h, --help" the separator is found at 2, "-h" is added and the rest starts at 4; the
    // next round finds none, adds "--help" and stops. "--man-page" takes one round.
    for (std::string_view rest = option.left; !rest.empty();) {
      size_t end = rest.find(", ");
      first.emplace_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    }
  }
  // The group lookup starts at word 3, after tool, command and subcommand. Bash usually splits
  // --name=VALUE into three words at the equals sign, hence the test for a lone "=" and the value
  // at i + 2. Cutting "group":"main" at the quotes leaves main as field 4, so the JSON must have
  // no space after the colon. Errors are hidden, so a failed lookup offers nothing.
  // _init_completion and _filedir come from the bash-completion package.
  return "# bash completion for velmora                              -*- shell-script -*-\n"
         "# Made from the tool's command table when the tool is built.\n"
         "\n"
         "# The database groups of the configuration the command line names.\n"
         "_velmora_groups() {\n"
         "    local args=() i\n"
         "    for ((i = 3; i < cword; i++)); do\n"
         "        case ${words[i]} in\n"
         "            " +
         ConfigOptionPatterns() +
         ")\n"
         "                if [[ ${words[i + 1]} == = ]]; then  # --name=VALUE\n"
         "                    args+=(\"${words[i]}=${words[i + 2]}\")\n"
         "                else\n"
         "                    args+=(\"${words[i]}\" \"${words[i + 1]}\")\n"
         "                fi\n"
         "                ;;\n"
         "        esac\n"
         "    done\n"
         "    \"${words[0]}\" config show -o json \"${args[@]}\" 2>/dev/null |\n"
         "        grep -o '\"group\":\"[^\"]*\"' | cut -d'\"' -f4\n"
         "}\n"
         "\n"
         "_velmora() {\n"
         "    local cur prev words cword\n"
         "    _init_completion || return\n"
         "\n"
         "    if ((cword == 1)); then\n"
         "        COMPREPLY=($(compgen -W " +
         ShellWords(first) +
         " -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    if ((cword == 2)); then\n"
         "        case ${words[1]} in\n" +
         GroupBranches(commands) +
         "        esac\n"
         "        return\n"
         "    fi\n"
         "\n"
         "    local options=''\n"
         "    case \"${words[1]} ${words[2]}\" in\n" +
         branches +
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    _filedir\n"
         "} &&\n"
         "    complete -F _velmora velmora\n"
         "\n"
         "# ex: filetype=sh\n";
}

}  // namespace velmora::cli
