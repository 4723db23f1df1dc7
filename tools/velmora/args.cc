/*
 * Turns a command's declared options and positional limits into parsed arguments and help text.
 * Parse walks the argument list once, filling the positional list and a map from option name to
 * values given, which Value and Values later read by copy. The first mistake ends the walk with an
 * error, and the positional count is checked only after every argument is read. CommandHelp reads
 * the same declarations, so help and parsing stay in step.
 */
#include "tools/velmora/args.h"

#include <charconv>

#include "platform/config/facility.h"

namespace velmora::cli {
namespace {

const OptionSpec* FindOption(const Command& command, std::string_view name) {
  for (const OptionSpec& option : command.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string PositionalCountError(const Command& command, size_t given) {
  std::string wanted = command.synopsis.empty() ? "no arguments" : command.synopsis;
  return "expected " + wanted + ", got " + std::to_string(given) + " argument" +
         (given == 1 ? "" : "s");
}

}  // namespace

// Gives the last value stored. A flag that was given yields an empty string, while an option not
// given yields nullopt.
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
    // Only a double dash marks an option here, so "-x" and "-5" are positional, as is everything
    // after "--".
    if (options_ended || arg == "-" || arg.rfind("--", 0) != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    size_t eq = arg.find('=');
    std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* option = FindOption(command, name);
    if (!option) return {{}, Error("unknown option --" + name)};
    // The lookup creates an empty slot on first use. Flags store an empty string further down so
    // that a second use finds the slot filled.
    std::vector<std::string>& slot = parsed.values_[name];
    if (!slot.empty() && !option->repeatable)
      return {{}, Error("option --" + name + " given twice")};
    if (option->value_name.empty()) {
      if (eq != std::string::npos) return {{}, Error("option --" + name + " takes no value")};
      slot.push_back("");
    } else if (eq != std::string::npos) {
      slot.push_back(arg.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: "--out --all" gives out the value
      // "--all". Advancing i keeps it from being read again as an option.
      slot.push_back(args[++i]);
    } else {
      return {{}, Error("option --" + name + " needs a value " + option->value_name)};
    }
  }
  size_t count = parsed.positional.size();
  if (count < command.min_positional || count > command.max_positional) {
    return {{}, Error(PositionalCountError(command, count))};
  }
  return {std::move(parsed), Error()};
}

std::string CommandHelp(const Command& command) {
  std::string text = "usage: velmora " + command.group + " " + command.name;
  if (!command.options.empty()) text += " [options]";
  if (!command.synopsis.empty()) text += " " + command.synopsis;
  text += "\n\n" + command.summary + "\n";
  if (command.options.empty()) return text;
  text += "\noptions:\n";
  for (const OptionSpec& option : command.options) {
    std::string left = "  --" + option.name;
    if (!option.value_name.empty()) left += " " + option.value_name;
    text += HelpLine(std::move(left), option.help + (option.repeatable ? " (repeatable)" : ""));
  }
  return text;
}

std::string HelpLine(std::string left, std::string_view text) {
  constexpr size_t kColumn = 30;
  if (left.size() < kColumn) {
    left.resize(kColumn, ' ');
  } else {
    left += "  ";
  }
  return left.append(text) += '\n';
}

std::vector<OptionSpec> ConfigOptions() {
  // The facility's own option names, so the tool finds exactly the file
  // start-up finds when given the same command line.
  std::string file = std::string(config::kConfigFileFlag).substr(2);
  std::string dir = std::string(config::kConfigDirFlag).substr(2);
  return {
      {file, "NAME",
       "configuration file name or path (else " + std::string(config::kConfigFileEnv) + ")"},
      {dir, "DIR", "the only directory searched (else " + std::string(config::kConfigDirEnv) + ")"},
  };
}

std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so the ptr test turns away "12x"; a
  // number too large for int64_t sets ec. Both bounds are inclusive: with 1 and 10, 10 passes and
  // 11 does not.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    return std::nullopt;
  return value;
}

}  // namespace velmora::cli
