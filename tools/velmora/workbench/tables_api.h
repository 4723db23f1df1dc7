// The tables API of `velmora serve`, apart from HTTP: every declared table
// read and edited through the row store (platform/schema/row_store.h).
//
//   GET    /api/tables                       the tables, their row counts and columns
//   GET    /api/tables/T/rows                a page: after=ID, limit=N, sort=COL,
//                                            desc=1, column=COL&value=V, filter=TEXT, deleted=1
//   GET    /api/tables/T/rows/ID             one row (deleted ones too)
//   POST   /api/tables/T/rows                create: {"COL": value, ...}
//   PUT    /api/tables/T/rows/ID             edit: the changed columns and the loaded "updateTime"
//   DELETE /api/tables/T/rows/ID             soft delete
//   POST   /api/tables/T/rows/ID/restore     undo a soft delete
//   GET    /api/tables/T/rows/ID/history     the row's history, oldest first
//
// Refusals are {"error": message} with 400 (a malformed request), 404 (no
// such table or row), 409 (changed since loaded: "current" holds the row
// as it is now), 422 (a value or rule refused: "fields" maps each column
// to why) or 503 (the database failed).
#pragma once

#include <map>
#include <string>

#include "platform/schema/row_store.h"
#include "tools/velmora/workbench/workbench_api.h"

namespace velmora::cli {

using QueryParams = std::multimap<std::string, std::string>;

ApiReply ListTables(const schema::RowStore& store);
ApiReply ListTableRows(const schema::RowStore& store, const std::string& table,
                       const QueryParams& query);
ApiReply GetTableRow(const schema::RowStore& store, const std::string& table,
                     const std::string& id);
ApiReply RowHistory(const schema::RowStore& store, const std::string& table, const std::string& id);

// The writes.  `account` is who the history entry names; `saved` receives
// a line for the log.
struct RowWrite {
  const schema::RowStore& store;
  std::string account;
  std::string saved;
};
ApiReply CreateTableRow(RowWrite& write, const std::string& table, const std::string& body);
ApiReply UpdateTableRow(RowWrite& write, const std::string& table, const std::string& id,
                        const std::string& body);
ApiReply DeleteTableRow(RowWrite& write, const std::string& table, const std::string& id,
                        bool deleted);

}  // namespace velmora::cli
