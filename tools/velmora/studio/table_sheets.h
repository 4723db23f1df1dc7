// The configuration tables as sheets, in and out: what `velmora data
// export` writes and `velmora data import` reads, for the command line and
// the tables page alike.
//
// Cell form, shared by CSV and JSON: a field's JSON value, with text and
// times (RFC 3339 with their offset) written as they are, lists and objects
// as JSON text ([1,2], {"color":...}) and an absent value (NULL) as an
// empty cell; in JSON files the values stay JSON values.  CSV is UTF-8
// with a byte order mark, a header row of column names and RFC 4180
// quoting.
//
// An import is one transaction.  Rows are matched by id: a known live row
// whose cells differ is updated (its autoUpdateTime stamped), a row
// without an id or with an unknown one is inserted, and a live row the
// sheet leaves out stays unless delete_missing soft-deletes it.  After the
// changes the set is loaded again inside the transaction and every rule
// runs on it, so the rules see the set as it would be; an error anywhere
// rolls everything back.  A dry run does the same and always rolls back.
// New rows get ids above the table's largest instead of drawing from the
// id sequence, which a rollback would not give back; the sequence is moved
// past them only once the import is sure to be committed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/config/model/config_set.h"
#include "platform/pg/pg.h"
#include "platform/schema/rules.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {

// What one import may read: its sheets together, and their rows together.
inline constexpr size_t kMaxImportBytes = 64u << 20;
inline constexpr size_t kMaxImportRows = 500000;

// One table's rows as columns and cells; `line` is where a row starts
// (CSV) or its place in the list of rows (JSON).
struct Sheet {
  std::string table, file;
  bool csv = true;
  std::vector<std::string> columns;
  struct Row {
    size_t line = 0;
    std::vector<Json> cells;  // JSON values; CSV cells are strings until typed
  };
  std::vector<Row> rows;

  std::string Place(size_t line) const;
};

// ---- export ----

// Every declared column of `table`, its live rows in id order, as JSON
// values.
Result<Sheet> SheetOf(const model::ConfigTableBase& table);
std::string CsvText(const Sheet& sheet);
std::string JsonSheetText(const Sheet& sheet);

// ---- import ----

// The sheet of a file named `file` (TABLE.csv: the table is its name).
Result<Sheet> ReadCsvSheet(const std::string& file, std::string text);
// {"table": NAME, "rows": [{column: value}, ...]}
Result<Sheet> ReadJsonSheet(const std::string& file, const std::string& text);

// What a sheet does to its table.
struct TableChange {
  std::string table, file;
  struct Added {
    std::string place;
    uint64_t id = 0;
  };
  struct Changed {
    std::string place;
    uint64_t id = 0;
    std::vector<std::pair<std::string, std::pair<Json, Json>>> fields;  // column: old, new
  };
  std::vector<Added> added;
  std::vector<Changed> changed;
  std::vector<uint64_t> deleted;
  size_t untouched = 0;
};

struct ImportOptions {
  bool dry_run = false;
  bool delete_missing = false;
  // Non-empty: each row added, changed or deleted gets a history entry
  // (action "import") naming this account, in the import's transaction.
  std::string account;
  // Called in the transaction with the set as it was before the import; an
  // error it returns ends the import with nothing changed.
  std::function<Error(const model::ConfigSet& before)> on_before;
};

struct ImportOutcome {
  std::vector<TableChange> changes;
  std::vector<schema::Violation> violations;
  size_t errors = 0;  // violations of error severity: nothing was changed
  bool applied = false;
  // Where each imported row came from, by table and id.
  std::map<std::pair<std::string, uint64_t>, std::string> places;
  std::string PlaceOf(const schema::Violation& v) const;
};

// Applies every sheet (one per table) and runs the rules with `checks`, in
// one transaction, committed only when nothing failed and it is no dry
// run.  A cell that does not parse, an unknown column or a row changed
// since the sheet's updateTime is an invalid-input error naming its place.
Error ImportSheets(pg::Pool& pool, const std::vector<Sheet>& sheets,
                   const schema::CustomChecks& checks, const ImportOptions& options,
                   ImportOutcome& out);

// {"table", "file", "added": [{place, id}], "changed": [{place, id,
// fields: {column: {old, new}}}], "deleted": [id], "untouched"}
Json ChangeJson(const TableChange& change);

}  // namespace velmora::cli
