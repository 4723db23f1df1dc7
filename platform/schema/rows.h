// Writing and reading rows of a declared record, so that every value keeps
// the representation its column promises: lists as JSON arrays in `jsonb`
// and as PostgreSQL arrays in `int[]`, objects as JSON objects, an absent
// value as NULL.
//
// Insert leaves out the serial key while it is 0, and any absent value
// whose column has a default, so the database fills those in; it stamps
// empty autoCreateTime/autoUpdateTime fields with the current time, and
// stores the new id in the record.
#pragma once

#include <cstdint>

#include "platform/pg/pg.h"
#include "platform/schema/migrate.h"

namespace velmora::schema {

Result<uint64_t> InsertRow(pg::Pool& pool, const Record& record, std::string_view table, void* row);
// The same on a connection the caller holds, inside the caller's transaction.
Result<uint64_t> InsertRowOn(pg::Pool::Lease& conn, const Record& record, std::string_view table,
                             void* row);
Error SelectRowByID(pg::Pool& pool, const Record& record, std::string_view table, uint64_t id,
                    void* row);

template <TableRecord R>
Result<uint64_t> Insert(pg::Pool& pool, R& row) {
  return InsertRow(pool, DeclarationOf<R>(), row.TableName(), &row);
}

template <TableRecord R>
Result<R> SelectByID(pg::Pool& pool, uint64_t id) {
  Result<R> out;
  out.err = SelectRowByID(pool, DeclarationOf<R>(), out.value.TableName(), id, &out.value);
  return out;
}

}  // namespace velmora::schema
