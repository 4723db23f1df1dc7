// Reading and editing the rows of declared tables one at a time, as an
// edit form or an operator's script does: every table, column and value is
// handled by its declaration, never by code written for one table.
//
// Rows travel as JSON objects keyed by column name, each value in the
// JSON form of its field (lists as arrays, objects as objects, times as
// RFC 3339 text).
//
//  - A list is read in pages with keyset paging: sorted by any column, then
//    by id, each page starting after the row whose id the last page ended
//    on, so a deep page costs what the first one does.
//  - A save decodes every value by its field and column (field_fit.h), then
//    checks the rules of the row (row_rules.h); a refusal names the column
//    and changes nothing.  An edit lands only while the row's updateTime is
//    still the one the editor loaded, compared in the same statement that
//    writes; otherwise the current row comes back as a conflict.
//  - Delete sets deleted_at (the row stays); restore clears it.
//  - Every change writes its history entry (history.h) in its transaction.
//
// Every statement names tables and columns from the declarations only and
// passes every value as a parameter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pg/pg.h"
#include "platform/schema/row_rules.h"

namespace velmora::schema {

// A declared table that rows are read from and written to.
struct TableAccess {
  const Record* record = nullptr;
  std::string name;
  std::function<std::shared_ptr<void>()> new_row;  // a zeroed row of the record
};

// Rows per page unless asked otherwise, and at most.
inline constexpr size_t kDefaultPageRows = 50;
inline constexpr size_t kMaxPageRows = 500;
// History entries answered for one row at most.
inline constexpr size_t kMaxHistoryEntries = 1000;

struct ListQuery {
  uint64_t after = 0;  // the id the previous page ended on; 0: the first page
  size_t limit = kDefaultPageRows;
  std::string sort = "id";  // a column
  bool descending = false;
  // Rows whose `column` holds exactly `value` (decoded like a saved value).
  std::string column;
  Json value;
  std::string text;      // rows whose text holds this, in any column, any case
  bool deleted = false;  // soft-deleted rows too
};

struct RowPage {
  std::vector<Json> rows;
  uint64_t next = 0;  // `after` of the next page; 0: this was the last
};

// What a save came to.  Errors of the database are the Result's error.
enum class SaveOutcome {
  kSaved,
  kNotFound,  // no row with that id
  kConflict,  // the row changed since it was loaded; `row` is the current one
  kRefused,   // a value or a rule refused it; see `problems`
};

struct FieldProblem {
  std::string column;
  std::string message;
};

struct SaveResult {
  SaveOutcome outcome = SaveOutcome::kSaved;
  Json row;  // saved: the row as stored; conflict: the row as it is now
  std::vector<FieldProblem> problems;
  std::vector<Violation> warnings;  // rules of warning severity the saved row breaks
};

class RowStore {
 public:
  // Derives every table; an error when a declaration has no `id` column.
  static Result<std::shared_ptr<RowStore>> Make(std::shared_ptr<pg::Pool> pool,
                                                std::vector<TableAccess> tables,
                                                CustomChecks checks = {});

  struct Entry {
    TableAccess access;
    Table table;
    std::string update_time;  // the autoUpdateTime column; empty: none
  };
  const std::vector<Entry>& tables() const { return tables_; }
  pg::Pool& pool() const { return *pool_; }
  // The checks of the custom rules, as given to Make.
  const CustomChecks& checks() const { return checks_; }
  // The table of that name, or null.
  const Entry* Find(std::string_view table) const;

  // Live rows of a table.
  Result<int64_t> Count(const Entry& table) const;
  // A refused query (unknown column, a value that does not decode) is an
  // invalid-input error.
  Result<RowPage> List(const Entry& table, const ListQuery& query) const;
  Result<std::optional<Json>> Get(const Entry& table, uint64_t id) const;

  // `fields`: column → value; system columns (id, the time stamps,
  // deleted_at) are ignored.  A column left out takes its default.
  Result<SaveResult> Create(const Entry& table, const Json& fields,
                            const std::string& account) const;
  // `loaded_update_time`: the row's updateTime as Get gave it.  Only the
  // columns in `fields` change.  `action` names the change in the history
  // ("revert": an earlier version's fields written again).
  Result<SaveResult> Update(const Entry& table, uint64_t id, const Json& fields,
                            const Json& loaded_update_time, const std::string& account,
                            const std::string& action = "edit") const;
  // Soft delete (`deleted` true) or restore.  A restore checks the row's
  // rules again: while it was deleted, another row may have taken its key.
  Result<SaveResult> SetDeleted(const Entry& table, uint64_t id, bool deleted,
                                const std::string& account) const;

 private:
  RowStore() = default;
  struct Txn;
  struct Locked {
    std::shared_ptr<void> row;
    Json json;
  };
  // Runs `body` in a transaction; a save it reports is committed with its
  // history entry, anything else rolled back.
  Result<SaveResult> Write(const Entry& table, const std::string& action,
                           const std::string& account,
                           const std::function<Result<SaveResult>(Txn&)>& body) const;
  Result<std::vector<Violation>> Check(Txn& tx, const Entry& table, const void* row, uint64_t id,
                                       RowCheck which) const;
  // The row a write returned, checked against every declared rule.
  Result<SaveResult> Stored(Txn& tx, const Entry& table, const pg::Rows& rows) const;
  Result<std::optional<Locked>> Lock(Txn& tx, const Entry& table, uint64_t id) const;
  // ", updateTime = ..." for a table with an update stamp; empty otherwise.
  std::string Stamp(const Entry& table) const;

  std::shared_ptr<pg::Pool> pool_;
  std::vector<Entry> tables_;
  CustomChecks checks_;
};

}  // namespace velmora::schema
