// Auto-migration of one declared record on a PostgreSQL pool.
//
// The catalog state of the table (existence, columns with type, nullability,
// default and comment, index names) is read in a single query; the
// statements follow from ddl.h and run one by one, without an enclosing
// transaction.  The first failing statement ends the migration with the
// database's error (statements before it stay applied) and is logged
// through the database layer's logger.
//
// A plan is the same statements without running them.
#pragma once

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
};

Result<Catalog> ReadCatalog(pg::Pool& pool, std::string_view table);

Result<Plan> PlanMigration(pg::Pool& pool, const Record& record, std::string_view table,
                           TimePoint now = std::chrono::system_clock::now());

// Runs the statements in order; stops at the first failure.
Error ApplyPlan(pg::Pool& pool, const Plan& plan);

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
