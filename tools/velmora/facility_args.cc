#include "tools/velmora/facility_args.h"

#include <string>
#include <vector>

namespace velmora::cli {

config::FacilityOptions FacilityOptionsFromArgs(const ParsedArgs& args) {
  // Hand the facility the command line it would have seen at start-up.
  std::vector<std::string> argv_text = {"velmora"};
  for (const OptionSpec& option : ConfigOptions()) {
    if (auto value = args.Value(option.name)) argv_text.push_back("--" + option.name + "=" + *value);
  }
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  config::FacilityOptions options = config::OptionsFromCommandLine(static_cast<int>(argv_text.size()), argv.data());
  options.watch = false;
  return options;
}

}  // namespace velmora::cli
