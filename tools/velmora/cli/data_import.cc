// velmora data import: reads what `data export` writes (CSV or JSON, the
// same cell forms) back into the configuration tables.
//
// The whole import is one transaction.  Rows are matched by id: a known
// live row whose cells differ is updated (its autoUpdateTime stamped), a
// row without an id or with an unknown one is inserted, and a live row the
// file leaves out stays unless --delete-missing soft-deletes it.  After the
// changes the set is loaded again inside the transaction and every rule
// runs on it, so the rules see the set as it would be; an error anywhere
// rolls everything back.  A dry run does the same and always rolls back.
// New rows get ids above the table's largest instead of drawing from the
// id sequence, which a rollback would not give back; the sequence is moved
// past them only once the import is sure to be committed.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include <csv.h>

#include "modules/config/model/config_set.h"
#include "modules/config/model/register.h"
#include "platform/schema/quote.h"
#include "platform/schema/rows.h"
#include "platform/schema/table.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/data_checks.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

// What one import may read: the files together, and their rows together.
constexpr uintmax_t kMaxImportBytes = 64u << 20;
constexpr size_t kMaxImportRows = 500000;

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// One file's rows as columns and cells; `line` is where a row starts (CSV)
// or its place in the list of rows (JSON).
struct Sheet {
  std::string table, file;
  bool csv = true;
  std::vector<std::string> columns;
  struct Row {
    size_t line = 0;
    std::vector<Json> cells;  // JSON values; CSV cells are strings until typed
  };
  std::vector<Row> rows;

  std::string Place(size_t line) const {
    return file + (csv ? " line " : " row ") + std::to_string(line);
  }
};

// ---- reading the files ----

struct CsvState {
  std::vector<std::vector<std::string>> records;
  std::vector<size_t> lines;
  std::vector<std::string> current;
  size_t line = 1, record_line = 1;
};

Result<Sheet> ReadCsv(const std::string& file, std::string text) {
  if (text.rfind(kUtf8Mark, 0) == 0) text.erase(0, 3);
  csv_parser parser;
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
    ok = csv_parse(&parser, text.data() + at, end - at, on_cell, on_end, &state) == end - at;
    if (ok && text[end - 1] == '\n') ++state.line;
    at = end;
  }
  ok = ok && csv_fini(&parser, on_cell, on_end, &state) == 0;
  std::string why = ok ? "" : csv_strerror(csv_error(&parser));
  csv_free(&parser);
  if (!ok)
    return {{},
            Error::InvalidInput(file + " line " + std::to_string(state.record_line) +
                                ": not CSV: " + why)};
  Sheet sheet;
  sheet.table = fs::path(file).stem().string();
  sheet.file = file;
  if (state.records.empty()) return {{}, Error::InvalidInput(file + ": no header row")};
  sheet.columns = std::move(state.records[0]);
  for (size_t i = 1; i < state.records.size(); ++i) {
    auto& row = sheet.rows.emplace_back();
    row.line = state.lines[i];
    if (state.records[i].size() != sheet.columns.size())
      return {{},
              Error::InvalidInput(
                  sheet.Place(row.line) + ": " + std::to_string(state.records[i].size()) +
                  " cells under a header of " + std::to_string(sheet.columns.size()))};
    for (std::string& cell : state.records[i]) row.cells.emplace_back(std::move(cell));
  }
  return {std::move(sheet), Error()};
}

Result<Sheet> ReadJson(const std::string& file, const std::string& text) {
  Json doc = Json::parse(text, nullptr, false);
  auto bad = [&](const std::string& why) -> Result<Sheet> {
    return {{}, Error::InvalidInput(file + ": " + why)};
  };
  if (doc.is_discarded()) return bad("not JSON");
  if (!doc.is_object() || !doc["table"].is_string() || !doc["rows"].is_array())
    return bad("expected {\"table\": NAME, \"rows\": [...]}");
  Sheet sheet;
  sheet.table = doc["table"].get<std::string>();
  sheet.file = file;
  sheet.csv = false;
  std::set<std::string> seen;
  for (const Json& row : doc["rows"])
    if (row.is_object())
      for (const auto& [key, value] : row.items())
        if (seen.insert(key).second) sheet.columns.push_back(key);
  for (size_t i = 0; i < doc["rows"].size(); ++i) {
    const Json& row = doc["rows"][i];
    if (!row.is_object()) return bad("row " + std::to_string(i + 1) + " is not an object");
    auto& out = sheet.rows.emplace_back();
    out.line = i + 1;
    for (const std::string& c : sheet.columns)
      out.cells.push_back(row.contains(c) ? row[c] : Json());
  }
  return {std::move(sheet), Error()};
}

