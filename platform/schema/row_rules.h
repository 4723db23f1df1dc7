// The rules of one row about to be stored (see rules.h), checked against
// the rows the database holds rather than against a loaded set: a
// reference must find a live row of its target, a unique value must not be
// held by another row, and the rules that need no other row are checked on
// the row alone.  Runs on the caller's connection, inside its transaction,
// so that what it sees is what the write will land beside.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/pg/pg.h"
#include "platform/schema/rules.h"
#include "platform/schema/table.h"

namespace velmora::schema {

// The declared table of that name, or null when there is none.
using FindTable = std::function<const Table*(std::string_view name)>;

struct RowToCheck {
  const Table& table;
  const Record& record;
  const void* row;
  uint64_t id = 0;  // the row's own id (0 for a row not stored yet)
};

// Which rules: the keys of the table's unique indexes, which a write
// would fail on (checked before it, so that the refusal names the column),
// or every declared rule (checked on the row as stored, defaults filled).
enum class RowCheck { kIndexedKeys, kDeclaredRules };

// Every violation of the row's rules (errors and warnings).  A unique key
// that the database indexes counts soft-deleted rows, as its index does;
// a declared unique rule without an index counts live rows.
Result<std::vector<Violation>> CheckRowRules(pg::Pool::Lease& conn, const RowToCheck& row,
                                             RowCheck which, const FindTable& find_table,
                                             const CustomChecks& checks);

}  // namespace velmora::schema
