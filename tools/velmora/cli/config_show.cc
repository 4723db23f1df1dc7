// velmora config show: the configuration as start-up reads it, in layers:
// the file used, every key the framework reads with its effective value,
// source and default, the cache mode, the database groups and their nodes,
// and a warning for each key of the file that nothing reads or whose value
// start-up cannot use.  The record
// as start-up builds it stays under "config".
#include "common/zovi/initdb.h"
#include "common/zovi/zoviconfig/config.h"
#include "common/zovi/zovidb/database.h"
#include "common/zovi/zovidb/node.h"
#include "platform/cache/redis.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/config_json.h"
#include "tools/velmora/cli/config_keys.h"
#include "tools/velmora/cli/facility_args.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/output.h"
#include "tools/velmora/studio/json_input.h"

namespace velmora::cli {
namespace {

Json KeysJson(config::Facility& facility) {
  Json keys = Json::array();
  for (const EnvironmentKey& k : EnvironmentKeys()) {
    SourcedValue read = ReadEnvironmentFirst(facility, k.key, k.default_value);
    keys.push_back({
        {"key", k.key},
        {"value", ConfigValueToJson(AsFrameworkValue(read.value, k.default_value), k.key)},
        {"source", read.source},
        {"default", ConfigValueToJson(k.default_value, k.key)},
        {"env", config::Facility::EnvName(k.key)},
        {"read_by", k.declaration->reader},
    });
  }
  return keys;
}

// Memory mode unless `redis.zovi` holds something, as start-up decides.
Json CacheJson(const config::Value& root) {
  const config::Value* redis = root.FindPath("redis.zovi");
  if (redis == nullptr || redis->IsEmpty()) return {{"mode", "memory"}};
  return {{"mode", "redis"}, {"redis", ConfigValueToJson(*redis, "redis.zovi")}};
}

Json NodeJson(const zovidb::DatabaseNode& node) {
  return {
      {"type", node.type},
      {"link", zovidb::MaskedLink(node)},
      {"host", node.host},
      {"port", node.port},
      {"user", node.user},
      {"pass", zoviconfig::MaskSecret(node.pass)},
      {"name", node.name},
      {"timezone", node.timezone},
      {"extra", MaskQuerySecrets(node.extra)},
      {"role", node.role.empty() ? "master" : node.role},
      {"weight", node.weight},
  };
}

// Every value the database section holds under a secret's key: a text to
// keep out of error messages, however a message quotes the configuration.
void CollectSecrets(const config::Value& value, bool secret, std::vector<std::string>* out) {
  if (value.is_section()) {
    for (const auto& [key, member] : value.section())
      CollectSecrets(member, secret || IsSecretKey(key), out);
  } else if (value.is_list()) {
    for (const config::Value& item : value.list()) CollectSecrets(item, secret, out);
  } else if (secret && !value.IsEmpty()) {
    out->push_back(value.ToText());
  }
}

std::string Scrubbed(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

Json DatabaseJson(const config::Value& root) {
  std::vector<std::string> secrets;
  CollectSecrets(root, false, &secrets);
  Json groups = Json::array();
  for (const std::string& name : zovidb::GroupNames(root)) {
    Result<std::vector<zovidb::DatabaseNode>> nodes = zovidb::GroupNodes(root, name);
    Json nodes_json = Json::array();
    for (const zovidb::DatabaseNode& node : nodes.value) nodes_json.push_back(NodeJson(node));
    Json error = nodes.err ? Json(Scrubbed(nodes.err.message(), secrets)) : Json(nullptr);
    groups.push_back({{"group", name}, {"nodes", std::move(nodes_json)}, {"error", error}});
  }
  return groups;
}

// Values start-up reads but cannot use (a duration that does not parse or
// does not fit, a number too large): start-up warns and leaves them at zero.
// A switch whose text is no boolean literal keeps the meaning the lenient
// rule gives it, but is likely a typo ("ture").
std::vector<KeyWarning> UnusableValues(config::Facility& facility, const config::Value& root) {
  std::vector<KeyWarning> out;
  for (const EnvironmentKey& k : EnvironmentKeys()) {
    if (!k.default_value.is_bool()) continue;
    Result<config::Value> read = facility.GetWithEnv(k.key);
    // Numbers and the file's own booleans are read as such.
    if (read.err || !read.value.is_text() || read.value.text().empty() ||
        read.value.IsBoolLiteral())
      continue;
    out.push_back({k.key,
                   "\"" + Abbreviate(read.value.text(), 40) +
                       "\" is not a boolean (true, false, 1, 0, t, f); it counts as " +
                       (read.value.ToBool() ? "true" : "false"),
                   ""});
  }
  zovi::LockWaitSetting wait = zovi::ReadMigrationLockWait(facility);
  if (wait.warning) out.push_back({zovi::kMigrationLockWaitKey, wait.warning.message(), ""});
  if (const config::Value* redis = root.FindPath("redis.zovi")) {
    cache::RedisSettings unused;
    for (const std::string& skipped : cache::BindRedisSettings(*redis, &unused)) {
      size_t colon = skipped.find(": ");
      out.push_back({"redis.zovi." + skipped.substr(0, colon), skipped.substr(colon + 2), ""});
    }
  }
  return out;
}

Json WarningsJson(config::Facility& facility, const config::Value& root) {
  Json warnings = Json::array();
  std::vector<KeyWarning> found = UnreadKeys(root);
  for (KeyWarning& w : UnusableValues(facility, root)) found.push_back(std::move(w));
  for (const KeyWarning& w : found) {
    Json entry = {{"key", w.key}, {"message", w.message}};
    entry["did_you_mean"] = w.nearest.empty() ? Json(nullptr) : Json(w.nearest);
    ErrorLine("config show: warning: " + w.key + ": " + w.message +
              (w.nearest.empty() ? "" : "; did you mean " + w.nearest + "?"));
    warnings.push_back(std::move(entry));
  }
  return warnings;
}

int ShowConfig(const ParsedArgs& args) {
  config::Facility facility(FacilityOptionsFromArgs(args));
  Json file = nullptr;
  Error error;
  Result<std::string> path = facility.FilePath();
  Result<config::Value> root = facility.Root();
  if (path.err) {
    error = path.err;
  } else {
    file = path.value;
    error = root.err;  // a file that does not parse
  }
  // Built even without a usable file, from the environment and defaults,
  // exactly as start-up builds it.
  zoviconfig::sConfig record = zoviconfig::newConfig(facility);
  config::Value tree = root.err ? config::Value::MakeSection() : root.value;
  PrintResult(
      {
          {"file", std::move(file)},
          {"error", ErrorText(error)},
          {"config", Json::parse(zoviconfig::ToDisplayJson(record))},
          {"keys", KeysJson(facility)},
          {"cache", root.err ? Json(nullptr) : CacheJson(tree)},
          {"database", DatabaseJson(tree)},
          {"warnings", WarningsJson(facility, tree)},
      },
      ChosenOutput(args, OutputForm::kJson));
  if (error) return Fail(kExitCheckFailed, Error::Wrap("config show", error));
  return kExitOk;
}

}  // namespace

const Command& ConfigShowCommand() {
  static const Command command{
      .group = "config",
      .name = "show",
      .synopsis = "",
      .summary =
          "Finds the configuration file as start-up does and prints it in layers: the file\n"
          "used (or the error when none was found or it does not parse), every key the\n"
          "framework reads with its effective value, source (env, file or default) and\n"
          "default, the cache mode, each database group and node, and the configuration\n"
          "record, with secrets masked.  Keys of the file that nothing reads are warned\n"
          "about, with the nearest known key.  Exit status 1 when the file is missing or\n"
          "does not parse.",
      .options =
          [] {
            std::vector<OptionSpec> options = ConfigOptions();
            options.push_back(OutputOption());
            return options;
          }(),
      .min_positional = 0,
      .max_positional = 0,
      .run = ShowConfig,
      .examples = {"velmora config show | jq '.keys[] | select(.source != \"default\")'",
                   "velmora config show -C /etc/velmora  # the only directory searched"},
  };
  return command;
}

}  // namespace velmora::cli
