/*
 * Brings a PostgreSQL table in line with a declared record. PlanMigration compares the derived
 * table with the catalog and collects statements without changing anything; ApplyPlan runs them in
 * one transaction and tries again while another session holds a lock. Within a try, TryPlan sends
 * one batch when there are no type changes, and otherwise, or after a failed batch, goes statement
 * by statement. There `statement` is handed down by reference and names the step in hand, so that
 * ApplyPlan can log it, report it and derive the lock mode. AutoMigrate joins both halves.
 */
#include "platform/schema/migrate.h"

#include <optional>
#include <thread>

#include "platform/pg/pglog.h"
#include "platform/schema/quote.h"

namespace velmora::schema {
namespace {

// One row per column ('c'), per index ('i': its key columns joined by a
// unit separator, none for an expression or partial index; unique), per
// other object of the schema under a declared index name ('n': what it is),
// per later schema of the search path holding the table ('s'), one for the
// table ('t') and one naming the target schema ('z').
constexpr std::string_view kCatalogQuery = R"(
WITH t AS (
  SELECT c.oid FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = current_schema() AND c.relname = $1 AND c.relkind IN ('r', 'p'))
SELECT 't' AS kind, NULL::int AS pos, NULL::text AS name, NULL::text AS type,
       NULL::bool AS not_null, NULL::text AS dflt, NULL::text AS comment FROM t
UNION ALL
SELECT 'z', NULL, current_schema()::text, NULL, NULL, NULL, NULL
UNION ALL
SELECT 's', NULL, n.nspname::text, NULL, NULL, NULL, NULL
FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relname = $1 AND c.relkind IN ('r', 'p') AND n.nspname <> current_schema()
  AND n.nspname = ANY (current_schemas(false))
UNION ALL
SELECT 'n', NULL, c.relname::text,
       CASE WHEN c.relkind IN ('i', 'I') THEN
         COALESCE((SELECT 'constraint ' || k.conname || ' of table ' || r.relname
                   FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_class r ON r.oid = k.conrelid
                   WHERE k.conindid = c.oid LIMIT 1),
                  (SELECT 'an index of table ' || r.relname
                   FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class r ON r.oid = x.indrelid
                   WHERE x.indexrelid = c.oid))
       ELSE CASE c.relkind WHEN 'r' THEN 'a table' WHEN 'p' THEN 'a table' WHEN 'v' THEN 'a view'
            WHEN 'm' THEN 'a materialized view' WHEN 'S' THEN 'a sequence'
            WHEN 'f' THEN 'a foreign table' ELSE 'another object' END END,
       NULL, NULL, NULL
FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = current_schema() AND c.relname = ANY ($2::text[])
  AND NOT EXISTS (SELECT 1 FROM t JOIN pg_catalog.pg_index x ON x.indrelid = t.oid
                  WHERE x.indexrelid = c.oid)
UNION ALL
SELECT 'c', a.attnum, a.attname::text, pg_catalog.format_type(a.atttypid, a.atttypmod),
       a.attnotnull, pg_catalog.pg_get_expr(d.adbin, d.adrelid),
       pg_catalog.col_description(a.attrelid, a.attnum)
FROM t JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped
LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
UNION ALL
SELECT 'i', NULL, ic.relname::text,
       CASE WHEN x.indexprs IS NULL AND x.indpred IS NULL THEN
         (SELECT string_agg(a.attname::text, chr(31) ORDER BY k.ord)
          FROM unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)
          JOIN pg_catalog.pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum)
       END,
       x.indisunique, NULL, NULL
FROM t JOIN pg_catalog.pg_index x ON x.indrelid = t.oid
JOIN pg_catalog.pg_class ic ON ic.oid = x.indexrelid
ORDER BY 1, 2)";

