/*
 * Compares two sets of table contents and reports the rows added, removed and changed, down to
 * single cells. Diff pairs tables by name and gives each pair to DiffTable, which looks rows up by
 * id on both sides; ToJson renders one table's result.
 */
#include "modules/config/release/release_diff.h"

#include <algorithm>
#include <map>

namespace velmora::release {
namespace {

// Rows by id, each as column name -> cell.
using RowsById = std::map<std::string, std::map<std::string, pg::Cell>>;

// A null content gives an empty map, so a table present on one side only comes out as all added or
// all removed. Rows with no id share the empty key, and rows with equal ids merge, later cells
// winning. A row must not have more cells than there are columns.
RowsById Index(const TableContent* content) {
  RowsById out;
  if (!content) return out;
  size_t id = 0;
  while (id < content->columns.size() && content->columns[id] != "id") ++id;
  for (const auto& row : content->rows) {
    auto& cells = out[id < row.size() ? row[id].value_or("") : ""];
    for (size_t k = 0; k < row.size(); ++k) cells[content->columns[k]] = row[k];
  }
  return out;
}

TableDiff DiffTable(const std::string& name, const TableContent* from, const TableContent* to) {
  TableDiff diff{name, {}, {}, {}};
  RowsById old_rows = Index(from), new_rows = Index(to);
  for (const auto& [id, cells] : new_rows) {
    auto was = old_rows.find(id);
    if (was == old_rows.end()) {
      diff.added.push_back(id);
      continue;
    }
    RowChange change{id, {}};
    for (const auto& [column, cell] : cells) {
      auto old_cell = was->second.find(column);
      // A column the old row lacks counts as NULL, so a new column is reported only where it holds
      // a value.
      pg::Cell before = old_cell == was->second.end() ? pg::Cell() : old_cell->second;
      if (before != cell) change.fields.push_back({column, before, cell});
    }
    // The reverse case: a dropped column is reported only where it held a value.
    for (const auto& [column, cell] : was->second)
      if (!cells.count(column) && cell) change.fields.push_back({column, cell, pg::Cell()});
    if (!change.fields.empty()) diff.changed.push_back(std::move(change));
  }
  for (const auto& [id, cells] : old_rows)
    if (!new_rows.count(id)) diff.removed.push_back(id);
  // Ids compare as numbers in the output.
  auto numeric = [](const std::string& a, const std::string& b) {
    // Fewer digits means a smaller number, so "9" sorts before "10". This holds for non-negative
    // ids without leading zeros.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  std::sort(diff.added.begin(), diff.added.end(), numeric);
  std::sort(diff.removed.begin(), diff.removed.end(), numeric);
  std::sort(diff.changed.begin(), diff.changed.end(),
            [&](const RowChange& a, const RowChange& b) { return numeric(a.id, b.id); });
  return diff;
}

}  // namespace

std::vector<TableDiff> Diff(const std::vector<TableContent>& from,
                            const std::vector<TableContent>& to) {
  std::map<std::string, const TableContent*> old_tables;
  for (const TableContent& t : from) old_tables[t.table] = &t;
  std::vector<TableDiff> out;
  for (const TableContent& t : to) {
    auto it = old_tables.find(t.table);
    // Unchanged tables are kept in the result, with empty lists.
    out.push_back(DiffTable(t.table, it == old_tables.end() ? nullptr : it->second, &t));
    if (it != old_tables.end()) old_tables.erase(it);
  }
  // What is left in the map exists only in `from`; walking the vector instead keeps its order.
  for (const TableContent& t : from)
    if (old_tables.count(t.table)) out.push_back(DiffTable(t.table, &t, nullptr));
  return out;
}

schema::Json ToJson(const TableDiff& diff) {
  // A NULL cell becomes JSON null, which keeps it distinct from an empty string.
  auto cell = [](const pg::Cell& c) { return c ? schema::Json(*c) : schema::Json(); };
  schema::Json changed = schema::Json::array();
  for (const RowChange& row : diff.changed) {
    schema::Json fields = schema::Json::object();
    for (const FieldChange& f : row.fields)
      fields[f.column] = {{"old", cell(f.old_value)}, {"new", cell(f.new_value)}};
    changed.push_back({{"id", row.id}, {"fields", std::move(fields)}});
  }
  return {{"table", diff.table},
          {"added", diff.added},
          {"removed", diff.removed},
          {"changed", std::move(changed)}};
}

}  // namespace velmora::release
