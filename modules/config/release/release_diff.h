// What changed between two versions of the configuration tables, table by
// table, rows matched by id: rows added, rows removed, and rows changed
// with each differing column's old and new cell.
#pragma once

#include <string>
#include <vector>

#include "modules/config/release/table_content.h"
#include "platform/schema/rules.h"

namespace velmora::release {

struct FieldChange {
  std::string column;
  pg::Cell old_value, new_value;
};
struct RowChange {
  std::string id;
  std::vector<FieldChange> fields;
};
struct TableDiff {
  std::string table;
  std::vector<std::string> added, removed;  // ids
  std::vector<RowChange> changed;
  bool empty() const { return added.empty() && removed.empty() && changed.empty(); }
};

// Tables are matched by name (a table on one side only counts all its
// rows as added or removed); the result is in the order of `to`, then the
// tables only `from` has.
std::vector<TableDiff> Diff(const std::vector<TableContent>& from,
                            const std::vector<TableContent>& to);

schema::Json ToJson(const TableDiff& diff);

}  // namespace velmora::release
