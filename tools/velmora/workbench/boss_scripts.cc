/*
 * Reads bosses and saves their scripts with SQL whose table and column names are derived from the
 * boss record's declaration. The names are worked out once, on first use, and every statement here
 * returns its columns through RowColumns, so RowOf can read cells by position. A save succeeds
 * only while the row still has the update time its caller loaded; the row it returns carries the
 * new time, which the next save must name.
 */
#include "tools/velmora/workbench/boss_scripts.h"

#include <chrono>

#include "modules/config/model/boss_pet.h"
#include "platform/schema/quote.h"
#include "platform/schema/table.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {
namespace {

// The boss table's columns that the workbench reads, quoted, in the order
// of BossScriptRow.
struct BossColumns {
  std::string table, id, map_id, mon_id, script, update_time, remark;
};

std::string ColumnOf(const schema::Table& table, const schema::Record& record,
                     const std::string& field) {
  for (const schema::Column& column : table.columns) {
    // The match is on the record's field name, while the table's own column name, quoted, is what
    // goes into the SQL.
    if (record.fields()[column.field].name == field) return schema::QuoteIdent(column.name);
  }
  throw Panic(Error("boss record has no field " + field));
}

BossColumns DeriveBossColumns() {
  const schema::Record& record = model::BossConfig::Declaration();
  model::BossConfig boss;
  auto table = schema::DeriveTable(record, boss.TableName(), std::chrono::system_clock::now());
  if (table.err) throw Panic(Error::Wrap("boss table", table.err));
  return {schema::QuoteIdent(boss.TableName()),    ColumnOf(table.value, record, "ID"),
          ColumnOf(table.value, record, "MapID"),  ColumnOf(table.value, record, "MonID"),
          ColumnOf(table.value, record, "Script"), ColumnOf(table.value, record, "UpdateTime"),
          ColumnOf(table.value, record, "Remark")};
}

const BossColumns& Columns() {
  static const BossColumns columns = DeriveBossColumns();
  return columns;
}

// The columns of BossScriptRow, in its order.
std::string RowColumns() {
  // A column added or moved here needs the same change in RowOf, which takes cells[0] as the id
  // and cells[5] as the remark.
  const BossColumns& c = Columns();
  return c.id + ", " + c.map_id + ", " + c.mon_id + ", " + c.script + ", " + c.update_time + ", " +
         c.remark;
}

std::string SelectList() { return "SELECT " + RowColumns() + " FROM " + Columns().table; }

int64_t CellNumber(const pg::Cell& cell) {
  if (!cell) return 0;
  return ParseInteger(*cell, INT64_MIN, INT64_MAX).value_or(0);
}

BossScriptRow RowOf(const std::vector<pg::Cell>& cells) {
  BossScriptRow row;
  row.id = static_cast<uint64_t>(CellNumber(cells[0]));
  row.map_id = CellNumber(cells[1]);
  row.mon_id = CellNumber(cells[2]);
  row.script = cells[3].value_or("");
  row.update_time = cells[4].value_or("");
  row.remark = cells[5].value_or("");
  return row;
}

pg::Cell TimeParam(const std::string& text) {
  // RowOf turns a null time into an empty string, and this turns it back for SaveScript's
  // comparison.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<std::vector<BossScriptRow>> BossScripts::List(size_t limit) const {
  auto rows = pool_->Query(SelectList() + " ORDER BY " + Columns().id + " LIMIT $1",
                           {std::to_string(limit)});
  if (rows.err) return {{}, Error::Wrap("list bosses", rows.err)};
  std::vector<BossScriptRow> out;
  for (const auto& cells : rows.value.rows) out.push_back(RowOf(cells));
  return {std::move(out), Error()};
}

Result<std::optional<BossScriptRow>> BossScripts::Find(uint64_t id) const {
  auto rows = pool_->Query(SelectList() + " WHERE " + Columns().id + " = $1", {std::to_string(id)});
  if (rows.err) return {std::nullopt, Error::Wrap("read boss " + std::to_string(id), rows.err)};
  if (rows.value.rows.empty()) return {std::nullopt, Error()};
  return {RowOf(rows.value.rows[0]), Error()};
}

Result<SaveResult> BossScripts::SaveScript(uint64_t id, const std::string& script,
                                           const std::string& loaded_update_time) const {
  // IS NOT DISTINCT FROM lets a null parameter match an unset time, where = would match nothing,
  // and GREATEST skips nulls, so that row gets now(). The stored time is compared as text, so the
  // caller passes it back exactly as read. If now() equals the loaded time, say 10:00:00.000005,
  // the new one is 10:00:00.000006.
  const BossColumns& c = Columns();
  // One statement: the comparison and the write cannot be split by another
  // save.  The new updateTime is never equal to the loaded one, even when
  // the clock stands still, so a second page that loaded the same row is
  // refused.
  std::string sql = "UPDATE " + c.table + " SET " + c.script + " = $2, " + c.update_time +
                    " = GREATEST(now(), " + c.update_time + " + interval '1 microsecond') WHERE " +
                    c.id + " = $1 AND " + c.update_time +
                    "::text IS NOT DISTINCT FROM $3 RETURNING " + RowColumns();
  auto rows = pool_->Query(sql, {std::to_string(id), script, TimeParam(loaded_update_time)});
  std::string what = "save the script of boss " + std::to_string(id);
  if (rows.err) return {{}, Error::Wrap(what, rows.err)};
  if (!rows.value.rows.empty()) return {{SaveRefusal::kNone, RowOf(rows.value.rows[0])}, Error()};
  // No row came back, so either the id is missing or the time differs; a second read tells which,
  // and sees the table as it is by then.
  auto found = Find(id);
  if (found.err) return {{}, Error::Wrap(what, found.err)};
  return {{found.value ? SaveRefusal::kChanged : SaveRefusal::kNotFound, {}}, Error()};
}

}  // namespace velmora::cli