std::vector<fs::path> ImportFiles(const fs::path& target) {
  if (!fs::is_directory(target)) return {target};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(target)) {
    auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".csv" || ext == ".json")) files.push_back(entry);
  }
  std::sort(files.begin(), files.end());
  return files;
}

Result<std::vector<Sheet>> ReadSheets(const fs::path& target) {
  std::vector<Sheet> sheets;
  uintmax_t bytes = 0;
  size_t rows = 0;
  for (const fs::path& path : ImportFiles(target)) {
    std::error_code ec;
    bytes += fs::file_size(path, ec);
    if (!ec && bytes > kMaxImportBytes)
      return {{},
              Error::LimitReached(Limit::kSize, "data import: the files exceed " +
                                                    std::to_string(kMaxImportBytes) + " bytes")};
    auto text = ReadInput(path.string());
    if (text.err) return {{}, Error::Unavailable(text.err.message())};
    auto sheet = path.extension() == ".json" ? ReadJson(path.filename(), text.value)
                                             : ReadCsv(path.filename(), std::move(text.value));
    if (sheet.err) return {{}, sheet.err};
    rows += sheet.value.rows.size();
    if (rows > kMaxImportRows)
      return {{},
              Error::LimitReached(Limit::kSize, "data import: the files hold more than " +
                                                    std::to_string(kMaxImportRows) + " rows")};
    sheets.push_back(std::move(sheet.value));
  }
  return {std::move(sheets), Error()};
}

// ---- applying ----

// What a file does to its table.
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
};

bool StampsUpdate(const schema::FlatField& f) { return f.settings.Has("AUTOUPDATETIME"); }

Json ValueOf(const schema::FlatField& f, const void* row) {
  const void* member = f.get(row);
  return member && !f.ops->absent(member) ? f.ops->to_json(member) : Json();
}

// The row's id; 0 when it has none yet.
uint64_t IdOf(const schema::FlatField& id_field, const void* row) {
  Json id = ValueOf(id_field, row);
  return id.is_number_unsigned() ? id.get<uint64_t>() : 0;
}

// A cell as the JSON value its field reads: in CSV an empty cell is absent,
// text and times are the cell itself, and everything else is JSON text.
Result<Json> CellValue(const Sheet& sheet, const schema::FlatField& f, const Json& cell) {
  if (!sheet.csv || !cell.is_string()) return {cell, Error()};
  const std::string& text = cell.get_ref<const std::string&>();
  if (text.empty()) return {Json(), Error()};
  if (f.ops->type.kind == schema::Kind::kString || f.ops->type.kind == schema::Kind::kTime)
    return {cell, Error()};
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return {Json(), Error("not a value of its column: " + text)};
  return {value, Error()};
}

class Importer {
 public:
  Importer(pg::Pool::Lease& conn, const model::ConfigSet& before, ImportOptions options)
      : conn_(conn), before_(before), options_(options) {}

  Result<TableChange> Apply(const Sheet& sheet);
  // Moves the id sequence of each table that got rows past their ids.
  Error AdvanceSequences();
  // Where each imported row came from, by table and id.
  const std::map<std::pair<std::string, uint64_t>, std::string>& places() const { return places_; }

