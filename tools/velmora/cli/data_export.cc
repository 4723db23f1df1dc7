// velmora data export: one file per configuration table, every declared
// column, from one consistent read of the set.
//
// Cell form, shared by CSV and JSON: a field's JSON value, with text and
// times (RFC 3339 with their offset) written as they are, lists and objects
// as JSON text ([1,2], {"color":...}) and an absent value (NULL) as an
// empty cell; in JSON files the values stay JSON values.
#include <cstdio>
#include <filesystem>
#include <set>

#include <csv.h>

#include "common/utils/file.h"
#include "modules/config/model/config_set.h"
#include "platform/schema/table.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

// Spreadsheets take a file as UTF-8 only when it starts with the mark.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

std::string CellText(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return JsonText(value);
}

// RFC 4180: a cell with a comma, a quote, a line break or edge blanks is
// quoted, its quotes doubled.
std::string CsvCell(const std::string& text) {
  bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
               (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return text;
  std::string out(text.size() * 2 + 2, '\0');
  out.resize(csv_write2(out.data(), out.size(), text.data(), text.size(), CSV_QUOTE));
  return out;
}

// The rows of `table` as columns and cells.
struct Sheet {
  std::vector<std::string> columns;
  std::vector<std::vector<Json>> rows;
};

Result<Sheet> SheetOf(const model::ConfigTableBase& table) {
  auto derived =
      schema::DeriveTable(table.record(), table.name(), std::chrono::system_clock::now());
  if (derived.err) return {{}, derived.err};
  Sheet sheet;
  const auto& fields = table.record().fields();
  for (const schema::Column& c : derived.value.columns) sheet.columns.push_back(c.name);
  for (size_t i = 0; i < table.size(); ++i) {
    auto& row = sheet.rows.emplace_back();
    for (const schema::Column& c : derived.value.columns) {
      const schema::FlatField& f = fields[c.field];
      const void* member = f.get(table.row(i));
      row.push_back(member && !f.ops->absent(member) ? f.ops->to_json(member) : Json());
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
    for (const Json& v : row) cells.push_back(CellText(v));
    line(cells);
  }
  return out;
}

std::string JsonFileText(const std::string& table, const Sheet& sheet) {
  Json rows = Json::array();
  for (const auto& row : sheet.rows) {
    Json object = Json::object();
    for (size_t i = 0; i < row.size(); ++i) object[sheet.columns[i]] = row[i];
    rows.push_back(std::move(object));
  }
  return JsonText(Json{{"table", table}, {"columns", sheet.columns}, {"rows", std::move(rows)}}) +
         "\n";
}

int ExportData(const ParsedArgs& args) {
  const std::string format = args.Value("format").value_or("csv");
  if (format != "csv" && format != "json")
    return Fail(kExitUsage, "data export: --format is csv or json, not \"" + format + "\"");
  const fs::path dir = args.Value("output").value_or(".");
  if (!fs::is_directory(dir))
    return Fail(kExitUsage, "data export: " + dir.string() + " is not a directory");
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("data export", pool.err));
  auto set = model::ConfigSet::Load(*pool.value);
  if (set.err) return Fail(kExitUsage, Error::Wrap("data export: load the configuration", set.err));

  std::set<std::string> wanted(args.positional.begin(), args.positional.end());
  for (const std::string& name : wanted)
    if (!set.value->Table(name)) return Fail(kExitUsage, "data export: no table " + name);
  Json files = Json::array();
  for (const auto& table : set.value->tables()) {
    if (!wanted.empty() && !wanted.count(table->name())) continue;
    auto sheet = SheetOf(*table);
    if (sheet.err) return Fail(kExitUsage, Error::Wrap("data export", sheet.err));
    fs::path path = dir / (table->name() + "." + format);
    std::string text =
        format == "csv" ? CsvText(sheet.value) : JsonFileText(table->name(), sheet.value);
    if (Error err = WriteFileAtomically(path.string(), text))
      return Fail(kExitUsage, Error::Wrap("data export", err));
    files.push_back({{"table", table->name()}, {"path", path.string()}, {"rows", table->size()}});
  }
  PrintJson({{"files", std::move(files)}});
  return kExitOk;
}

std::vector<OptionSpec> DataExportOptions() {
  std::vector<OptionSpec> options = SchemaOptions();
  options.push_back({"format", "csv|json", "file format (default csv)"});
  options.push_back({"output", "DIR", "directory the files go to (default .)", false, 'o',
                     ValueKind::kDirectory});
  return options;
}

}  // namespace

const Command& DataExportCommand() {
  static const Command command{
      .group = "data",
      .name = "export",
      .synopsis = "[TABLE...]",
      .summary =
          "Writes each configuration table (or each one named) to DIR/TABLE.csv or\n"
          "DIR/TABLE.json from one consistent read: every declared column, live rows in id\n"
          "order.  CSV is UTF-8 with a byte order mark, a header row of column names and\n"
          "RFC 4180 quoting; lists and objects are JSON text in their cell, NULL an empty\n"
          "cell.  Each file is written whole or not at all.  Prints the files written.",
      .options = DataExportOptions(),
      .min_positional = 0,
      .max_positional = SIZE_MAX,
      .run = ExportData,
      .examples = {"velmora data export config_boss config_map -o sheets/"},
  };
  return command;
}

}  // namespace velmora::cli
