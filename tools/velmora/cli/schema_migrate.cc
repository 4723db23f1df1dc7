// velmora schema migrate: migrates every registered record, as start-up
// does with auto-migration on, and reports what happened to each table.
#include <algorithm>
#include <iostream>
#include <string>

#include "common/zovi/initdb.h"
#include "modules/config/model/account_table.h"
#include "modules/config/model/register.h"
#include "modules/config/model/release_tables.h"
#include "platform/schema/history.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"

namespace velmora::cli {
namespace {

// One registration: the same plan-then-apply that auto-migration runs, kept
// apart so that the statements can be reported.
Json MigrateOne(const std::string& table, const Result<schema::Plan>& plan, pg::Pool& pool,
                const schema::MigrationOptions& options, bool& failed) {
  Json report = {{"table", table}};
  std::string failed_statement;
  Error err = plan.err ? plan.err : schema::ApplyPlan(pool, plan.value, options, &failed_statement);
  std::string status = err                             ? "failed"
                       : !plan.value.exists            ? "created"
                       : plan.value.statements.empty() ? "unchanged"
                                                       : "altered";
  failed = failed || err;
  report["status"] = status;
  report["statements"] = plan.value.statements;
  report["error"] = ErrorText(err);
  if (!failed_statement.empty()) report["failed_statement"] = failed_statement;
  return report;
}

// "label: text" on continuation lines under a progress line; the text's
// own further lines (a database error's DETAIL, HINT) align after the label.
std::string Continuation(const std::string& label, const std::string& text, size_t indent) {
  std::string out = std::string(indent, ' ') + label;
  for (char c : text) {
    out += c;
    if (c == '\n') out += std::string(indent + label.size(), ' ');
  }
  return out + "\n";
}

// "[ 3/26] config_boss: created, 3 statements" on standard error, as the
// run goes, so that an operator sees a slow or waiting table.  A failed
// table's line goes on with the reason and the statement it is about.
void Progress(size_t done, size_t total, const Json& report) {
  const std::string of = std::to_string(total);
  std::string count = std::to_string(done);
  count.insert(0, of.size() - std::min(of.size(), count.size()), ' ');
  const size_t n = report["statements"].size();
  std::cerr << "[" << count << "/" << of << "] " << report["table"].get<std::string>() << ": "
            << report["status"].get<std::string>() << ", " << n
            << (n == 1 ? " statement" : " statements") << "\n";
  const size_t indent = 2 * of.size() + 4;  // under the table name
  if (report["error"].is_string())
    std::cerr << Continuation("reason: ", report["error"].get<std::string>(), indent);
  if (report.contains("failed_statement"))
    std::cerr << Continuation("statement: ", report["failed_statement"].get<std::string>(), indent);
  std::cerr << std::flush;
}

int MigrateSchema(const ParsedArgs& args) {
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitCheckFailed, Error::Wrap("schema migrate", pool.err));
  const SchemaTarget target = TargetOf(args, *pool.value);
  std::cerr << "migrating " << target.Describe() << "\n" << std::flush;
  zovi::LockWaitSetting wait = zovi::ReadMigrationLockWait(config::Facility::Instance());
  if (wait.warning)
    ErrorLine("schema migrate: warning: " + std::string(zovi::kMigrationLockWaitKey) + ": " +
              wait.warning.message());
  // One migration of a database at a time, as at start-up.
  auto lock = zovi::LockMigrations(*pool.value);
  if (lock.err) return Fail(kExitCheckFailed, Error::Wrap("schema migrate", lock.err));

  Json tables = Json::array();
  bool failed = false;
  const auto& list = model::RegistrationList();
  const schema::MigrationOptions options = model::ConfiguredMigrationOptions();
  // As at start-up, a table that fails does not stop the others.
  const size_t total = list.size() + 1;
  for (const model::Registration& entry : list) {
    tables.push_back(MigrateOne(entry.Table(), entry.PlanMigration(*pool.value, options),
                                *pool.value, options, failed));
    Progress(tables.size(), total, tables.back());
  }
  // Last, the tool's own table: the history of edits made through `serve`.
  tables.push_back(MigrateOne(
      schema::kHistoryTable,
      schema::PlanMigration(*pool.value, schema::HistoryEntry::Declaration(), schema::kHistoryTable,
                            std::chrono::system_clock::now(), options),
      *pool.value, options, failed));
  Progress(tables.size(), total, tables.back());
  // The release tables follow the configuration tables: not created
  // beside tables that failed (a schema that is not the one meant).
  Error releases = failed ? Error() : model::MigrateReleaseTables(*pool.value);
  if (!failed && !releases) releases = model::MigrateAccountTable(*pool.value);
  lock.value.reset();
  PrintJson({{"schema", target.schema},
             {"tables", std::move(tables)},
             {"release_tables", ErrorText(releases)}});
  if (releases) return Fail(kExitCheckFailed, Error::Wrap("schema migrate", releases));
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
          "Migrates every registered table, and the history table that `serve` writes,\n"
          "on the configured database and reports per table: created, altered (with the\n"
          "statements), unchanged or failed (with the database's error).  Standard error\n"
          "names the target (never the password) and shows one line per table as it goes.\n"
          "Runs hold the database's migration lock, so concurrent runs and starting\n"
          "servers take turns.  A type change that would lose stored data is refused.\n"
          "Exit status 1 when any table failed.",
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
