// velmora schema migrate: migrates every registered record, as start-up
// does with auto-migration on, and reports what happened to each table.
#include <string>

#include "modules/config/model/register.h"
#include "tools/velmora/commands.h"
#include "tools/velmora/io.h"
#include "tools/velmora/schema_db.h"

namespace velmora::cli {
namespace {

// One registration: the same plan-then-apply that auto-migration runs, kept
// apart so that the statements can be reported.
Json MigrateOne(const model::Registration& entry, pg::Pool& pool, bool& failed) {
  Json report = {{"table", entry.Table()}};
  Result<schema::Plan> plan = entry.PlanMigration(pool);
  Error err = plan.err ? plan.err : schema::ApplyPlan(pool, plan.value);
  std::string status = err                             ? "failed"
                       : !plan.value.exists            ? "created"
                       : plan.value.statements.empty() ? "unchanged"
                                                       : "altered";
  failed = failed || err;
  report["status"] = status;
  report["statements"] = plan.value.statements;
  report["error"] = ErrorText(err);
  return report;
}

int MigrateSchema(const ParsedArgs& args) {
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitCheckFailed, Error::Wrap("schema migrate", pool.err));

  Json tables = Json::array();
  bool failed = false;
  // As at start-up, a table that fails does not stop the others.
  for (const model::Registration& entry : model::RegistrationList()) {
    tables.push_back(MigrateOne(entry, *pool.value, failed));
  }
  PrintJson({{"tables", std::move(tables)}});
  if (failed) return Fail(kExitCheckFailed, "schema migrate: some tables failed to migrate");
  return kExitOk;
}

}  // namespace

const Command& SchemaMigrateCommand() {
  static const Command command{
      .group = "schema",
      .name = "migrate",
      .synopsis = "",
      .summary =
          "Migrates every registered table on the configured database and reports per\n"
          "table: created, altered (with the statements), unchanged or failed (with the\n"
          "database's error).  Exit status 1 when any table failed.",
      .options = SchemaOptions(),
      .min_positional = 0,
      .max_positional = 0,
      .run = MigrateSchema,
      .examples = {"velmora schema migrate --group default | jq '.tables[] | select(.status != "
                   "\"unchanged\")'"},
  };
  return command;
}

}  // namespace velmora::cli
