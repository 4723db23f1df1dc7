// The change history of edited rows: a table this system owns, one entry
// per create, edit, delete and restore, written in the same transaction as
// the change itself, so a change without its entry never lands.  An entry
// says who, when, which table and row, what was done and the row's fields
// before and after (null before a create).
//
// The table is declared here like any record and created or brought up to
// date by MigrateHistory (the schema migration runs it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pg/pg.h"
#include "platform/schema/record.h"

namespace velmora::schema {

inline constexpr const char* kHistoryTable = "velmora_history";

// A JSON document stored as one `jsonb` value, whatever its shape.
struct JsonDoc {
  Json value;
  Json ToJson() const { return value; }
  static Result<JsonDoc> FromJson(const Json& j) { return {JsonDoc{j}, Error()}; }
};

struct HistoryEntry {
  uint64_t ID = 0;
  std::optional<TimePoint> At;
  std::string Account;  // who made the change; "local" without accounts
  std::string Action;   // create, edit, revert, delete, restore, import
  std::string Table;
  uint64_t RowID = 0;
  JsonDoc Before, After;

  static const Record& Declaration();
};

Error MigrateHistory(pg::Pool& pool);

// Adds `entry` (its ID and time are filled in) on the caller's connection,
// inside the caller's transaction.
Error AppendHistory(pg::Pool::Lease& conn, HistoryEntry entry);

// A row's entries, oldest first, at most `limit` of them.
Result<std::vector<HistoryEntry>> ReadHistory(pg::Pool& pool, std::string_view table,
                                              uint64_t row_id, size_t limit);

// The entry with that id, or nothing.
Result<std::optional<HistoryEntry>> ReadHistoryEntry(pg::Pool& pool, uint64_t id);

}  // namespace velmora::schema