// A text[] literal of `names`, each quoted.
std::string ArrayLiteral(const std::vector<std::string>& names) {
  // Quoting keeps commas, braces and the word NULL inside a name as plain text; within the quotes,
  // a quote or backslash needs a backslash before it. No names give {}, which matches nothing in
  // the query's ANY.
  std::string out = "{";
  for (const std::string& name : names) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// A missing value, sent for an expression or partial index, gives an empty list. Otherwise the
// loop takes each piece that ends in a separator, and the piece after the last one is added behind
// it.
std::vector<std::string> SplitColumns(const std::optional<std::string>& joined) {
  std::vector<std::string> out;
  if (!joined) return out;
  size_t start = 0;
  for (size_t at; (at = joined->find('\x1f', start)) != std::string::npos; start = at + 1)
    out.push_back(joined->substr(start, at - start));
  out.push_back(joined->substr(start));
  return out;
}

}  // namespace

Result<Catalog> ReadCatalog(pg::Pool& pool, std::string_view table,
                            const std::vector<std::string>& index_names) {
  auto rows = pool.Query(kCatalogQuery, {std::string(table), ArrayLiteral(index_names)});
  if (rows.err) return {Catalog{}, rows.err};
  Catalog catalog;
  // Cells follow the query's columns: kind, position, name, type, not-null, default, comment. Rows
  // are sorted by kind and position, so table columns arrive in their stored order.
  for (const auto& row : rows.value.rows) {
    const std::string& kind = row[0].value_or("");
    if (kind == "t") {
      catalog.exists = true;
    } else if (kind == "c") {
      catalog.columns.push_back(
          {row[2].value_or(""), row[3].value_or(""), row[4].value_or("") == "t", row[5], row[6]});
    } else if (kind == "i") {
      // Index rows reuse the slots: the key columns come in the type cell and uniqueness in the
      // not-null cell.
      catalog.indexes.push_back(
          {row[2].value_or(""), SplitColumns(row[3]), row[4].value_or("") == "t"});
    } else if (kind == "n") {
      catalog.taken.push_back({row[2].value_or(""), row[3].value_or("another object")});
    } else if (kind == "s") {
      catalog.elsewhere.push_back(row[2].value_or(""));
    } else if (kind == "z") {
      catalog.schema = row[2].value_or("");
    }
  }
  return {std::move(catalog), Error()};
}

Result<std::string> TargetSchema(pg::Pool& pool) {
  auto rows = pool.Query("SELECT current_schema()");
  if (rows.err) return {"", rows.err};
  // current_schema() answers one row holding NULL when no schema of the search path exists, so the
  // cell is tested too.
  if (rows.value.rows.empty() || !rows.value.rows[0][0])
    return {"", Error("no schema of the search path exists")};
  return {*rows.value.rows[0][0], Error()};
}

namespace {

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : std::string(separator)) + p;
  return out;
}

// Refuses a target schema other than the one meant, and a new table that
// would hide one stored later on the search path.
Error CheckTarget(std::string_view table, const Catalog& catalog, const MigrationOptions& options) {
  if (catalog.schema.empty()) return Error("no schema of the search path exists");
  // The catalog was read from the first schema of the search path, so with a different one in the
  // options the comparison would be against the wrong table.
  if (!options.schema.empty() && options.schema != catalog.schema) {
    return Error("table " + std::string(table) + ": the target schema is " + catalog.schema +
                 " (first on the search path), not " + options.schema +
                 " as velmora.database.schema says; nothing changed");
  }
  // With search path "a, b" and the table stored in b, a new table in a would be found first by
  // its bare name. Naming schema a in the options accepts that.
  if (options.schema.empty() && !catalog.exists && !catalog.elsewhere.empty()) {
    return Error("table " + std::string(table) + " is not in schema " + catalog.schema +
                 " (first on the search path) but in " + Joined(catalog.elsewhere, ", ") +
                 ": creating it would hide the stored one; set velmora.database.schema to the "
                 "schema meant, or change the search path; nothing changed");
  }
  return Error();
}

}  // namespace

