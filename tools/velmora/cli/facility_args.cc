/*
 * Rebuilds a command line from the parsed configuration options, so that the facility's own
 * parser, not a second one here, decides which file is meant. One function returns the resulting
 * options with watching switched off; another hands the same arguments to the process-wide
 * facility. Each keeps its FacilityArgv alive for the whole call, because argv points into it.
 */
#include "tools/velmora/cli/facility_args.h"

#include <string>
#include <vector>

namespace velmora::cli {

namespace {

// The command line the facility would have seen at start-up.
class FacilityArgv {
 public:
  explicit FacilityArgv(const ParsedArgs& args) {
    for (const OptionSpec& option : ConfigOptions()) {
      if (auto value = args.Value(option.name)) text_.push_back("--" + option.name + "=" + *value);
    }
    // Pointers are taken only once text_ is complete, since a later push_back could move the
    // strings. The closing null is not counted in argc.
    for (std::string& arg : text_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> text_ = {"velmora"};
  std::vector<char*> argv_;
};

}  // namespace

config::FacilityOptions FacilityOptionsFromArgs(const ParsedArgs& args) {
  FacilityArgv argv(args);
  config::FacilityOptions options = config::OptionsFromCommandLine(argv.argc(), argv.argv());
  options.watch = false;
  return options;
}

bool NamesConfiguration(const config::FacilityOptions& options) {
  // A file name equal to the built-in default counts as not named.
  return options.file_name != config::FacilityOptions().file_name || !options.directory.empty();
}

void ConfigureProcessFacility(const ParsedArgs& args) {
  FacilityArgv argv(args);
  config::Facility::Configure(argv.argc(), argv.argv());
}

}  // namespace velmora::cli
