// velmora config get: one key as the framework reads it and where the value
// came from.  Keys the framework reads environment first give the variable,
// then the file, then the framework's default; the database section and
// redis.zovi come from the file only, whatever the environment says.  Any
// other key gives what game code's GetCfgWithDefault reads: the variable
// first, then the file.
#include <cstdlib>

#include "common/zovi/zoviconfig/config.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/config_json.h"
#include "tools/velmora/cli/config_keys.h"
#include "tools/velmora/cli/facility_args.h"
#include "tools/velmora/cli/io.h"

namespace velmora::cli {
namespace {

struct Answer {
  config::Value value;
  std::string source;  // "env:NAME", "file:PATH" or "default"
  std::string note;    // why a set variable or the key itself changes nothing
};

Answer FromEnvironmentFirst(config::Facility& facility, const std::string& key,
                            const config::Value& fallback) {
  SourcedValue read = ReadEnvironmentFirst(facility, key, fallback);
  return {std::move(read.value), std::move(read.source), ""};
}

Answer FromFileOnly(config::Facility& facility, const std::string& key,
                    const config::Value& fallback) {
  Answer answer{fallback, "default", ""};
  Result<config::Value> found = facility.Get(key);
  if (!found.err && !found.value.IsEmpty())
    answer = {found.value, "file:" + facility.FilePath().value, ""};
  std::string env = config::Facility::EnvName(key);
  if (std::getenv(env.c_str()) != nullptr) {
    answer.note = env + " is set but ignored: this key is read from the configuration file only";
  }
  return answer;
}

// A configuration file that was asked for by name, or one that does not
// parse, makes the answer untrustworthy; with no file asked for, the search
// finding none is an ordinary outcome (defaults and variables still apply).
bool IsConfigError(const config::FacilityOptions& options, config::Facility& facility) {
  if (Result<std::string> path = facility.FilePath(); path.err) return NamesConfiguration(options);
  return static_cast<bool>(facility.Root().err);
}

int GetConfig(const ParsedArgs& args) {
  const std::string& key = args.positional.front();
  config::FacilityOptions options = FacilityOptionsFromArgs(args);
  config::Facility facility(options);
  const EnvironmentKey* known = FindEnvironmentKey(key);
  config::Value fallback = known ? known->default_value : config::Value();
  if (auto default_text = args.Value("default")) fallback = config::Value::Text(*default_text);

  KeyReading reading = HowRead(key);
  // A key the framework does not read is read by game code through
  // GetCfgWithDefault, which looks at the environment first.
  Answer answer = reading == KeyReading::kFileOnly ? FromFileOnly(facility, key, fallback)
                                                   : FromEnvironmentFirst(facility, key, fallback);
  if (reading == KeyReading::kUnread)
    answer.note = "nothing in the framework reads this key; GetCfgWithDefault gives this value";
  Json out = {{"value", ConfigValueToJson(answer.value, key)}, {"source", answer.source}};
  if (known) {
    out["default"] = ConfigValueToJson(known->default_value, key);
    out["type"] = config::KeyTypeName(known->declaration->type);
    out["read_by"] = known->declaration->reader;
    out["doc"] = known->declaration->doc;
  }
  if (!answer.note.empty()) out["note"] = answer.note;
  PrintJson(out);

  Error err = facility.Root().err;
  if (err && IsConfigError(options, facility))
    return Fail(kExitCheckFailed, Error::Wrap("config get", err));
  // A missing file explains why the file gave nothing.
  if (err) ErrorLine("config get: warning: " + err.message());
  return kExitOk;
}

std::vector<OptionSpec> GetOptions() {
  return Followed(
      {{"default", "VALUE", "text returned when nothing gives a value (default: the framework's)",
        false, 'd'}},
      ConfigOptions());
}

}  // namespace

const Command& ConfigGetCommand() {
  static const Command command{
      .group = "config",
      .name = "get",
      .synopsis = "KEY",
      .summary =
          "Prints the value the framework reads for a dotted KEY and its source.  Keys of the\n"
          "framework record, velmora.words.dir and velmora.database.* come from the\n"
          "environment variable first, then the file, then the framework's default; the\n"
          "database section and redis.zovi from the file only.  Any other key gives what\n"
          "GetCfgWithDefault returns (variable first, then file) with a note that no\n"
          "framework code reads it.  Secrets show as \"***\".\n"
          "Exit status 1 when a named configuration file is missing or a file does not parse.",
      .options = GetOptions(),
      .min_positional = 1,
      .max_positional = 1,
      .run = GetConfig,
      .examples = {"velmora config get server.address  # \"8080\" from the default, or the file",
                   "velmora config get database.default.host -c /etc/velmora/config.toml",
                   "SERVER_NAME=beta velmora config get server.name  # source env:SERVER_NAME"},
  };
  return command;
}

}  // namespace velmora::cli
