#include "tools/velmora/cli/data_checks.h"

#include "modules/config/model/boss_pet.h"
#include "tools/velmora/studio/hook_lint.h"

namespace velmora::cli {
namespace {

std::string CheckBossScript(const schema::Json& value) {
  if (!value.is_string()) return "";
  const std::string& script = value.get_ref<const std::string&>();
  if (model::IsBlankScript(script)) return "";
  HookLint lint = LintHookScript(model::kBossHookSourceName, script);
  const Json& error = lint.entry["error"];
  if (error.is_object()) return error["message"].get<std::string>();
  if (!lint.hook_bound) return "no hook found: the script binds no hookAction";
  return "";
}

}  // namespace

const schema::CustomChecks& DataChecks() {
  static const schema::CustomChecks checks = {{model::kBossScriptCheck, CheckBossScript}};
  return checks;
}

}  // namespace velmora::cli