Result<Plan> PlanMigration(pg::Pool& pool, const Record& record, std::string_view table,
                           TimePoint now, const MigrationOptions& options) {
  auto derived = DeriveTable(record, std::string(table), now);
  if (derived.err) return {Plan{}, derived.err};
  std::vector<std::string> index_names;
  for (const Index& index : derived.value.indexes) index_names.push_back(index.name);
  auto catalog = ReadCatalog(pool, table, index_names);
  if (catalog.err) return {Plan{}, catalog.err};
  if (Error err = CheckTarget(table, catalog.value, options)) return {Plan{}, err};
  // In PostgreSQL, indexes share one namespace per schema with tables, views and sequences, so a
  // taken name stops the plan before a statement runs.
  std::vector<std::string> conflicts = IndexNameConflicts(derived.value, catalog.value);
  if (!conflicts.empty()) {
    return {Plan{}, Error("table " + std::string(table) + ": " + Joined(conflicts, "; ") +
                          "; nothing changed")};
  }
  // The parts are computed from one derived table and one catalog reading, so they agree with each
  // other; the initialisers must follow the member order of Plan. The plan describes that moment,
  // and ApplyPlan does not refresh it.
  Plan plan{std::string(table),
            catalog.value.exists,
            MigrationStatements(derived.value, catalog.value),
            TypeChanges(derived.value, catalog.value),
            DailyDefaultMoves(derived.value, catalog.value),
            UndeclaredObjects(derived.value, catalog.value)};
  return {std::move(plan), Error()};
}

Result<std::vector<std::string>> SchemaTables(pg::Pool& pool) {
  // Partitions are left out, while their partitioned parent, relkind 'p', is listed.
  auto rows = pool.Query(
      "SELECT c.relname::text FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND NOT c.relispartition "
      "ORDER BY 1",
      {});
  std::vector<std::string> names;
  if (rows.err) return {names, rows.err};
  for (const auto& row : rows.value.rows) names.push_back(row[0].value_or(""));
  return {names, Error()};
}

