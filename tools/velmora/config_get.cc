// velmora config get: one key as the framework reads it (environment first,
// then the file, then the default) and where the value came from.
#include <cstdlib>

#include "common/zovi/zoviconfig/config.h"
#include "tools/velmora/commands.h"
#include "tools/velmora/config_json.h"
#include "tools/velmora/facility_args.h"
#include "tools/velmora/io.h"

namespace velmora::cli {
namespace {

// Where GetCfgWithDefault's answer came from: a set variable or the file
// when they gave a non-empty value, the default otherwise.
std::string SourceOf(config::Facility& facility, const std::string& key) {
  Result<config::Value> found = facility.GetWithEnv(key);
  if (found.err || found.value.IsEmpty()) return "default";
  std::string env = config::Facility::EnvName(key);
  if (std::getenv(env.c_str()) != nullptr) return "env:" + env;
  return "file:" + facility.FilePath().value;
}

int GetConfig(const ParsedArgs& args) {
  const std::string& key = args.positional.front();
  config::Facility facility(FacilityOptionsFromArgs(args));
  auto default_text = args.Value("default");
  config::Value fallback = default_text ? config::Value::Text(*default_text) : config::Value();
  config::Value value = zoviconfig::GetCfgWithDefault(facility, key, fallback);
  std::string source = SourceOf(facility, key);
  // A missing or broken file explains why the file gave nothing.
  if (Error err = facility.Root().err) ErrorLine("config get: warning: " + err.message());
  PrintJson({{"value", ConfigValueToJson(value, key)}, {"source", source}});
  return kExitOk;
}

std::vector<OptionSpec> GetOptions() {
  std::vector<OptionSpec> options = {
      {"default", "VALUE", "text returned when neither gives a value (default: null)"}};
  for (OptionSpec& option : ConfigOptions()) options.push_back(std::move(option));
  return options;
}

}  // namespace

const Command& ConfigGetCommand() {
  static const Command command{
      .group = "config",
      .name = "get",
      .synopsis = "KEY",
      .summary =
          "Prints the value the framework reads for a dotted KEY (environment variable\n"
          "first, then the configuration file, then the default) and its source.\n"
          "Secrets show as \"***\".",
      .options = GetOptions(),
      .min_positional = 1,
      .max_positional = 1,
      .run = GetConfig,
  };
  return command;
}

}  // namespace velmora::cli
