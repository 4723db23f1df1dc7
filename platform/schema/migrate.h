// Auto-migration of one declared record on a PostgreSQL pool.
//
// The catalog state of the table (existence, columns with type, nullability,
// default and comment, index names) is read in a single query; the
// statements follow from ddl.h and run inside one transaction per table
// (in one round trip when no type change needs checking).  The first
// failing statement ends the migration with the database's error and rolls
// the transaction back, so the table stays exactly as it was (PostgreSQL's
// DDL is transactional); the failure is logged through the database
// layer's logger.
//
// A type change runs only when no stored value would be lost: inside the
// transaction the table is locked, and every changed column's values are
// converted to the new type and back; one that does not come back
// unchanged refuses the whole table with an error naming the table, the
// column, both types and the number of rows that do not fit.
//
// Indexes are compared by columns and uniqueness, not by name: a declared
// index that the table has under another name is not created again.  One
// that is missing while its name belongs to another object (an index of
// another table, a different index of this one, a view) fails the table's
// plan with the reason, since CREATE INDEX IF NOT EXISTS would skip it.
//
// The target schema is the first one of the search path (current_schema()).
// A table missing there but present in a later schema of the path would be
// created empty in front of the stored one and hide it: the plan fails,
// unless MigrationOptions::schema names the target (then the plan fails when
// the target is any other schema).
//
// Every statement waits at most MigrationOptions::statement_lock_timeout for
// its lock (so reads queued behind it wait no longer); a table whose lock
// is taken is tried again until MigrationOptions::lock_wait has passed, and
// then fails with an error naming the lock and the statement.
//
// A plan is the same statements without running them.
//
// Several processes migrating one database serialise on the migration lock
// that the caller holds for a whole registration run (zovi::LockMigrations).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pg/pg.h"
#include "platform/schema/ddl.h"

namespace velmora::schema {

struct MigrationOptions {
  std::chrono::milliseconds statement_lock_timeout{1000};
  std::chrono::milliseconds lock_wait{std::chrono::minutes(5)};
  std::chrono::milliseconds retry_pause{250};  // between tries of a table
  std::string schema;  // the schema meant; empty: refuse to hide a stored table
  // A failure goes to the database layer's logger; off for callers that
  // report it themselves.
  bool log_failures = true;
};

struct Plan {
  std::string table;
  bool exists = false;  // the table was there: the statements alter it
  std::vector<std::string> statements;
  std::vector<TypeChange> type_changes;  // of `statements`, to check before they run
  std::vector<std::string> daily_moves;  // of `statements`: see DailyDefaultMoves()
  Undeclared undeclared;                 // what the table holds beyond its declaration
};

// The tables (plain and partitioned) of the target schema, by name.
Result<std::vector<std::string>> SchemaTables(pg::Pool& pool);

// The catalog of `table` in the target schema; `index_names`: the declared
// indexes, whose names are looked up among the schema's other objects.
Result<Catalog> ReadCatalog(pg::Pool& pool, std::string_view table,
                            const std::vector<std::string>& index_names = {});

// The schema tables go to: the first schema of the search path that exists.
Result<std::string> TargetSchema(pg::Pool& pool);

Result<Plan> PlanMigration(pg::Pool& pool, const Record& record, std::string_view table,
                           TimePoint now = std::chrono::system_clock::now(),
                           const MigrationOptions& options = {});

// Runs the statements in order in one transaction, after the type changes'
// loss check; stops at the first failure and rolls back.  A lock not had
// within the statement's time-out rolls back and tries again (see above).
// On failure, `failed_statement` (when given) receives the statement the
// error is about.
Error ApplyPlan(pg::Pool& pool, const Plan& plan, const MigrationOptions& options = {},
                std::string* failed_statement = nullptr);

// The rows of the table whose value `change` would lose (see LossQuery()).
Result<int64_t> CountLosses(pg::Pool::Lease& conn, std::string_view table,
                            const TypeChange& change);

Error AutoMigrate(pg::Pool& pool, const Record& record, std::string_view table,
                  const MigrationOptions& options = {});

// A table record: declared, and naming its own table.
template <typename R>
concept TableRecord = Declarable<R> && requires(const R& r) {
  { r.TableName() } -> std::convertible_to<std::string>;
};

template <TableRecord R>
Error AutoMigrate(pg::Pool& pool, const R& record) {
  return AutoMigrate(pool, DeclarationOf<R>(), record.TableName());
}

}  // namespace velmora::schema