 private:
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
  ImportOptions options_;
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
    auto& next = next_id_[t.table.name];
    if (!next) {
      auto max =
          conn_.Query("SELECT COALESCE(max(id), 0) FROM " + schema::QuoteIdent(t.table.name));
      if (max.err) return {0, max.err};
      next = std::stoull(max.value.rows.at(0).at(0).value_or("0"));
    }
    if (Error err = id_field.ops->from_json(id_field.get_mut(row), Json(++next))) return {0, err};
  } else {  // a later row without an id must not take this one's
    uint64_t& next = next_id_.try_emplace(t.table.name, 0).first->second;
    if (next) next = std::max(next, IdOf(id_field, row));
  }
  return schema::InsertRowOn(conn_, *t.reg->declaration, t.table.name, row);
}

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
    places_[{sheet.table, id}] = sheet.Place(file_row.line);
    const void* old = current->row(index);
    TableChange::Changed changed{.place = sheet.Place(file_row.line), .id = id, .fields = {}};
    std::vector<size_t> columns;
    for (size_t k = 0; k < t.columns.size(); ++k) {
      const schema::FlatField& f = fields[t.columns[k]->field];
      if (StampsUpdate(f)) continue;  // the row's version, not its content
      Json was = ValueOf(f, old), now = ValueOf(f, row.get());
      if (was == now) continue;
      columns.push_back(k);
      changed.fields.push_back({t.columns[k]->name, {was, now}});
    }
    if (columns.empty()) continue;
    if (update_time) {
      const schema::FlatField& f = fields[t.columns[*update_time]->field];
      Json stored = ValueOf(f, old), given = ValueOf(f, row.get());
      if (!given.is_null() && given != stored)
        return fail(
            file_row, t.columns[*update_time]->name,
            Error::InvalidInput("the row changed since the file was written (" + JsonText(given) +
                                " in the file, " + JsonText(stored) + " in the database)"));
    }
    if (Error err = Update(t, row.get(), id, columns)) return fail(file_row, "", err);
    change.changed.push_back(std::move(changed));
  }
  if (options_.delete_missing)
    for (size_t i = 0; i < current->size(); ++i) {
      if (in_file.count(current->id(i))) continue;
      if (Error err = SoftDelete(t, current->id(i))) return {{}, Error::Wrap(sheet.table, err)};
      change.deleted.push_back(current->id(i));
    }
  change.untouched = current->size() - change.changed.size() - change.deleted.size();
  return {std::move(change), Error()};
}

// ---- reporting ----

Json ChangeJson(const TableChange& c) {
  Json added = Json::array(), changed = Json::array();
  for (const auto& a : c.added) added.push_back({{"place", a.place}, {"id", a.id}});
  for (const auto& ch : c.changed) {
    Json fields = Json::object();
    for (const auto& [column, values] : ch.fields)
      fields[column] = {{"old", values.first}, {"new", values.second}};
    changed.push_back({{"place", ch.place}, {"id", ch.id}, {"fields", std::move(fields)}});
  }
  return {{"table", c.table},   {"file", c.file},       {"added", std::move(added)},
          {"changed", changed}, {"deleted", c.deleted}, {"untouched", c.untouched}};
}

void PrintChangeText(const TableChange& c) {
  std::cout << c.table << " (" << c.file << "): " << c.added.size() << " added, "
            << c.changed.size() << " changed, " << c.deleted.size() << " deleted, " << c.untouched
            << " untouched\n";
  for (const auto& a : c.added) std::cout << "  + id " << a.id << " (" << a.place << ")\n";
  for (const auto& ch : c.changed) {
    std::cout << "  ~ id " << ch.id << " (" << ch.place << ")\n";
    for (const auto& [column, values] : ch.fields)
      std::cout << "      " << column << ": " << JsonText(values.first) << " \u2192 "
                << JsonText(values.second) << "\n";
  }
  for (uint64_t id : c.deleted) std::cout << "  - id " << id << " (soft-deleted)\n";
}

struct Outcome {
  std::vector<TableChange> changes;
  std::vector<schema::Violation> violations;
  size_t errors = 0;
};

