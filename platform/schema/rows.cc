/*
 * Builds and runs the parameterised INSERT and SELECT for a row known only by its record
 * declaration. Both directions derive the table first and then walk its columns, using each
 * column's field to reach the member and turn it into a database cell or back. The insert decides
 * per column whether to send a value or let the database supply it, and finally writes the
 * returned id into the caller's row. Pool and lease inserts share one template, so they follow the
 * same rules.
 */
#include "platform/schema/rows.h"

#include "platform/schema/quote.h"

namespace velmora::schema {
namespace {

bool StampsTime(const FlatField& f) {
  return f.ops->type.kind == Kind::kTime &&
         (f.settings.Has("AUTOCREATETIME") || f.settings.Has("AUTOUPDATETIME"));
}

// An id column is required because inserts return it and selects filter by it.
Result<Table> TableOf(const Record& record, std::string_view table) {
  auto derived = DeriveTable(record, std::string(table), std::chrono::system_clock::now());
  if (!derived.err && !derived.value.FindColumn("id"))
    derived.err = Error("table " + std::string(table) + " has no id column");
  return derived;
}

// Inserts through `db`, a pool or a lease: both answer Query alike.
template <typename Db>
Result<uint64_t> InsertThrough(Db& db, const Record& record, std::string_view table_name,
                               void* row) {
  auto table = TableOf(record, table_name);
  if (table.err) return {0, table.err};
  const auto& fields = record.fields();
  // Read once, so a creation and an update stamp of the same row are equal.
  const TimePoint now = std::chrono::system_clock::now();
  std::string columns, values;
  pg::Params params;
  for (const Column& c : table.value.columns) {
    const FlatField& f = fields[c.field];
    const void* member = f.get(row);
    if (StampsTime(f) && (!member || f.ops->absent(member))) {
      Json stamp = Traits<TimePoint>::ToJson(now);
      if (Error err = f.ops->from_json(f.get_mut(row), stamp)) return {0, err};
      // Read again, because the member may have been out of reach before the stamp was written.
      member = f.get(row);
    }
    Cell cell = member && !f.ops->absent(member) ? f.ops->to_cell(member, c.form) : Cell();
    // A serial key of 0 is left to the database; any other value is inserted as given.
    if (c.auto_increment && cell == "0") continue;
    // An explicit NULL would override the default. Without a default the empty cell is sent as
    // NULL.
    if (!cell && !c.default_sql.empty()) continue;
    params.push_back(std::move(cell));
    columns += (columns.empty() ? "" : ",") + QuoteIdent(c.name);
    // Numbered by the parameters so far, so skipped columns leave no gap: with id left out, the
    // next column gets $1.
    values += (values.empty() ? "$" : ",$") + std::to_string(params.size());
  }
  std::string sql = "INSERT INTO " + QuoteIdent(table_name);
  // PostgreSQL does not accept an empty column list, hence the separate form.
  sql += params.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + values + ")";
  sql += " RETURNING " + QuoteIdent("id");
  auto rows = db.Query(sql, params);
  if (rows.err) return {0, rows.err};
  const Column& id = *table.value.FindColumn("id");
  const FlatField& id_field = fields[id.field];
  const Cell& returned = rows.value.rows.at(0).at(0);
  if (Error err = id_field.ops->from_cell(id_field.get_mut(row), returned, id.form))
    return {0, err};
  uint64_t value = 0;
  std::from_chars(returned->data(), returned->data() + returned->size(), value);
  return {value, Error()};
}

}  // namespace

Result<uint64_t> InsertRow(pg::Pool& pool, const Record& record, std::string_view table_name,
                           void* row) {
  return InsertThrough(pool, record, table_name, row);
}

// Runs on the caller's connection, so a rollback there undoes the insert too.
Result<uint64_t> InsertRowOn(pg::Pool::Lease& conn, const Record& record,
                             std::string_view table_name, void* row) {
  return InsertThrough(conn, record, table_name, row);
}

Error SelectRowByID(pg::Pool& pool, const Record& record, std::string_view table_name, uint64_t id,
                    void* row) {
  auto table = TableOf(record, table_name);
  if (table.err) return table.err;
  std::string columns;
  // Named in table order, so that cell i below belongs to column i.
  for (const Column& c : table.value.columns)
    columns += (columns.empty() ? "" : ",") + QuoteIdent(c.name);
  auto rows = pool.Query("SELECT " + columns + " FROM " + QuoteIdent(table_name) + " WHERE " +
                             QuoteIdent("id") + " = $1",
                         {std::to_string(id)});
  if (rows.err) return rows.err;
  // A missing row is an error here, not an empty result.
  if (rows.value.rows.empty())
    return Error("no row of " + std::string(table_name) + " with id " + std::to_string(id));
  const auto& cells = rows.value.rows.front();
  const auto& fields = record.fields();
  for (size_t i = 0; i < table.value.columns.size(); ++i) {
    const Column& c = table.value.columns[i];
    const FlatField& f = fields[c.field];
    // On failure, the columns decoded before this one stay written in the caller's row.
    if (Error err = f.ops->from_cell(f.get_mut(row), cells[i], c.form))
      return Error::Wrap("column " + c.name, err);
  }
  return Error();
}

}  // namespace velmora::schema
