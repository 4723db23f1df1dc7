/*
 * Turns configuration tables into CSV or JSON sheets and applies such sheets back to the database.
 * Export goes from a loaded table through a Sheet of JSON cells to text; import goes the other way
 * and types CSV cells once the sheet's table and fields are known. One Importer works through the
 * sheets of a call on a single connection, comparing rows with the set loaded before the first
 * change and keeping assigned ids and row places across sheets. The set is then loaded again and
 * checked; sequences, history and the commit follow in that order.
 */
#include "tools/velmora/studio/table_sheets.h"

#include <algorithm>
#include <set>

#include <csv.h>

#include "modules/config/model/register.h"
#include "platform/schema/history.h"
#include "platform/schema/quote.h"
#include "platform/schema/rows.h"
#include "platform/schema/table.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {
namespace {

// Spreadsheets take a file as UTF-8 only when it starts with the mark.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// Null and an empty string both give an empty cell, so CSV cannot tell them apart, and CellValue
// reads either back as null. A string goes out without JSON quotes; a list goes out as text such
// as [1,2].
std::string CellText(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return JsonText(value);
}

// RFC 4180: a cell with a comma, a quote, a line break or edge blanks is
// quoted, its quotes doubled.
std::string CsvCell(const std::string& text) {
  // The emptiness test comes before front() and back(), which need at least one character.
  bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
               (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return text;
  // The worst case is a text made of quotes alone: each is doubled and two more enclose the cell.
  // For a"b the buffer is 8 bytes, csv_write2 reports the 6 it needs for "a""b", and resize cuts
  // the rest off.
  std::string out(text.size() * 2 + 2, '\0');
  out.resize(csv_write2(out.data(), out.size(), text.data(), text.size(), CSV_QUOTE));
  return out;
}

}  // namespace

std::string Sheet::Place(size_t line) const {
  return file + (csv ? " line " : " row ") + std::to_string(line);
}

// Columns come from the derived table, and c.field leads from a column to the field that holds its
// value. A member that is missing or absent becomes a null cell, so each row has as many cells as
// there are columns. `file` stays empty, as these rows come from no file.
Result<Sheet> SheetOf(const model::ConfigTableBase& table) {
  auto derived =
      schema::DeriveTable(table.record(), table.name(), std::chrono::system_clock::now());
  if (derived.err) return {{}, derived.err};
  Sheet sheet;
  sheet.table = table.name();
  const auto& fields = table.record().fields();
  for (const schema::Column& c : derived.value.columns) sheet.columns.push_back(c.name);
  for (size_t i = 0; i < table.size(); ++i) {
    auto& row = sheet.rows.emplace_back();
    row.line = i + 1;
    for (const schema::Column& c : derived.value.columns) {
      const schema::FlatField& f = fields[c.field];
      const void* member = f.get(table.row(i));
      row.cells.push_back(member && !f.ops->absent(member) ? f.ops->to_json(member) : Json());
    }
  }
  return {std::move(sheet), Error()};
}

std::string CsvText(const Sheet& sheet) {
  std::string out = kUtf8Mark;
  auto line = [&out](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + CsvCell(cells[i]);
    out += "\r\n";
  };
  line(sheet.columns);
  for (const auto& row : sheet.rows) {
    std::vector<std::string> cells;
    for (const Json& v : row.cells) cells.push_back(CellText(v));
    line(cells);
  }
  return out;
}

// Json keeps insertion order, so the keys of a row follow the sheet's columns. Null cells are
// written out as null rather than dropped, which lets ReadJsonSheet find the column again even
// when no row has a value in it.
std::string JsonSheetText(const Sheet& sheet) {
  Json rows = Json::array();
  for (const auto& row : sheet.rows) {
    Json object = Json::object();
    for (size_t i = 0; i < row.cells.size(); ++i) object[sheet.columns[i]] = row.cells[i];
    rows.push_back(std::move(object));
  }
  return JsonText(
             Json{{"table", sheet.table}, {"columns", sheet.columns}, {"rows", std::move(rows)}}) +
         "\n";
}

namespace {

// What the two parser callbacks share through their void pointer: cells gather in `current` until
// the record ends. `line` is the line being fed and `record_line` the one the open record began
// on; they differ while a quoted cell spans several lines.
struct CsvState {
  std::vector<std::vector<std::string>> records;
  std::vector<size_t> lines;
  std::vector<std::string> current;
  size_t line = 1, record_line = 1;
};

}  // namespace

// The table name is the file name up to its last dot, so boss.csv is read as table boss. Cells
// stay strings here, since their types depend on the table's fields.
Result<Sheet> ReadCsvSheet(const std::string& file, std::string text) {
  // Left in place, the mark would become part of the first column's name, which would then match
  // no column.
  if (text.rfind(kUtf8Mark, 0) == 0) text.erase(0, 3);
  csv_parser parser;
  // Strict mode refuses stray quotes inside a cell, and the strict finish refuses a quote still
  // open at the end of the text.
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
    return {{}, Error("cannot start the CSV reader")};
  // Blanks at a cell's edges are content: the export quotes them.
  csv_set_space_func(&parser, [](unsigned char) { return 0; });
  CsvState state;
  auto on_cell = [](void* s, size_t n, void* data) {
    static_cast<CsvState*>(data)->current.emplace_back(static_cast<const char*>(s), n);
  };
  auto on_end = [](int, void* data) {
    auto* st = static_cast<CsvState*>(data);
    st->records.push_back(std::move(st->current));
    st->lines.push_back(st->record_line);
    st->current.clear();
    st->record_line = st->line + 1;
  };
  // Fed a line at a time, so that each record knows the line it starts on.
  size_t at = 0;
  bool ok = true;
  while (ok && at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    // csv_parse returns how many bytes it took; fewer than it was given means it stopped at an
    // error.
    ok = csv_parse(&parser, text.data() + at, end - at, on_cell, on_end, &state) == end - at;
    // Counted after the parse, because on_end relies on `line` still being the line that was fed.
    if (ok && text[end - 1] == '\n') ++state.line;
    at = end;
  }
  // Finishing also delivers a last record that has no line break after it, so it must run before
  // the records are used.
  ok = ok && csv_fini(&parser, on_cell, on_end, &state) == 0;
  // The reason is read from the parser before csv_free releases it.
  std::string why = ok ? "" : csv_strerror(csv_error(&parser));
  csv_free(&parser);
  if (!ok)
    return {{},
            Error::InvalidInput(file + " line " + std::to_string(state.record_line) +
                                ": not CSV: " + why)};
  Sheet sheet;
  sheet.table = file.substr(0, file.rfind('.'));
  sheet.file = file;
  if (state.records.empty()) return {{}, Error::InvalidInput(file + ": no header row")};
  sheet.columns = std::move(state.records[0]);
  for (size_t i = 1; i < state.records.size(); ++i) {
    auto& row = sheet.rows.emplace_back();
    row.line = state.lines[i];
    // Apply looks cells up by column position, so a row with too few or too many cells must not
    // get past here.
    if (state.records[i].size() != sheet.columns.size())
      return {{},
              Error::InvalidInput(
                  sheet.Place(row.line) + ": " + std::to_string(state.records[i].size()) +
                  " cells under a header of " + std::to_string(sheet.columns.size()))};
    for (std::string& cell : state.records[i]) row.cells.emplace_back(std::move(cell));
  }
  return {std::move(sheet), Error()};
}

// The columns are the union of the rows' keys in order of first appearance: {"id":1,"hp":5} and
// {"id":2,"name":"x"} give id, hp, name. A row without one of these keys gets null there, which
// the import treats as an absent value and not as "leave unchanged".
Result<Sheet> ReadJsonSheet(const std::string& file, const std::string& text) {
  Json doc = Json::parse(text, nullptr, false);
  auto bad = [&](const std::string& why) -> Result<Sheet> {
    return {{}, Error::InvalidInput(file + ": " + why)};
  };
  if (doc.is_discarded()) return bad("not JSON");
  // The object test comes first because looking up a name in another kind of value throws. On an
  // object, the lookup of a missing name adds a null, which then fails the type test.
  if (!doc.is_object() || !doc["table"].is_string() || !doc["rows"].is_array())
    return bad("expected {\"table\": NAME, \"rows\": [...]}");
  Sheet sheet;
  sheet.table = doc["table"].get<std::string>();
  sheet.file = file;
  sheet.csv = false;
  std::set<std::string> seen;
  // Items that are not objects are passed over here and refused in the next loop, where the row
  // number is at hand.
  for (const Json& row : doc["rows"])
    if (row.is_object())
      for (const auto& [key, value] : row.items())
        if (seen.insert(key).second) sheet.columns.push_back(key);
  for (size_t i = 0; i < doc["rows"].size(); ++i) {
    const Json& row = doc["rows"][i];
    if (!row.is_object()) return bad("row " + std::to_string(i + 1) + " is not an object");
    auto& out = sheet.rows.emplace_back();
    out.line = i + 1;
    // Reading a missing key of a const object is undefined, so contains() has to be asked first.
    for (const std::string& c : sheet.columns)
      out.cells.push_back(row.contains(c) ? row[c] : Json());
  }
  return {std::move(sheet), Error()};
}

namespace {

// Such a field serves as the row's version: an import compares the sheet's value with the stored
// one but writes now() in its place.
bool StampsUpdate(const schema::FlatField& f) { return f.settings.Has("AUTOUPDATETIME"); }

Json ValueOf(const schema::FlatField& f, const void* row) {
  const void* member = f.get(row);
  return member && !f.ops->absent(member) ? f.ops->to_json(member) : Json();
}

// The row's id; 0 when it has none yet.
uint64_t IdOf(const schema::FlatField& id_field, const void* row) {
  // Null, and anything not held as an unsigned number, counts as no id, so the row is treated as
  // new.
  Json id = ValueOf(id_field, row);
  return id.is_number_unsigned() ? id.get<uint64_t>() : 0;
}

// A cell as the JSON value its field reads: in CSV an empty cell is absent,
// text and times are the cell itself, and everything else is JSON text.
Result<Json> CellValue(const Sheet& sheet, const schema::FlatField& f, const Json& cell) {
  // JSON sheets carry typed values and pass through. In CSV, 5 becomes a number in a numeric
  // column but stays the text "5" in a string column, and abc in a numeric column is an error. The
  // empty test precedes the string test, so an empty text cell is null too.
  if (!sheet.csv || !cell.is_string()) return {cell, Error()};
  const std::string& text = cell.get_ref<const std::string&>();
  if (text.empty()) return {Json(), Error()};
  if (f.ops->type.kind == schema::Kind::kString || f.ops->type.kind == schema::Kind::kTime)
    return {cell, Error()};
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return {Json(), Error("not a value of its column: " + text)};
  return {value, Error()};
}

// Holds references to the connection, the earlier set and the options, which must outlive it.
// Apply runs once per sheet and shares next_id_ and places_ between calls; AdvanceSequences comes
// after the last Apply, since it needs the tables noted there.
class Importer {
 public:
  Importer(pg::Pool::Lease& conn, const model::ConfigSet& before, const ImportOptions& options)
      : conn_(conn), before_(before), options_(options) {}

