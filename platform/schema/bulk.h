// Reading a whole table of a declared record: every live row (deleted_at
// NULL; a table without that column has only live rows), in id order,
// decoded by the declaration.  The rows come in one query in PostgreSQL's
// binary form, so integers, times and integer arrays are never printed by
// the server nor parsed here; `jsonb` lists and objects are parsed from
// their JSON text, and decimal columns are read as their exact text.
//
// A value that does not fit its field (a `jsonb` list that is an object, a
// number out of the member's range, a NULL array element) fails the whole
// read with an invalid-input error naming the table, the row's id and the
// column; the rows delivered so far must then be dropped by the caller.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/pg/pg.h"
#include "platform/schema/migrate.h"

namespace velmora::schema {

// Makes room for this many rows in the caller's collection; called once,
// before the first row is added.
using ReserveRows = std::function<void(size_t count)>;
// Adds a zeroed row to the caller's collection and returns it; called once
// per row, in order, and only the latest row is written to.
using AddRow = std::function<void*()>;

Error SelectLiveRows(pg::Pool::Lease& conn, const Record& record, std::string_view table,
                     const ReserveRows& reserve, const AddRow& add_row);

template <TableRecord R>
Result<std::vector<R>> SelectLive(pg::Pool::Lease& conn) {
  Result<std::vector<R>> out;
  out.err = SelectLiveRows(
      conn, DeclarationOf<R>(), R().TableName(), [&out](size_t n) { out.value.reserve(n); },
      [&out]() -> void* { return &out.value.emplace_back(); });
  if (out.err) out.value.clear();
  return out;
}

}  // namespace velmora::schema
