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
//   GET    /api/tables/T/export              the table as `velmora data export` writes
//                                            it (CSV), a download
//   POST   /api/tables/T/import              {"csv": TEXT} as `velmora data import`
//                                            reads it: the dry run, the rows added,
//                                            changed (old and new) and deleted, the
//                                            rules' findings and "basis", the
//                                            checksum of the table it ran on;
//                                            {"csv", "basis", "apply": true}: the same
//                                            import applied, unless the table
//                                            changed since (409); "delete_missing":
//                                            true soft-deletes the rows left out
//   POST   /api/tables/T/rows/ID/history/H/revert
//                                            an earlier version back as a new edit:
//                                            history entry H's fields, with the
//                                            loaded "updateTime"; the history names
//                                            it "revert"
//
// Refusals are {"error": message} with 400 (a malformed request), 404 (no
// such table or row), 409 (changed since loaded: "current" holds the row
// as it is now), 413 (an import over the request limit), 422 (a value or
// rule refused: "fields" maps each column to why; an import's "violations")
// or 503 (the database failed).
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
// The table as CSV into `csv`; another reply when it cannot be.
ApiReply ExportTable(const schema::RowStore& store, const std::string& table, std::string& csv);
ApiReply ImportTable(RowWrite& write, const std::string& table, const std::string& body);

// `entry`: the id of one of the row's history entries (404 otherwise).
ApiReply RevertTableRow(RowWrite& write, const std::string& table, const std::string& id,
                        const std::string& entry, const std::string& body);
ApiReply DeleteTableRow(RowWrite& write, const std::string& table, const std::string& id,
                        bool deleted);

}  // namespace velmora::cli
