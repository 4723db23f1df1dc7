// velmora data check: loads the configuration set as a game server does
// and runs every rule the declarations state.
#include <iostream>

#include "modules/config/model/config_set.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/data_checks.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/output.h"
#include "tools/velmora/cli/schema_db.h"

namespace velmora::cli {
namespace {

// One line per violation, errors in red and warnings in yellow where the
// palette colours, then the counts.
void PrintViolations(const std::vector<schema::Violation>& violations, size_t errors,
                     const Palette& palette) {
  std::string out;
  for (const schema::Violation& v : violations) {
    bool error = v.severity == schema::Severity::kError;
    out += palette.Paint(schema::Describe(v), error ? Tone::kBad : Tone::kWarn) + "\n";
  }
  std::string counts = std::to_string(errors) + " errors, " +
                       std::to_string(violations.size() - errors) + " warnings";
  std::cout << out << palette.Paint(counts, errors ? Tone::kBad : Tone::kGood) << "\n"
            << std::flush;
}

int CheckData(const ParsedArgs& args) {
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("data check", pool.err));
  auto set = model::ConfigSet::Load(*pool.value);
  if (set.err) return Fail(kExitUsage, Error::Wrap("data check: load the configuration", set.err));
  std::vector<schema::Violation> violations = set.value->Check(DataChecks());
  size_t errors = 0;
  for (const schema::Violation& v : violations) errors += v.severity == schema::Severity::kError;
  if (args.Has("json") || ChosenOutput(args, OutputForm::kText) == OutputForm::kJson) {
    Json list = Json::array();
    for (const schema::Violation& v : violations) list.push_back(schema::ToJson(v));
    PrintJson({{"violations", std::move(list)},
               {"errors", errors},
               {"warnings", violations.size() - errors}});
  } else {
    PrintViolations(violations, errors, StdoutPalette());
  }
  return errors ? kExitCheckFailed : kExitOk;
}

std::vector<OptionSpec> DataCheckOptions() {
  std::vector<OptionSpec> options = SchemaOptions();
  options.push_back(
      {"json", "", "one JSON document instead of one line per violation (as -o json)"});
  options.push_back(OutputOption());
  return options;
}

}  // namespace

const Command& DataCheckCommand() {
  static const Command command{
      .group = "data",
      .name = "check",
      .synopsis = "",
      .summary =
          "Loads the configuration tables in one consistent read, as a game server does,\n"
          "and runs every rule their declarations state (references between tables,\n"
          "ranges, allowed values, non-empty and unique columns, boss scripts).  Prints\n"
          "each violation with table, row id, column, rule and value.  Exit status 1 when\n"
          "there is an error (warnings alone pass), 2 when the tables could not be read.",
      .options = DataCheckOptions(),
      .min_positional = 0,
      .max_positional = 0,
      .run = CheckData,
      .examples = {"velmora data check -c config.toml --json | jq '.violations[]'"},
  };
  return command;
}

}  // namespace velmora::cli
