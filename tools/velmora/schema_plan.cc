// velmora schema plan: the statements auto-migration would issue, without
// running any of them.
#include <iostream>
#include <set>
#include <string>

#include "modules/config/model/register.h"
#include "tools/velmora/commands.h"
#include "tools/velmora/io.h"
#include "tools/velmora/schema_db.h"

namespace velmora::cli {
namespace {

int PlanSchema(const ParsedArgs& args) {
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitCheckFailed, Error::Wrap("schema plan", pool.err));

  // The plan is collected here and printed only at the end, so an error halfway leaves no partial
  // plan on standard output that could be taken for a complete one.
  std::string out;
  size_t count = 0;
  std::set<std::string> created;  // tables an earlier registration creates
  for (const model::Registration& entry : model::RegistrationList()) {
    // The line added for such a table is an SQL comment and does not raise the count.
    if (created.count(entry.Table())) {
      // Its statements depend on the table the plan creates above, which a
      // plan cannot read back.
      out += "-- " + entry.Table() + ": registered again after its creation above\n";
      continue;
    }
    Result<schema::Plan> plan = entry.PlanMigration(*pool.value);
    // Stops at the first table that cannot be planned, unlike schema migrate, which goes on with
    // the others.
    if (plan.err)
      return Fail(kExitCheckFailed, Error::Wrap("schema plan: " + entry.Table(), plan.err));
    // Only tables absent from the database are remembered. One that exists and is registered twice
    // is planned both times, since its columns can be read.
    if (!plan.value.exists) created.insert(entry.Table());
    for (const std::string& statement : plan.value.statements) out += statement + ";\n";
    count += plan.value.statements.size();
  }
  // The count is an SQL comment too, so the output stays valid as a script: "-- 1 statement", "--
  // 0 statements".
  std::cout << out << "-- " << count << " statement" << (count == 1 ? "" : "s") << "\n"
            << std::flush;
  return kExitOk;
}

}  // namespace

const Command& SchemaPlanCommand() {
  static const Command command{
      .group = "schema",
      .name = "plan",
      .synopsis = "",
      .summary =
          "Connects to the configured database and prints every statement auto-migration\n"
          "would issue, in order, one per line, then a count; nothing is executed.\n"
          "Exit status 1 when the database cannot be reached or read.",
      .options = SchemaOptions(),
      .min_positional = 0,
      .max_positional = 0,
      .run = PlanSchema,
      .examples = {"velmora schema plan --config-file /etc/velmora/config.toml > plan.sql"},
  };
  return command;
}

}  // namespace velmora::cli