  Result<TableChange> Apply(const Sheet& sheet);
  // Moves the id sequence of each table that got rows past their ids.
  Error AdvanceSequences();
  // Where each imported row came from, by table and id.
  const std::map<std::pair<std::string, uint64_t>, std::string>& places() const { return places_; }

 private:
  // `columns` points into `table`, so a Target can be moved, but a copy would still point into its
  // source.
  struct Target {
    const model::Registration* reg = nullptr;
    schema::Table table;
    std::vector<const schema::Column*> columns;  // the sheet's, in its order
  };
  Result<Target> TargetOf(const Sheet& sheet);
  Error Update(const Target& t, const void* row, uint64_t id, const std::vector<size_t>& columns);
  Result<uint64_t> Insert(const Target& t, void* row);
  Error SoftDelete(const Target& t, uint64_t id);

  pg::Pool::Lease& conn_;
  const model::ConfigSet& before_;
  const ImportOptions& options_;
  std::map<std::string, uint64_t> next_id_;  // the last id given to a new row, by table
  std::map<std::pair<std::string, uint64_t>, std::string> places_;
};

Result<Importer::Target> Importer::TargetOf(const Sheet& sheet) {
  Target t;
  for (const model::Registration& entry : model::RegistrationList())
    if (entry.Table() == sheet.table) t.reg = &entry;
  if (!t.reg) return {{}, Error::NotFound(sheet.file + ": no table " + sheet.table)};
  auto derived =
      schema::DeriveTable(*t.reg->declaration, sheet.table, std::chrono::system_clock::now());
  if (derived.err) return {{}, derived.err};
  // The table must be in its final place before the loop below takes pointers to its columns.
  t.table = std::move(derived.value);
  std::set<std::string> seen;
  for (const std::string& name : sheet.columns) {
    const schema::Column* c = t.table.FindColumn(name);
    std::string place = sheet.Place(1) + " column " + name;
    if (!c) return {{}, Error::InvalidInput(place + ": no such column in " + sheet.table)};
    if (!seen.insert(name).second) return {{}, Error::InvalidInput(place + ": given twice")};
    t.columns.push_back(c);
  }
  return {std::move(t), Error()};
}

// `columns` must not be empty, or the SET list would begin with a comma. Quoting aside, changes to
// a and b of row 7 with a stamped column u give SET a = $1,b = $2,u = now() WHERE id = $3, with 7
// as the last parameter.
Error Importer::Update(const Target& t, const void* row, uint64_t id,
                       const std::vector<size_t>& columns) {
  const auto& fields = t.reg->declaration->fields();
  std::string sets;
  pg::Params params;
  for (size_t k : columns) {
    const schema::Column& c = *t.columns[k];
    const schema::FlatField& f = fields[c.field];
    const void* member = f.get(row);
    params.push_back(member && !f.ops->absent(member) ? f.ops->to_cell(member, c.form)
                                                      : schema::Cell());
    sets += (sets.empty() ? "" : ",") + schema::QuoteIdent(c.name) + " = $" +
            std::to_string(params.size());
  }
  // now() is the start of the transaction, so the rows updated by one import share the same stamp.
  for (const schema::Column& c : t.table.columns)
    if (StampsUpdate(fields[c.field])) sets += "," + schema::QuoteIdent(c.name) + " = now()";
  params.push_back(std::to_string(id));
  auto done = conn_.Query("UPDATE " + schema::QuoteIdent(t.table.name) + " SET " + sets +
                              " WHERE id = $" + std::to_string(params.size()),
                          params);
  return done.err;
}

Result<uint64_t> Importer::Insert(const Target& t, void* row) {
  const auto& fields = t.reg->declaration->fields();
  const schema::FlatField& id_field = fields[t.table.FindColumn("id")->field];
  if (IdOf(id_field, row) == 0) {
    // Zero means the largest id has not been read yet. The query has no filter, so soft-deleted
    // rows count too: with a largest id of 40, the new rows get 41, 42 and so on.
    auto& next = next_id_[t.table.name];
    if (!next) {
      auto max =
          conn_.Query("SELECT COALESCE(max(id), 0) FROM " + schema::QuoteIdent(t.table.name));
      if (max.err) return {0, max.err};
      next = std::stoull(max.value.rows.at(0).at(0).value_or("0"));
    }
    if (Error err = id_field.ops->from_json(id_field.get_mut(row), Json(++next))) return {0, err};
  } else {  // a later row without an id must not take this one's
    // Even when the counter stays 0, the entry marks the table for AdvanceSequences. Once counting
    // has begun it is raised: after 41 was given out, a row with id 50 makes the next new one 51.
    // At 0 nothing is needed, as the later query sees this row.
    uint64_t& next = next_id_.try_emplace(t.table.name, 0).first->second;
    if (next) next = std::max(next, IdOf(id_field, row));
  }
  return schema::InsertRowOn(conn_, *t.reg->declaration, t.table.name, row);
}

// Moves a sequence forward only: with rows up to 42 and a last value of 40 it is set to 42 and
// next yields 43, while one already at 100 stays. A sequence never used has no last value and
// counts as 0; a table whose id has no sequence matches no row.
Error Importer::AdvanceSequences() {
  for (const auto& [table, next] : next_id_) {
    auto done = conn_.Query(
        "SELECT setval(s.name::regclass, m.id) FROM (SELECT pg_get_serial_sequence($1, 'id') AS "
        "name) s, "
        "(SELECT max(id) AS id FROM " +
            schema::QuoteIdent(table) +
            ") m "
            "WHERE s.name IS NOT NULL AND m.id > (SELECT COALESCE(last_value, 0) FROM pg_sequences "
            "WHERE format('%I.%I', schemaname, sequencename) = s.name)",
        {table});
    if (done.err) return Error::Wrap(table + ": move the id sequence", done.err);
  }
  return Error();
}

Error Importer::SoftDelete(const Target& t, uint64_t id) {
  if (!t.table.FindColumn("deleted_at"))
    return Error::InvalidInput(t.table.name + " has no deleted_at column to soft-delete with");
  auto done = conn_.Query(
      "UPDATE " + schema::QuoteIdent(t.table.name) + " SET deleted_at = now() WHERE id = $1",
      {std::to_string(id)});
  return done.err;
}

Result<TableChange> Importer::Apply(const Sheet& sheet) {
  auto target = TargetOf(sheet);
  if (target.err) return {{}, target.err};
  const Target& t = target.value;
  const auto& fields = t.reg->declaration->fields();
  auto current = before_.Table(sheet.table);
  TableChange change;
  change.table = sheet.table;
  change.file = sheet.file;
  std::set<uint64_t> in_file;
  auto fail = [&](const Sheet::Row& row, const std::string& column, const Error& err) {
    std::string place = sheet.Place(row.line) + (column.empty() ? "" : " column " + column);
    return Result<TableChange>{{}, Error::Wrap(sheet.table + " " + place, err)};
  };
  for (const Sheet::Row& file_row : sheet.rows) {
    // A fresh record receives just the sheet's columns. On an update the other columns are neither
    // compared nor written, so a sheet may hold a few columns and leave the rest of the row alone.
    std::shared_ptr<void> row = t.reg->new_row();
    std::optional<size_t> update_time;  // the sheet's autoUpdateTime column
    for (size_t k = 0; k < t.columns.size(); ++k) {
      const schema::FlatField& f = fields[t.columns[k]->field];
      if (StampsUpdate(f)) update_time = k;
      auto value = CellValue(sheet, f, file_row.cells[k]);
      Error err = value.err ? value.err : f.ops->from_json(f.get_mut(row.get()), value.value);
      if (err) return fail(file_row, t.columns[k]->name, Error::InvalidInput(err.message()));
    }
    const schema::FlatField& id_field = fields[t.table.FindColumn("id")->field];
    uint64_t id = IdOf(id_field, row.get());
    // The size of the table stands for "not found", both for a row without an id and for an id the
    // earlier set lacks.
    size_t index = id ? current->IndexOf(id) : current->size();
    if (id && !in_file.insert(id).second)
      return fail(file_row, "id", Error::InvalidInput("id " + std::to_string(id) + " given twice"));
    if (index == current->size()) {  // new
      auto added = Insert(t, row.get());
      if (added.err) return fail(file_row, "", added.err);
      change.added.push_back({sheet.Place(file_row.line), added.value});
      places_[{sheet.table, added.value}] = sheet.Place(file_row.line);
      continue;
    }
    // Noted even if the row turns out unchanged, so a rule violation on it can still name its
    // place.
    places_[{sheet.table, id}] = sheet.Place(file_row.line);
    const void* old = current->row(index);
    TableChange::Changed changed{.place = sheet.Place(file_row.line), .id = id, .fields = {}};
    std::vector<size_t> columns;
    for (size_t k = 0; k < t.columns.size(); ++k) {
      const schema::FlatField& f = fields[t.columns[k]->field];
      if (StampsUpdate(f)) continue;  // the row's version, not its content
      // Both sides are values rendered from a record, so spelling does not count: the cell [1, 2]
      // equals a stored [1,2].
      Json was = ValueOf(f, old), now = ValueOf(f, row.get());
      if (was == now) continue;
      columns.push_back(k);
      changed.fields.push_back({t.columns[k]->name, {was, now}});
    }
    // Leaving before the version check lets an older file through for rows whose content already
    // matches.
    if (columns.empty()) continue;
    if (update_time) {
      const schema::FlatField& f = fields[t.columns[*update_time]->field];
      Json stored = ValueOf(f, old), given = ValueOf(f, row.get());
      // Another writer may have stamped the row after the export, and this update would overwrite
      // that work. An empty stamp cell, or a sheet without the column, skips the check.
      if (!given.is_null() && given != stored)
        return fail(
            file_row, t.columns[*update_time]->name,
            Error::InvalidInput("the row changed since the file was written (" + JsonText(given) +
                                " in the file, " + JsonText(stored) + " in the database)"));
    }
    if (Error err = Update(t, row.get(), id, columns)) return fail(file_row, "", err);
    change.changed.push_back(std::move(changed));
  }
  // Walks the earlier set, so rows just added are not considered. A sheet with a header and no
  // rows therefore soft-deletes all live rows of its table.
  if (options_.delete_missing)
    for (size_t i = 0; i < current->size(); ++i) {
      if (in_file.count(current->id(i))) continue;
      if (Error err = SoftDelete(t, current->id(i))) return {{}, Error::Wrap(sheet.table, err)};
      change.deleted.push_back(current->id(i));
    }
  // Changed ids are in the file and deleted ones are not, so no row is subtracted twice: 10 live
  // rows with 3 changed and 2 deleted leave 5. Added rows are not counted.
  change.untouched = current->size() - change.changed.size() - change.deleted.size();
  return {std::move(change), Error()};
}

// Each row's fields by column, as the page and the history show them.
class RowJson {
 public:
  explicit RowJson(const model::ConfigTableBase& table) : table_(table) {
    auto derived =
        schema::DeriveTable(table.record(), table.name(), std::chrono::system_clock::now());
    if (!derived.err) columns_ = std::move(derived.value.columns);
  }
  Json Of(uint64_t id) const {
    size_t index = table_.IndexOf(id);
    // An id the set lacks gives null, which is how an added row gets an empty Before.
    if (index == table_.size()) return Json();
    Json row = Json::object();
    for (const schema::Column& c : columns_)
      row[c.name] = ValueOf(table_.record().fields()[c.field], table_.row(index));
    return row;
  }