Result<int64_t> CountLosses(pg::Pool::Lease& conn, std::string_view table,
                            const TypeChange& change) {
  auto rows = conn.Query(LossQuery(table, change));
  if (rows.err) return {0, rows.err};
  // A missing or NULL count is an error rather than zero: taken as zero, it would let a type
  // change through unchecked.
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
    // The count runs on the connection that holds the lock; through another one it would wait for
    // that very lock.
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

// Expects BEGIN and the lock timeout to have been sent already. On failure it returns without
// ending the transaction, and TryPlan rolls it back.
Error RunInTransaction(pg::Pool::Lease& conn, const Plan& plan, std::string& statement) {
  if (Error err = CheckTypeChanges(conn, plan, statement)) return err;
  for (const std::string& sql : plan.statements) {
    statement = sql;
    if (Error err = conn.Exec(sql)) return err;
  }
  // COMMIT can fail as well, for instance on a deferred constraint, so it is recorded like the
  // other steps.
  statement = "COMMIT";
  return conn.Exec(statement);
}

// Every statement of the transaction waits this long at most for a lock.
std::string LockTimeout(const MigrationOptions& options) {
  // SET LOCAL ends with the transaction, so the connection does not carry the limit back to the
  // pool. A count of 0 would switch the timeout off in PostgreSQL.
  return "SET LOCAL lock_timeout = '" + std::to_string(options.statement_lock_timeout.count()) +
         "ms'";
}

// The whole transaction in one round trip.  On failure the server has
// skipped the rest, COMMIT included, and left the transaction aborted.
Error RunBatched(pg::Pool::Lease& conn, const Plan& plan, const MigrationOptions& options) {
  std::string batch = "BEGIN;" + LockTimeout(options) + ";";
  for (const std::string& sql : plan.statements) batch += sql + ";";
  batch += "COMMIT";
  Error err = conn.Exec(batch);
  // The connection would otherwise stay in the aborted transaction and refuse the next statements.
  // The batch's error is the one worth returning, so the rollback's is dropped.
  if (err) (void)conn.Exec("ROLLBACK");
  return err;
}

// One try at the table.  Without type changes to check, a table goes in one
// round trip; should it fail, it is run again statement by statement (from
// the state before, as the failed try rolled back) so that `statement`
// names the failing one.
Error TryPlan(pg::Pool::Lease& conn, const Plan& plan, const MigrationOptions& options,
              std::string& statement) {
  // A batch that fails on a lock timeout takes the second path too, so one try may wait for the
  // lock twice.
  if (plan.type_changes.empty() && !RunBatched(conn, plan, options)) return Error();
  statement = "BEGIN";
  Error err = conn.Exec(statement);
  if (!err) {
    statement = LockTimeout(options);
    err = conn.Exec(statement);
  }
  if (!err) err = RunInTransaction(conn, plan, statement);
  // If BEGIN itself failed there is no transaction to end. After a COMMIT the server refused, the
  // rollback merely draws a warning.
  if (err && statement != "BEGIN") (void)conn.Exec("ROLLBACK");
  return err;
}

// ApplyPlan's retry loop rests on this answer: an error of another kind ends it at once, as does
// success.
bool IsLockTimeout(const Error& err) {
  return err.is(ErrorKind::kLimitReached) && err.limit() == Limit::kTime;
}

// "5m", "90s", "1500ms".
std::string DurationText(std::chrono::milliseconds d) {
  // The largest unit that divides evenly is used: 90000 ms leaves 30000 over a minute but nothing
  // over a second, so it reads "90s".
  if (d.count() % 60000 == 0) return std::to_string(d.count() / 60000) + "m";
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// The lock a migration statement takes on its table.
std::string_view LockMode(std::string_view statement) {
  // Serves the error message and takes no lock itself. In PostgreSQL a plain CREATE INDEX blocks
  // writes but not reads; the other statements are reported with the strongest mode.
  return statement.starts_with("CREATE INDEX") || statement.starts_with("CREATE UNIQUE INDEX")
             ? "SHARE"
             : "ACCESS EXCLUSIVE";
}

}  // namespace

Error ApplyPlan(pg::Pool& pool, const Plan& plan, const MigrationOptions& options,
                std::string* failed_statement) {
  // An empty plan ends here without borrowing a connection. Otherwise one connection is held
  // through the tries and the pauses between them.
  if (plan.statements.empty()) return Error();
  auto conn = pool.Borrow();
  if (conn.err) return conn.err;
  // A lock another session holds: rolled back at once, so that reads do not
  // queue behind the waiting statement, and tried again a little later.
  const auto until = std::chrono::steady_clock::now() + options.lock_wait;
  std::string statement;
  Error err;
  for (;;) {
    err = TryPlan(conn.value, plan, options, statement);
    // The deadline is looked at after a try, so there is at least one even with a lock_wait of
    // zero, and the last may end later than the deadline. The steady clock keeps it independent of
    // changes to the system time.
    if (!IsLockTimeout(err) || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(options.retry_pause);
  }
  if (IsLockTimeout(err)) {
    err = Error::LimitReached(Limit::kTime,
                              "table " + plan.table + ": another session holds a lock on it: the " +
                                  std::string(LockMode(statement)) + " lock on " + plan.table +
                                  " was not granted within " + DurationText(options.lock_wait) +
                                  " (tries of " + DurationText(options.statement_lock_timeout) +
                                  " each); nothing changed");
  }
  if (err && options.log_failures) pg::log::Error(err.message() + "\n[" + statement + "]");
  if (err && failed_statement != nullptr) *failed_statement = statement;
  return err;
}

Error AutoMigrate(pg::Pool& pool, const Record& record, std::string_view table,
                  const MigrationOptions& options) {
  auto plan = PlanMigration(pool, record, table, std::chrono::system_clock::now(), options);
  // PlanMigration returns its errors without logging them, so that is done here; ApplyPlan logs
  // its own when the options ask for it.
  if (plan.err) {
    pg::log::Error(plan.err.message());
    return plan.err;
  }
  return ApplyPlan(pool, plan.value, options);
}

}  // namespace velmora::schema
