// velmora data export: one file per configuration table, every declared
// column, from one consistent read of the set, in the cell form of the
// table sheets (tools/velmora/studio/table_sheets.h).
#include <cstdio>
#include <filesystem>
#include <set>

#include "common/utils/file.h"
#include "modules/config/model/config_set.h"
#include "platform/schema/table.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"
#include "tools/velmora/studio/table_sheets.h"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

// Checks the format and the directory before connecting, so a mistyped option is reported without
// a database. The first failure ends the command: files written earlier in the loop stay, and the
// JSON list is printed only when the whole loop has finished.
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

  // A set drops repeats, so naming config_map twice exports it once. The names only filter; files
  // come out in the order of the loaded set, not of the command line.
  std::set<std::string> wanted(args.positional.begin(), args.positional.end());
  // Runs over all the names before the first file is written, so one misspelt table leaves the
  // directory untouched.
  for (const std::string& name : wanted)
    if (!set.value->Table(name)) return Fail(kExitUsage, "data export: no table " + name);
  Json files = Json::array();
  for (const auto& table : set.value->tables()) {
    // With no names given, wanted is empty and every table passes.
    if (!wanted.empty() && !wanted.count(table->name())) continue;
    auto sheet = SheetOf(*table);
    if (sheet.err) return Fail(kExitUsage, Error::Wrap("data export", sheet.err));
    // With -o sheets and the default format, config_map goes to sheets/config_map.csv. Data import
    // expects this naming, so the two commands must agree on it.
    fs::path path = dir / (table->name() + "." + format);
    std::string text = format == "csv" ? CsvText(sheet.value) : JsonSheetText(sheet.value);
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

// The static is built on the first call and lives until the process ends, so callers may keep the
// reference or its address.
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
