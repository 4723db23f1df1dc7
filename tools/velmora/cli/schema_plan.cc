// velmora schema plan: the statements auto-migration would issue, without
// running any of them.
#include <iostream>
#include <set>
#include <string>

#include "modules/config/model/register.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"

namespace velmora::cli {
namespace {

// One table of the plan, with what its type changes would lose.
struct TablePlan {
  schema::Plan plan;
  bool repeated = false;  // registered again after an earlier registration created it
  Json changes = Json::array();
};

std::string Plural(size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Counts, without changing anything, the rows each type change would lose.
Json DescribeChanges(pg::Pool& pool, const schema::Plan& plan) {
  Json changes = Json::array();
  if (plan.type_changes.empty()) return changes;
  auto conn = pool.Borrow();
  for (const schema::TypeChange& change : plan.type_changes) {
    Json c = {{"column", change.column},
              {"from", change.from},
              {"to", change.to},
              {"narrows", change.narrows},
              {"statement", change.statement}};
    auto lost = conn.err ? Result<int64_t>{0, conn.err}
                         : schema::CountLosses(conn.value, plan.table, change);
    c["rows_lost"] = lost.err ? Json() : Json(lost.value);
    c["error"] = ErrorText(lost.err);
    changes.push_back(std::move(c));
  }
  return changes;
}

// "-- config_boss.script: narrows character varying(2000) to varchar(1024); 3 rows would not fit"
std::string ChangeLine(const std::string& table, const Json& c) {
  std::string line = "-- " + table + "." + c["column"].get<std::string>() + ": " +
                     (c["narrows"].get<bool>() ? "narrows " : "changes type ") +
                     c["from"].get<std::string>() + " to " + c["to"].get<std::string>();
  if (!c["error"].is_null())
    return line + "; values do not convert: " + c["error"].get<std::string>();
  int64_t lost = c["rows_lost"].get<int64_t>();
  if (lost > 0) return line + "; " + Plural(lost, "row") + " would not fit: migrate refuses it";
  return line + "; every stored value fits";
}

std::string SummaryLine(const TablePlan& t) {
  const std::string& name = t.plan.table;
  if (t.repeated) return "-- " + name + ": registered again after its creation above";
  std::string what = !t.plan.exists ? "create" : t.plan.statements.empty() ? "up to date" : "alter";
  return "-- " + name + ": " + what + ", " + Plural(t.plan.statements.size(), "statement");
}

void PrintText(const SchemaTarget& target, const std::vector<TablePlan>& tables, size_t count) {
  std::string out = "-- target: " + target.Describe() + "\n";
  for (const TablePlan& t : tables) {
    out += SummaryLine(t) + "\n";
    for (const std::string& statement : t.plan.statements) {
      for (const Json& c : t.changes)
        if (c["statement"] == statement) out += ChangeLine(t.plan.table, c) + "\n";
      out += statement + ";\n";
    }
  }
  std::cout << out << "-- " << Plural(count, "statement") << "\n" << std::flush;
}

void PrintJsonPlan(const SchemaTarget& target, const std::vector<TablePlan>& tables, size_t count) {
  Json list = Json::array();
  for (const TablePlan& t : tables) {
    list.push_back({{"table", t.plan.table},
                    {"action", t.repeated                  ? "repeated"
                               : !t.plan.exists            ? "create"
                               : t.plan.statements.empty() ? "none"
                                                           : "alter"},
                    {"statements", t.plan.statements},
                    {"type_changes", t.changes}});
  }
  const pg::Endpoint& e = target.endpoint;
  PrintJson({{"target",
              {{"group", target.group},
               {"host", e.host},
               {"port", e.port},
               {"database", e.database},
               {"user", e.user},
               {"schema", target.schema}}},
             {"tables", std::move(list)},
             {"statements", count}});
}

int PlanSchema(const ParsedArgs& args) {
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitCheckFailed, Error::Wrap("schema plan", pool.err));

  std::vector<TablePlan> tables;
  size_t count = 0;
  std::set<std::string> created;  // tables an earlier registration creates
  const schema::MigrationOptions options = model::ConfiguredMigrationOptions();
  for (const model::Registration& entry : model::RegistrationList()) {
    TablePlan t;
    if (created.count(entry.Table())) {
      // Its statements depend on the table the plan creates above, which a
      // plan cannot read back.
      t.plan.table = entry.Table();
      t.repeated = true;
      tables.push_back(std::move(t));
      continue;
    }
    Result<schema::Plan> plan = entry.PlanMigration(*pool.value, options);
    if (plan.err)
      return Fail(kExitCheckFailed, Error::Wrap("schema plan: " + entry.Table(), plan.err));
    if (!plan.value.exists) created.insert(entry.Table());
    t.changes = DescribeChanges(*pool.value, plan.value);
    t.plan = std::move(plan.value);
    count += t.plan.statements.size();
    tables.push_back(std::move(t));
  }
  const SchemaTarget target = TargetOf(args, *pool.value);
  if (args.Has("json")) {
    PrintJsonPlan(target, tables, count);
  } else {
    PrintText(target, tables, count);
  }
  return kExitOk;
}

std::vector<OptionSpec> PlanOptions() {
  std::vector<OptionSpec> options = SchemaOptions();
  options.push_back({"json", "", "print the plan as one JSON document"});
  return options;
}

}  // namespace

const Command& SchemaPlanCommand() {
  static const Command command{
      .group = "schema",
      .name = "plan",
      .synopsis = "",
      .summary =
          "Connects to the configured database and prints every statement auto-migration\n"
          "would issue, in order, one per line, then a count; nothing is executed.  Comment\n"
          "lines name the target (never the password), sum up each table and mark each\n"
          "statement that changes a column's type or narrows it, with the rows that would\n"
          "not fit (migrate refuses those).  --json prints the same as one document.\n"
          "Exit status 1 when the database cannot be reached or read.",
      .options = PlanOptions(),
      .min_positional = 0,
      .max_positional = 0,
      .run = PlanSchema,
      .examples = {"velmora schema plan --config-file /etc/velmora/config.toml > plan.sql"},
  };
  return command;
}

}  // namespace velmora::cli
