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
// A plan is the same statements without running them.
//
// Several processes migrating one database serialise on the migration lock
// that the caller holds for a whole registration run (zovi::LockMigrations).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pg/pg.h"
#include "platform/schema/ddl.h"

namespace velmora::schema {

struct Plan {
  std::string table;
  bool exists = false;  // the table was there: the statements alter it
  std::vector<std::string> statements;
  std::vector<TypeChange> type_changes;  // of `statements`, to check before they run
};

Result<Catalog> ReadCatalog(pg::Pool& pool, std::string_view table);

Result<Plan> PlanMigration(pg::Pool& pool, const Record& record, std::string_view table,
                           TimePoint now = std::chrono::system_clock::now());

// Runs the statements in order in one transaction, after the type changes'
// loss check; stops at the first failure and rolls back.
Error ApplyPlan(pg::Pool& pool, const Plan& plan);

// The rows of the table whose value `change` would lose (see LossQuery()).
Result<int64_t> CountLosses(pg::Pool::Lease& conn, std::string_view table,
                            const TypeChange& change);

Error AutoMigrate(pg::Pool& pool, const Record& record, std::string_view table);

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