// Applies every sheet and checks the outcome in one transaction, which is
// committed only when nothing failed and it is no dry run.  `importer` is
// left holding where the rows came from.
Error RunImport(pg::Pool& pool, const std::vector<Sheet>& sheets, ImportOptions options,
                Outcome& out, std::unique_ptr<Importer>& importer) {
  auto conn = pool.Borrow();
  if (conn.err) return conn.err;
  if (Error err = conn.value.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ")) return err;
  auto apply = [&]() -> Error {
    auto before = model::ConfigSet::LoadOn(conn.value);
    if (before.err) return Error::Wrap("load the configuration", before.err);
    importer = std::make_unique<Importer>(conn.value, *before.value, options);
    for (const Sheet& sheet : sheets) {
      auto change = importer->Apply(sheet);
      if (change.err) return change.err;
      out.changes.push_back(std::move(change.value));
    }
    auto after = model::ConfigSet::LoadOn(conn.value);
    if (after.err) return Error::Wrap("load the imported configuration", after.err);
    out.violations = after.value->Check(DataChecks());
    for (const schema::Violation& v : out.violations)
      out.errors += v.severity == schema::Severity::kError;
    return Error();
  };
  Error err = apply();
  bool commit = !err && !out.errors && !options.dry_run;
  // A sequence's move survives a rollback: made only when committing.
  if (commit) err = importer->AdvanceSequences();
  commit = commit && !err;
  Error end = conn.value.Exec(commit ? "COMMIT" : "ROLLBACK");
  return err ? err : end;
}

int ImportData(const ParsedArgs& args) {
  const ImportOptions options{args.Has("dry-run"), args.Has("delete-missing")};
  const fs::path target = args.positional.at(0);
  if (!fs::exists(target))
    return Fail(kExitUsage, "data import: no file or directory " + target.string());
  auto sheets = ReadSheets(target);
  if (sheets.err)
    return Fail(sheets.err.is(ErrorKind::kUnavailable) ? kExitUsage : kExitCheckFailed,
                Error::Wrap("data import", sheets.err));
  std::set<std::string> tables;
  for (const Sheet& s : sheets.value)
    if (!tables.insert(s.table).second)
      return Fail(kExitCheckFailed, "data import: two files for table " + s.table);
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("data import", pool.err));

  Outcome out;
  std::unique_ptr<Importer> importer;
  Error err = RunImport(*pool.value, sheets.value, options, out, importer);
  if (err)
    return Fail(err.is(ErrorKind::kUnavailable) ? kExitUsage : kExitCheckFailed,
                Error::Wrap("data import: nothing changed", err));
  auto place = [&](const schema::Violation& v) -> std::string {
    auto it = importer->places().find({v.table, v.row_id});
    return it == importer->places().end() ? "" : it->second;
  };
  if (args.Has("json")) {
    Json changes = Json::array(), violations = Json::array();
    for (const TableChange& c : out.changes) changes.push_back(ChangeJson(c));
    for (const schema::Violation& v : out.violations) {
      Json j = schema::ToJson(v);
      if (!place(v).empty()) j["place"] = place(v);
      violations.push_back(std::move(j));
    }
    PrintJson({{"applied", !options.dry_run && !out.errors},
               {"tables", std::move(changes)},
               {"violations", std::move(violations)},
               {"errors", out.errors},
               {"warnings", out.violations.size() - out.errors}});
  } else {
    for (const TableChange& c : out.changes) PrintChangeText(c);
    for (const schema::Violation& v : out.violations)
      std::cout << schema::Describe(v) << (place(v).empty() ? "" : " (" + place(v) + ")") << "\n";
    std::cout << out.errors << " errors, " << out.violations.size() - out.errors << " warnings; "
              << (out.errors        ? "refused, nothing changed"
                  : options.dry_run ? "dry run, nothing changed"
                                    : "applied")
              << "\n";
  }
  return out.errors ? kExitCheckFailed : kExitOk;
}

std::vector<OptionSpec> DataImportOptions() {
  std::vector<OptionSpec> options = SchemaOptions();
  options.push_back({"dry-run", "", "print what would change and change nothing"});
  options.push_back({"delete-missing", "", "soft-delete live rows a file leaves out"});
  options.push_back({"json", "", "one JSON document instead of text"});
  return options;
}

}  // namespace

const Command& DataImportCommand() {
  static const Command command{
      .group = "data",
      .name = "import",
      .synopsis = "FILE|DIR",
      .summary =
          "Reads files as data export writes them (TABLE.csv or TABLE.json; a directory:\n"
          "each such file in it) into their tables, in one transaction.  Rows are matched\n"
          "by id; rows without one are added.  Every rule then runs on the tables as they\n"
          "would be; a cell that does not parse, an unknown column, a row changed since\n"
          "the file's updateTime or a rule error rolls everything back and names its\n"
          "place.  Prints the rows added, changed (old -> new) and untouched per table.\n"
          "Exit status 1 when refused, 2 when it could not run.",
      .options = DataImportOptions(),
      .min_positional = 1,
      .max_positional = 1,
      .run = ImportData,
      .examples = {"velmora data import sheets/ --dry-run",
                   "velmora data import sheets/config_map.csv --delete-missing"},
  };
  return command;
}

}  // namespace velmora::cli
