// velmora schema plan: the statements auto-migration would issue, without
// running any of them.
#include <algorithm>
#include <iostream>
#include <set>
#include <string>

#include "modules/config/model/account_table.h"
#include "modules/config/model/register.h"
#include "modules/config/model/release_tables.h"
#include "platform/schema/history.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/output.h"
#include "tools/velmora/cli/schema_db.h"

namespace velmora::cli {
namespace {

// One table of the plan, with what its type changes would lose.
struct TablePlan {
  // For a repeated registration only the table name is filled in, so code that reads a TablePlan
  // has to test repeated before it looks at exists or the statements.
  schema::Plan plan;
  bool repeated = false;  // registered again after an earlier registration created it
  // One object per type change, as DescribeChanges builds them. It starts as an empty array so
  // that a repeated table prints [] in JSON and not null.
  Json changes = Json::array();
};

std::string Plural(size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Counts, without changing anything, the rows each type change would lose.
Json DescribeChanges(pg::Pool& pool, const schema::Plan& plan) {
  Json changes = Json::array();
  // Returns before borrowing, so a table without type changes costs no connection.
  if (plan.type_changes.empty()) return changes;
  // A failed borrow does not end the plan. The error is carried into each change below, which is
  // then listed with that error in place of a row count.
  auto conn = pool.Borrow();
  for (const schema::TypeChange& change : plan.type_changes) {
    Json c = {{"column", change.column},
              {"from", change.from},
              {"to", change.to},
              {"narrows", change.narrows},
              {"statement", change.statement}};
    auto lost = conn.err ? Result<int64_t>{0, conn.err}
                         : schema::CountLosses(conn.value, plan.table, change);
    // Exactly one outcome is meant to show: a count with no error, or an error with a null count.
    // ChangeLine depends on this when it reads the count as a number.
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
  // Has to come before the count is read: when the count failed, rows_lost is null and converting
  // it to a number would throw.
  if (!c["error"].is_null())
    return line + "; values do not convert: " + c["error"].get<std::string>();
  int64_t lost = c["rows_lost"].get<int64_t>();
  if (lost > 0) return line + "; " + Plural(lost, "row") + " would not fit: migrate refuses it";
  return line + "; every stored value fits";
}

// Compares whole statement texts, so daily_moves must hold each statement exactly as it stands in
// plan.statements.
bool IsDailyMove(const schema::Plan& plan, const std::string& statement) {
  return std::find(plan.daily_moves.begin(), plan.daily_moves.end(), statement) !=
         plan.daily_moves.end();
}

// The statements of a table that are drift: all but the daily default moves.
size_t DriftCount(const schema::Plan& plan) {
  // Daily moves are also listed among the statements, so 3 statements with 1 daily move leave 2 of
  // drift. The subtraction is unsigned: a move missing from statements could wrap it round to a
  // huge number.
  return plan.statements.size() - plan.daily_moves.size();
}

// What the plan found, summed up over every table.
struct PlanTotals {
  // Includes the daily default moves; the total line gets their number by subtracting drift from
  // this.
  size_t statements = 0;
  size_t drift = 0;       // statements other than daily default moves
  size_t undeclared = 0;  // columns, indexes and tables no declaration names
};

// Counts drift only and adds daily moves in brackets. An existing table whose single statement is
// a daily move reads "up to date, 0 statements (+1 daily default move)".
std::string SummaryLine(const TablePlan& t) {
  const std::string& name = t.plan.table;
  if (t.repeated) return "-- " + name + ": registered again after its creation above";
  const size_t drift = DriftCount(t.plan);
  std::string what = !t.plan.exists ? "create" : drift == 0 ? "up to date" : "alter";
  std::string line = "-- " + name + ": " + what + ", " + Plural(drift, "statement");
  if (!t.plan.daily_moves.empty())
    line += " (+" + std::to_string(t.plan.daily_moves.size()) + " daily default move)";
  return line;
}

// Each line brings its own newline and a table with nothing undeclared gives an empty string, so
// PrintText can append the result without a separator.
std::string UndeclaredLines(const TablePlan& t) {
  std::string out;
  for (const std::string& column : t.plan.undeclared.columns)
    out += "-- " + t.plan.table + "." + column + ": column in no declaration (kept)\n";
  for (const std::string& index : t.plan.undeclared.indexes)
    out += "-- " + t.plan.table + ": index " + index + " in no declaration (kept)\n";
  return out;
}

// A table's summary line: a change in yellow, a new table in green, a table
// that is up to date dim, where the palette colours.
std::string ToneSummary(const TablePlan& t, const Palette& palette) {
  std::string line = SummaryLine(t);
  // The repeated test comes first because such an entry has no plan behind it. Past this point a
  // table is either new or has drift, so exists alone picks the colour.
  if (t.repeated || (t.plan.exists && DriftCount(t.plan) == 0))
    return palette.Paint(line, Tone::kDim);
  return palette.Paint(line, t.plan.exists ? Tone::kWarn : Tone::kGood);
}

// Gathers the whole plan in one string and writes it at once. Every remark starts with "-- " and
// every statement ends with a semicolon, so uncoloured output can be saved as an SQL file, with
// remarks as comments.
void PrintText(const SchemaTarget& target, const std::vector<TablePlan>& tables,
               const std::vector<std::string>& extra_tables, const PlanTotals& totals,
               const Palette& palette) {
  std::string out = palette.Paint("-- target: " + target.Describe(), Tone::kBold) + "\n";
  for (const TablePlan& t : tables) {
    out += ToneSummary(t, palette) + "\n" + palette.Paint(UndeclaredLines(t), Tone::kWarn);
    for (const std::string& statement : t.plan.statements) {
      // A type change is tied to its statement by the statement's text, which places the remark
      // directly above the line it is about.
      for (const Json& c : t.changes)
        if (c["statement"] == statement)
          out += palette.Paint(ChangeLine(t.plan.table, c), Tone::kBad) + "\n";
      const bool daily = IsDailyMove(t.plan, statement);
      if (daily)
        out += palette.Paint("-- daily default move: the default follows the day on every run",
                             Tone::kDim) +
               "\n";
      out += (daily ? palette.Paint(statement + ";", Tone::kDim) : statement + ";") + "\n";
    }
  }
  for (const std::string& table : extra_tables)
    out += palette.Paint("-- " + table + ": table in no declaration (kept)", Tone::kWarn) + "\n";
  // With 5 statements of which 3 are drift, this reads "3 statements of drift, 2 daily default
  // moves", then the undeclared count. Only drift turns the line to the warning colour; undeclared
  // objects alone leave it green.
  std::string total = "-- " + Plural(totals.drift, "statement") + " of drift, " +
                      Plural(totals.statements - totals.drift, "daily default move") + ", " +
                      std::to_string(totals.undeclared) + " undeclared";
  std::cout << out << palette.Paint(total, totals.drift ? Tone::kWarn : Tone::kGood) << "\n"
            << std::flush;
}

// Gives the same facts as PrintText for programs. The action follows the same order of tests as
// SummaryLine, with "none" where the text says "up to date". Undeclared objects appear as lists,
// without a total of their own.
void PrintJsonPlan(const SchemaTarget& target, const std::vector<TablePlan>& tables,
                   const std::vector<std::string>& extra_tables, const PlanTotals& totals) {
  Json list = Json::array();
  for (const TablePlan& t : tables) {
    list.push_back({{"table", t.plan.table},
                    {"action", t.repeated                ? "repeated"
                               : !t.plan.exists          ? "create"
                               : DriftCount(t.plan) == 0 ? "none"
                                                         : "alter"},
                    {"statements", t.plan.statements},
                    {"daily_default_moves", t.plan.daily_moves},
                    {"undeclared_columns", t.plan.undeclared.columns},
                    {"undeclared_indexes", t.plan.undeclared.indexes},
                    {"type_changes", t.changes}});
  }
  // The fields are picked one by one, so a field added to pg::Endpoint does not reach the output
  // by itself.
  const pg::Endpoint& e = target.endpoint;
  PrintJson({{"target",
              {{"group", target.group},
               {"host", e.host},
               {"port", e.port},
               {"database", e.database},
               {"user", e.user},
               {"schema", target.schema}}},
             {"tables", std::move(list)},
             {"undeclared_tables", extra_tables},
             {"statements", totals.statements},
             {"drift", totals.drift}});
}

// The tables of the target schema that no registration names.
Result<std::vector<std::string>> UndeclaredTables(pg::Pool& pool) {
  Result<std::vector<std::string>> tables = schema::SchemaTables(pool);
  if (tables.err) return tables;
  // A set, because several registrations may name the same table.
  std::set<std::string> declared;
  for (const model::Registration& entry : model::RegistrationList()) declared.insert(entry.Table());
  declared.insert(schema::kHistoryTable);  // the tool's own, which `schema migrate` makes
  // The release and account tables are not taken from the registration list, so without these
  // names they would be reported as tables in no declaration.
  for (const std::string& t : model::ReleaseTableNames()) declared.insert(t);
  declared.insert(model::kAccountTable);
  std::erase_if(tables.value, [&](const std::string& t) { return declared.count(t) > 0; });
  return tables;
}

// Plans each registration in list order, adds up the totals, looks for undeclared tables and
// prints only at the end. Unlike `schema migrate`, which goes on after a failed table, the first
// table that cannot be planned ends the command, so a partial plan is never printed.
int PlanSchema(const ParsedArgs& args) {
  // With --exit-code, 1 means drift: a plan that could not be made is 2.
  const ExitStatus could_not_plan = args.Has("exit-code") ? kExitUsage : kExitCheckFailed;
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(could_not_plan, Error::Wrap("schema plan", pool.err));

  std::vector<TablePlan> tables;
  PlanTotals totals;
  std::set<std::string> created;  // tables an earlier registration creates
  std::set<std::string> planned;  // their undeclared objects are listed once
  const schema::MigrationOptions options = model::ConfiguredMigrationOptions();
  for (const model::Registration& entry : model::RegistrationList()) {
    TablePlan t;
    // Holds only tables that are missing from the database and that an earlier entry creates. A
    // repeated entry skips the rest of the loop and adds nothing to the totals.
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
      return Fail(could_not_plan, Error::Wrap("schema plan: " + entry.Table(), plan.err));
    if (!plan.value.exists) created.insert(entry.Table());
    // A table that exists can be planned by several registrations, and each plan could list the
    // same undeclared objects. Only the first keeps them, so one extra column on a table
    // registered twice counts as 1, not 2. This has to happen before the totals are added up.
    if (!planned.insert(entry.Table()).second) plan.value.undeclared = {};
    // Has to run before the plan is moved into t on the next line, since it reads the table name
    // and the type changes from it.
    t.changes = DescribeChanges(*pool.value, plan.value);
    t.plan = std::move(plan.value);
    totals.statements += t.plan.statements.size();
    totals.drift += DriftCount(t.plan);
    totals.undeclared += t.plan.undeclared.columns.size() + t.plan.undeclared.indexes.size();
    tables.push_back(std::move(t));
  }
  Result<std::vector<std::string>> extra_tables = UndeclaredTables(*pool.value);
  if (extra_tables.err) return Fail(could_not_plan, Error::Wrap("schema plan", extra_tables.err));
  // Undeclared tables join the undeclared columns and indexes in this total, which is only shown:
  // it has no part in drift or in the exit status.
  totals.undeclared += extra_tables.value.size();
  const SchemaTarget target = TargetOf(args, *pool.value);
  // Either way of asking is enough: --json gives JSON whatever the output option says.
  if (args.Has("json") || ChosenOutput(args, OutputForm::kText) == OutputForm::kJson) {
    PrintJsonPlan(target, tables, extra_tables.value, totals);
  } else {
    PrintText(target, tables, extra_tables.value, totals, StdoutPalette());
  }
  // Decided after printing, so the plan is written even when the status reports drift. Without
  // --exit-code a plan with drift still returns kExitOk, and daily moves or undeclared objects
  // alone never cause status 1.
  if (args.Has("exit-code") && totals.drift > 0) return kExitCheckFailed;
  return kExitOk;
}

// Adds --json and the general output option side by side; PlanSchema accepts both for the same
// result.
std::vector<OptionSpec> PlanOptions() {
  std::vector<OptionSpec> options = SchemaOptions();
  options.push_back({"json", "", "print the plan as one JSON document (as -o json)"});
  options.push_back(OutputOption());
  options.push_back(
      {"exit-code", "", "exit 1 when anything but a daily default move would change"});
  return options;
}

}  // namespace

// Takes no positional arguments: the tables come from the registration list, so a plan covers all
// of them and cannot be narrowed to one.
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
          "not fit (migrate refuses those).  A time default that follows the day is set\n"
          "again on every run: its statement is marked as the daily default move and is\n"
          "not drift.  Columns, indexes and tables the database holds beyond every\n"
          "declaration are listed (never dropped).  --json prints the same as one document.\n"
          "Exit status 1 when the database cannot be reached or read.  With --exit-code:\n"
          "0 when nothing but daily default moves would change, 1 when anything else\n"
          "would, 2 when no plan could be made.",
      .options = PlanOptions(),
      .min_positional = 0,
      .max_positional = 0,
      .run = PlanSchema,
      .examples = {"velmora schema plan --config-file /etc/velmora/config.toml > plan.sql",
                   "velmora schema plan --exit-code --json > plan.json  # 0 up to date, 1 drift, 2 "
                   "no plan"},
  };
  return command;
}

}  // namespace velmora::cli
