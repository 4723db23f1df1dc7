/*
 * Parses a command's arguments against its declaration and builds the help text from that same
 * declaration. Parse separates positional arguments from options; ReadOptionArg resolves a long or
 * short spelling to the declared option and any value attached to it, and Parse then decides where
 * the value comes from and whether it is accepted. Values are stored under the long name whichever
 * spelling was used. The first error ends parsing without a partial result, and the positional
 * count is checked last.
 */
#include "tools/velmora/cli/args.h"

#include <algorithm>
#include <cctype>

#include "platform/config/facility.h"
#include "tools/velmora/studio/nearest.h"

namespace velmora::cli {
namespace {

const OptionSpec* FindOption(const Command& command, std::string_view name) {
  for (const OptionSpec& option : command.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const OptionSpec* FindShortOption(const Command& command, char letter) {
  for (const OptionSpec& option : command.options) {
    if (option.short_name != 0 && option.short_name == letter) return &option;
  }
  return nullptr;
}

// Only a long spelling is compared with the declared names; for "-q" the message stops at "unknown
// option -q".
std::string UnknownOption(const Command& command, const std::string& written) {
  std::vector<std::string> names;
  for (const OptionSpec& option : command.options) names.push_back("--" + option.name);
  std::string meant = written.rfind("--", 0) == 0 ? LikelyMeant(written, names) : "";
  return "unknown option " + written + (meant.empty() ? "" : "; did you mean " + meant + "?");
}

// One option occurrence, as written ("--name=VALUE", "-xVALUE", ...).
struct Written {
  const OptionSpec* option;
  std::string shown;                 // "--name" or "-x", for messages
  // Unset and empty differ: "--name" leaves this unset, so Parse may take the next argument, while
  // "--name=" sets an empty string.
  std::optional<std::string> value;  // given in the same argument
};

// Needs at least two characters starting with "-", since arg[1] is read; Parse handles "-" and
// "--" before calling. A long option splits at its first "=", so "--name=a=b" carries the value
// "a=b".
Result<Written> ReadOptionArg(const Command& command, const std::string& arg) {
  if (arg.rfind("--", 0) == 0) {
    size_t eq = arg.find('=');
    std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* option = FindOption(command, name);
    if (!option) return {{}, Error(UnknownOption(command, "--" + name))};
    std::optional<std::string> value;
    if (eq != std::string::npos) value = arg.substr(eq + 1);
    return {{option, "--" + name, std::move(value)}, Error()};
  }
  const OptionSpec* option = FindShortOption(command, arg[1]);
  if (!option) return {{}, Error(UnknownOption(command, arg.substr(0, 2)))};
  std::optional<std::string> value;
  // Everything after the letter is the value as it stands: "-ofile" gives "file" and "-o=file"
  // gives "=file". After a flag it is an error, so "-ab" is not read as two flags.
  if (arg.size() > 2) {
    if (option->value_name.empty())
      return {{}, Error("option " + arg.substr(0, 2) + " takes no value")};
    value = arg.substr(2);
  }
  return {{option, arg.substr(0, 2), std::move(value)}, Error()};
}

// "a, b or c".
std::string OneOf(const std::vector<std::string>& choices) {
  std::string out;
  for (size_t i = 0; i < choices.size(); ++i)
    out += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  return out;
}

std::string PositionalCountError(const Command& command, size_t given) {
  std::string wanted = command.synopsis.empty() ? "no arguments" : command.synopsis;
  return "expected " + wanted + ", got " + std::to_string(given) + " argument" +
         (given == 1 ? "" : "s");
}

}  // namespace

std::optional<std::string> ParsedArgs::Value(std::string_view option) const {
  auto it = values_.find(std::string(option));
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> ParsedArgs::Values(std::string_view option) const {
  auto it = values_.find(std::string(option));
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

Result<ParsedArgs> Parse(const Command& command, const std::vector<std::string>& args) {
  ParsedArgs parsed;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    Result<Written> written = ReadOptionArg(command, arg);
    if (written.err) return {{}, written.err};
    const OptionSpec& option = *written.value.option;
    const std::string& shown = written.value.shown;
    // The long name is the key, so one short and one long spelling of the same option count as two
    // uses.
    std::vector<std::string>& slot = parsed.values_[option.name];
    if (!slot.empty() && !option.repeatable) return {{}, Error("option " + shown + " given twice")};
    if (option.value_name.empty()) {
      if (written.value.value) return {{}, Error("option " + shown + " takes no value")};
      slot.push_back("");
      continue;
    }
    std::optional<std::string> value = std::move(written.value.value);
    // A value in the same argument comes first; otherwise the next argument is consumed even if it
    // starts with "-". "--name=" does not reach for the next argument and fails the empty check
    // below.
    if (!value && i + 1 < args.size()) value = args[++i];
    if (!value || value->empty())
      return {{}, Error("option " + shown + " needs a value " + option.value_name)};
    // With "csv|json" declared, "xml" fails with: expected csv or json, got "xml". An empty list
    // of choices leaves the value unrestricted.
    if (std::vector<std::string> choices = ValueChoices(option);
        !choices.empty() && std::find(choices.begin(), choices.end(), *value) == choices.end())
      return {
          {},
          Error("option " + shown + ": expected " + OneOf(choices) + ", got \"" + *value + "\"")};
    slot.push_back(std::move(*value));
  }
  size_t count = parsed.positional.size();
  if (count < command.min_positional || count > command.max_positional) {
    return {{}, Error(PositionalCountError(command, count))};
  }
  return {std::move(parsed), Error()};
}

std::string CommandHelp(const Command& command) {
  std::string text = "usage: velmora " + CommandPath(command);
  text += " [options]";
  if (!command.synopsis.empty()) text += " " + command.synopsis;
  text += "\n\n" + command.summary + "\n";
  text += "\noptions:\n";
  for (const OptionSpec& option : command.options) {
    // Both prefixes are eight characters wide, so long names line up with or without a short one.
    std::string left = option.short_name ? std::string("  -") + option.short_name + ", --"
                                         : std::string("      --");
    left += option.name;
    if (!option.value_name.empty()) left += " " + option.value_name;
    text += HelpLine(std::move(left), option.help + (option.repeatable ? " (repeatable)" : ""));
  }
  text += HelpLine("  -h, --help", "show this help");
  if (command.examples.empty()) return text;
  text += "\nexamples:\n";
  for (const std::string& example : command.examples) text += "  " + example + "\n";
  return text;
}

std::string Brief(std::string_view summary) {
  size_t end = summary.size();
  // A full stop counts only before a blank or line feed, so the one inside "config.toml" does not
  // end the sentence. If none is found, the whole summary is kept.
  for (size_t i = 0; i + 1 < summary.size(); ++i) {
    if (summary[i] == '.' && (summary[i + 1] == ' ' || summary[i + 1] == '\n')) {
      end = i + 1;
      break;
    }
  }
  std::string line;
  for (char c : summary.substr(0, end)) line += c == '\n' ? ' ' : c;
  return line;
}

std::string HelpLine(std::string left, std::string_view text) {
  constexpr size_t kColumn = 30;
  constexpr size_t kWidth = 100;
  if (left.size() < kColumn) {
    left.resize(kColumn, ' ');
  } else {
    left += "  ";
  }
  // Words wrap onto lines indented to the text's column.
  size_t column = left.size();
  bool line_empty = true;
  for (size_t at = 0; at <= text.size();) {
    size_t end = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    // The 1 is the blank before the word: at column 90 a word of 9 characters ends at 100 and
    // stays, while one of 10 moves down. A word is never split, however long.
    if (!line_empty && column + 1 + word.size() > kWidth) {
      left += '\n' + std::string(kColumn, ' ');
      column = kColumn;
      line_empty = true;
    }
    if (!line_empty) {
      left += ' ';
      ++column;
    }
    left.append(word);
    column += word.size();
    line_empty = false;
  }
  return left += '\n';
}

std::vector<std::string> ValueChoices(const OptionSpec& option) {
  const std::string& name = option.value_name;
  if (name.find('|') == std::string::npos) return {};
  for (char c : name) {
    // islower is undefined for negative char values, hence the cast. A single capital, digit or
    // underscore is enough to make the whole name list no choices.
    if (!(std::islower(static_cast<unsigned char>(c)) || c == '-' || c == '|')) return {};
  }
  std::vector<std::string> choices;
  // For "csv|json", at takes the values 0, 4 and 9: the pieces end at 3 and 8, and 9 is past the
  // size of 8, which ends the loop.
  for (size_t at = 0; at <= name.size();) {
    size_t end = std::min(name.find('|', at), name.size());
    choices.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  return choices;
}

// Order matters: FindOption and FindShortOption return the first match, so a command's own option
// wins over a shared one with the same name or letter.
std::vector<OptionSpec> Followed(std::vector<OptionSpec> own, std::vector<OptionSpec> shared) {
  for (OptionSpec& option : shared) own.push_back(std::move(option));
  return own;
}

std::vector<OptionSpec> ConfigOptions() {
  // The facility's own option names, so the tool finds exactly the file
  // start-up finds when given the same command line.
  std::string file = std::string(config::kConfigFileFlag).substr(2);
  std::string dir = std::string(config::kConfigDirFlag).substr(2);
  return {
      {file, "NAME",
       "configuration file name or path (else " + std::string(config::kConfigFileEnv) + ")", false,
       'c'},
      {dir, "DIR", "the only directory searched (else " + std::string(config::kConfigDirEnv) + ")",
       false, 'C'},
  };
}

std::string CommandPath(const Command& command) {
  return command.name.empty() ? command.group : command.group + " " + command.name;
}

}  // namespace velmora::cli