 private:
  const model::ConfigTableBase& table_;
  std::vector<schema::Column> columns_;
};

// One history entry per row the import added, changed or deleted.
Error WriteHistory(pg::Pool::Lease& conn, const std::string& account,
                   const std::vector<TableChange>& changes, const model::ConfigSet& before,
                   const model::ConfigSet& after) {
  for (const TableChange& c : changes) {
    RowJson was(*before.Table(c.table)), is(*after.Table(c.table));
    auto append = [&](uint64_t id) {
      schema::HistoryEntry entry;
      entry.Account = account;
      entry.Action = "import";
      entry.Table = c.table;
      entry.RowID = id;
      entry.Before.value = was.Of(id);
      entry.After.value = is.Of(id);  // null: soft-deleted
      return schema::AppendHistory(conn, std::move(entry));
    };
    for (const auto& a : c.added)
      if (Error err = append(a.id)) return err;
    for (const auto& ch : c.changed)
      if (Error err = append(ch.id)) return err;
    for (uint64_t id : c.deleted)
      if (Error err = append(id)) return err;
  }
  return Error();
}

}  // namespace

// Empty for a row that no sheet contained, since the rules run on the whole set and can fail
// elsewhere.
std::string ImportOutcome::PlaceOf(const schema::Violation& v) const {
  auto it = places.find({v.table, v.row_id});
  return it == places.end() ? "" : it->second;
}

// `out` must come in fresh: changes are appended and errors added up, so leftover errors would
// block the commit. Rule violations are not returned as an Error; the caller learns of them from
// out.errors and out.applied.
Error ImportSheets(pg::Pool& pool, const std::vector<Sheet>& sheets,
                   const schema::CustomChecks& checks, const ImportOptions& options,
                   ImportOutcome& out) {
  auto conn = pool.Borrow();
  if (conn.err) return conn.err;
  // At this level both loads see one snapshot plus the import's own changes, and updating a row
  // that someone else changed meanwhile fails instead of overwriting it.
  if (Error err = conn.value.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ")) return err;
  std::unique_ptr<Importer> importer;
  std::shared_ptr<const model::ConfigSet> before, after;
  // A lambda, so that each early return inside still reaches the COMMIT or ROLLBACK below.
  auto apply = [&]() -> Error {
    auto loaded = model::ConfigSet::LoadOn(conn.value);
    if (loaded.err) return Error::Wrap("load the configuration", loaded.err);
    before = loaded.value;
    if (options.on_before)
      if (Error err = options.on_before(*before)) return err;
    importer = std::make_unique<Importer>(conn.value, *before, options);
    for (const Sheet& sheet : sheets) {
      auto change = importer->Apply(sheet);
      if (change.err) return change.err;
      out.changes.push_back(std::move(change.value));
    }
    out.places = importer->places();
    auto imported = model::ConfigSet::LoadOn(conn.value);
    if (imported.err) return Error::Wrap("load the imported configuration", imported.err);
    after = imported.value;
    out.violations = after->Check(checks);
    for (const schema::Violation& v : out.violations)
      out.errors += v.severity == schema::Severity::kError;
    return Error();
  };
  Error err = apply();
  bool commit = !err && !out.errors && !options.dry_run;
  // A sequence's move survives a rollback: made only when committing.
  if (commit) err = importer->AdvanceSequences();
  if (commit && !err && !options.account.empty())
    err = WriteHistory(conn.value, options.account, out.changes, *before, *after);
  commit = commit && !err;
  // Runs after failures too, so the transaction does not stay open on the connection. `applied`
  // also needs the COMMIT itself to succeed, and an earlier error is reported ahead of one from
  // here.
  Error end = conn.value.Exec(commit ? "COMMIT" : "ROLLBACK");
  out.applied = commit && !end;
  return err ? err : end;
}

Json ChangeJson(const TableChange& c) {
  Json added = Json::array(), changed = Json::array();
  for (const auto& a : c.added) added.push_back({{"place", a.place}, {"id", a.id}});
  for (const auto& ch : c.changed) {
    Json fields = Json::object();
    // A change of hp from 100 to 120 becomes "hp": {"old": 100, "new": 120}.
    for (const auto& [column, values] : ch.fields)
      fields[column] = {{"old", values.first}, {"new", values.second}};
    changed.push_back({{"place", ch.place}, {"id", ch.id}, {"fields", std::move(fields)}});
  }
  return {{"table", c.table},   {"file", c.file},       {"added", std::move(added)},
          {"changed", changed}, {"deleted", c.deleted}, {"untouched", c.untouched}};
}

}  // namespace velmora::cli
