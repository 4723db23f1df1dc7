#include "platform/schema/migrate.h"

#include "platform/pg/pglog.h"
#include "platform/schema/quote.h"

namespace velmora::schema {
namespace {

// One row per column ('c'), per index ('i') and one for the table ('t').
constexpr std::string_view kCatalogQuery = R"(
WITH t AS (
  SELECT c.oid FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = current_schema() AND c.relname = $1 AND c.relkind IN ('r', 'p'))
SELECT 't' AS kind, NULL::int AS pos, NULL::text AS name, NULL::text AS type,
       NULL::bool AS not_null, NULL::text AS dflt, NULL::text AS comment FROM t
UNION ALL
SELECT 'c', a.attnum, a.attname::text, pg_catalog.format_type(a.atttypid, a.atttypmod),
       a.attnotnull, pg_catalog.pg_get_expr(d.adbin, d.adrelid),
       pg_catalog.col_description(a.attrelid, a.attnum)
FROM t JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped
LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
UNION ALL
SELECT 'i', NULL, ic.relname::text, NULL, NULL, NULL, NULL
FROM t JOIN pg_catalog.pg_index x ON x.indrelid = t.oid
JOIN pg_catalog.pg_class ic ON ic.oid = x.indexrelid
ORDER BY 1, 2)";

}  // namespace

Result<Catalog> ReadCatalog(pg::Pool& pool, std::string_view table) {
  auto rows = pool.Query(kCatalogQuery, {std::string(table)});
  if (rows.err) return {Catalog{}, rows.err};
  Catalog catalog;
  for (const auto& row : rows.value.rows) {
    const std::string& kind = row[0].value_or("");
    if (kind == "t") {
      catalog.exists = true;
    } else if (kind == "c") {
      catalog.columns.push_back(
          {row[2].value_or(""), row[3].value_or(""), row[4].value_or("") == "t", row[5], row[6]});
    } else if (kind == "i") {
      catalog.indexes.push_back(row[2].value_or(""));
    }
  }
  return {std::move(catalog), Error()};
}

Result<Plan> PlanMigration(pg::Pool& pool, const Record& record, std::string_view table,
                           TimePoint now) {
  auto derived = DeriveTable(record, std::string(table), now);
  if (derived.err) return {Plan{}, derived.err};
  auto catalog = ReadCatalog(pool, table);
  if (catalog.err) return {Plan{}, catalog.err};
  Plan plan{std::string(table), catalog.value.exists,
            MigrationStatements(derived.value, catalog.value),
            TypeChanges(derived.value, catalog.value)};
  return {std::move(plan), Error()};
}

Result<int64_t> CountLosses(pg::Pool::Lease& conn, std::string_view table,
                            const TypeChange& change) {
  auto rows = conn.Query(LossQuery(table, change));
  if (rows.err) return {0, rows.err};
  if (rows.value.rows.empty() || !rows.value.rows[0][0]) return {0, Error("no count came back")};
  return {std::stoll(*rows.value.rows[0][0]), Error()};
}

namespace {

std::string RowsText(int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// Inside the table's transaction: locks the table against writers that
// could slip a value in between check and change, then checks each change.
// The error goes with the statement it is about, for the log.
Error CheckTypeChanges(pg::Pool::Lease& conn, const Plan& plan, std::string& statement) {
  if (plan.type_changes.empty()) return Error();
  statement = "LOCK TABLE " + QuoteIdent(plan.table) + " IN ACCESS EXCLUSIVE MODE";
  if (Error err = conn.Exec(statement)) return err;
  for (const TypeChange& change : plan.type_changes) {
    statement = change.statement;
    auto lost = CountLosses(conn, plan.table, change);
    if (lost.err) return lost.err;
    if (lost.value > 0) {
      return Error("table " + plan.table + " column " + change.column + ": changing type " +
                   change.from + " to " + change.to + " would lose data in " +
                   RowsText(lost.value) + "; nothing changed");
    }
  }
  return Error();
}

Error RunInTransaction(pg::Pool::Lease& conn, const Plan& plan, std::string& statement) {
  if (Error err = CheckTypeChanges(conn, plan, statement)) return err;
  for (const std::string& sql : plan.statements) {
    statement = sql;
    if (Error err = conn.Exec(sql)) return err;
  }
  statement = "COMMIT";
  return conn.Exec(statement);
}

// The whole transaction in one round trip.  On failure the server has
// skipped the rest, COMMIT included, and left the transaction aborted.
Error RunBatched(pg::Pool::Lease& conn, const Plan& plan) {
  std::string batch = "BEGIN;";
  for (const std::string& sql : plan.statements) batch += sql + ";";
  batch += "COMMIT";
  Error err = conn.Exec(batch);
  if (err) (void)conn.Exec("ROLLBACK");
  return err;
}

}  // namespace

Error ApplyPlan(pg::Pool& pool, const Plan& plan) {
  if (plan.statements.empty()) return Error();
  auto conn = pool.Borrow();
  if (conn.err) return conn.err;
  // Without type changes to check, a table goes in one round trip; should
  // it fail, it is run again statement by statement (from the state before,
  // as the failed try rolled back) so that the log names the failing one.
  if (plan.type_changes.empty() && !RunBatched(conn.value, plan)) return Error();
  std::string statement = "BEGIN";
  Error err = conn.value.Exec(statement);
  if (!err) err = RunInTransaction(conn.value, plan, statement);
  if (err) {
    if (statement != "BEGIN") (void)conn.value.Exec("ROLLBACK");
    pg::log::Error(err.message() + "\n[" + statement + "]");
  }
  return err;
}

Error AutoMigrate(pg::Pool& pool, const Record& record, std::string_view table) {
  auto plan = PlanMigration(pool, record, table);
  if (plan.err) {
    pg::log::Error(plan.err.message());
    return plan.err;
  }
  return ApplyPlan(pool, plan.value);
}

}  // namespace velmora::schema
