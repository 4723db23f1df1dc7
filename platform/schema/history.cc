/*
 * Stores and reads the change history through one record declaration. MigrateHistory,
 * AppendHistory and SelectHistory take the table's shape from HistoryEntry::Declaration, so the
 * column list is not spelled out a second time. Both readers supply a condition with its
 * parameters, and SelectHistory builds the query and decodes the cells. Appending uses the
 * caller's connection, which ties the entry to the transaction open there.
 */
#include "platform/schema/history.h"

#include "platform/schema/migrate.h"
#include "platform/schema/quote.h"
#include "platform/schema/rows.h"
#include "platform/schema/table.h"

namespace velmora::schema {

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// conditions in ReadHistory name table_name and row_id directly, the two columns of
// idx_history_row, and must follow if either is renamed.
const Record& HistoryEntry::Declaration() {
  using H = HistoryEntry;
  static const Record r =
      Declare<H>("HistoryEntry")
          .Field(VELMORA_MEMBER(H, ID), "primaryKey", "id")
          .Field(VELMORA_MEMBER(H, At), "column:at;not null;autoCreateTime:nano;comment:'时间'",
                 "at")
          .Field(VELMORA_MEMBER(H, Account), "type:varchar(64);not null;comment:'账号'", "account")
          .Field(VELMORA_MEMBER(H, Action), "type:varchar(16);not null;comment:'操作'", "action")
          .Field(VELMORA_MEMBER(H, Table),
                 "column:table_name;type:varchar(64);not null;index:idx_history_row,priority:1;"
                 "comment:'表名'",
                 "table")
          .Field(VELMORA_MEMBER(H, RowID),
                 "column:row_id;not null;index:idx_history_row,priority:2;comment:'行ID'", "row_id")
          .Field(VELMORA_MEMBER(H, Before), "type:jsonb;comment:'修改前'", "before")
          .Field(VELMORA_MEMBER(H, After), "type:jsonb;comment:'修改后'", "after")
          .Build();
  return r;
}

Error MigrateHistory(pg::Pool& pool) {
  return AutoMigrate(pool, HistoryEntry::Declaration(), kHistoryTable);
}

Error AppendHistory(pg::Pool::Lease& conn, HistoryEntry entry) {
  // The insert works on this function's own copy, so the caller sees just the error and must roll
  // back on it, or the change would land without its entry.
  auto id = InsertRowOn(conn, HistoryEntry::Declaration(), kHistoryTable, &entry);
  return id.err ? Error::Wrap("history", id.err) : Error();
}

namespace {

// The first `limit` entries `where` picks (its parameters are `params`),
// in id order.
Result<std::vector<HistoryEntry>> SelectHistory(pg::Pool& pool, const std::string& where,
                                                const pg::Params& params, size_t limit) {
  const Record& record = HistoryEntry::Declaration();
  auto derived = DeriveTable(record, kHistoryTable, std::chrono::system_clock::now());
  if (derived.err) return {{}, derived.err};
  const Table& t = derived.value;
  std::string columns;
  for (const Column& c : t.columns) columns += (columns.empty() ? "" : ",") + QuoteIdent(c.name);
  // `where` goes into the SQL as it stands, so values belong in `params`.
  auto rows =
      pool.Query("SELECT " + columns + " FROM " + QuoteIdent(kHistoryTable) + " WHERE " + where +
                     " ORDER BY " + QuoteIdent("id") + " LIMIT " + std::to_string(limit),
                 params);
  if (rows.err) return {{}, Error::Wrap("history", rows.err)};
  std::vector<HistoryEntry> out(rows.value.rows.size());
  for (size_t r = 0; r < out.size(); ++r) {
    for (size_t i = 0; i < t.columns.size(); ++i) {
      // Cells come back in the order of t.columns, and `field` leads from a column to its record
      // field. One cell that cannot be decoded fails the whole read, with no partial list.
      const FlatField& f = record.fields()[t.columns[i].field];
      if (Error err =
              f.ops->from_cell(f.get_mut(&out[r]), rows.value.rows[r][i], t.columns[i].form))
        return {{}, Error::Wrap("history column " + t.columns[i].name, err)};
    }
  }
  return {std::move(out), Error()};
}

}  // namespace

Result<std::vector<HistoryEntry>> ReadHistory(pg::Pool& pool, std::string_view table,
                                              uint64_t row_id, size_t limit) {
  return SelectHistory(pool,
                       QuoteIdent("table_name") + " = $1 AND " + QuoteIdent("row_id") + " = $2",
                       {std::string(table), std::to_string(row_id)}, limit);
}

Result<std::optional<HistoryEntry>> ReadHistoryEntry(pg::Pool& pool, uint64_t id) {
  auto found = SelectHistory(pool, QuoteIdent("id") + " = $1", {std::to_string(id)}, 1);
  if (found.err) return {std::nullopt, found.err};
  // An unknown id is not an error: the caller gets an empty optional and must test for it.
  if (found.value.empty()) return {std::nullopt, Error()};
  return {std::move(found.value.front()), Error()};
}

}  // namespace velmora::schema
