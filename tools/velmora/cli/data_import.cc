// velmora data import: reads what `data export` writes (CSV or JSON, the
// same cell forms) back into the configuration tables, with the import of
// the table sheets (tools/velmora/studio/table_sheets.h): one transaction,
// rows matched by id, every rule run on the tables as they would be.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "modules/config/model/config_set.h"
#include "modules/config/model/register.h"
#include "platform/schema/history.h"
#include "platform/schema/quote.h"
#include "platform/schema/rows.h"
#include "platform/schema/table.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/data_checks.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"
#include "tools/velmora/studio/table_sheets.h"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> ImportFiles(const fs::path& target) {
  if (!fs::is_directory(target)) return {target};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(target)) {
    auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".csv" || ext == ".json")) files.push_back(entry);
  }
  // A directory is walked in no defined order; sorting makes the reports, and which file's error
  // comes first, the same on every run.
  std::sort(files.begin(), files.end());
  return files;
}

// Reads every file into memory before ImportData opens the database. Both limits count all files
// together, not each one, and the first error drops the sheets already read.
Result<std::vector<Sheet>> ReadSheets(const fs::path& target) {
  std::vector<Sheet> sheets;
  uintmax_t bytes = 0;
  size_t rows = 0;
  for (const fs::path& path : ImportFiles(target)) {
    std::error_code ec;
    // The size is added before the file is read, so the file that crosses the limit is never
    // loaded; a total of exactly kMaxImportBytes still passes. With the error code the call does
    // not throw: if the size cannot be had, the check is skipped and the file goes on to
    // ReadInput.
    bytes += fs::file_size(path, ec);
    if (!ec && bytes > kMaxImportBytes)
      return {{},
              Error::LimitReached(Limit::kSize, "data import: the files exceed " +
                                                    std::to_string(kMaxImportBytes) + " bytes")};
    auto text = ReadInput(path.string());
    // The kind matters: ImportData turns kUnavailable into kExitUsage (could not run) and other
    // kinds into kExitCheckFailed (refused).
    if (text.err) return {{}, Error::Unavailable(text.err.message())};
    // Only .json selects the JSON reader; a single file with another extension is read as CSV.
    auto sheet = path.extension() == ".json" ? ReadJsonSheet(path.filename(), text.value)
                                             : ReadCsvSheet(path.filename(), std::move(text.value));
    if (sheet.err) return {{}, sheet.err};
    rows += sheet.value.rows.size();
    // Rows can be counted only after parsing, so the sheet that crosses the limit has been parsed
    // by the time it is refused.
    if (rows > kMaxImportRows)
      return {{},
              Error::LimitReached(Limit::kSize, "data import: the files hold more than " +
                                                    std::to_string(kMaxImportRows) + " rows")};
    sheets.push_back(std::move(sheet.value));
  }
  return {std::move(sheets), Error()};
}

// ---- reporting ----

void PrintChangeText(const TableChange& c) {
  // Prints one line of counts, such as "config_map (config_map.csv): 1 added, 2 changed, 0
  // deleted, 40 untouched", then a line for each row added, changed or deleted. Untouched rows
  // appear only as a number.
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

// Refusals come in two forms: an Error from a step ends the command at once, while rule violations
// arrive in the outcome and are printed in full before the exit status is chosen.
int ImportData(const ParsedArgs& args) {
  const fs::path target = args.positional.at(0);
  if (!fs::exists(target))
    return Fail(kExitUsage, "data import: no file or directory " + target.string());
  auto sheets = ReadSheets(target);
  if (sheets.err)
    return Fail(sheets.err.is(ErrorKind::kUnavailable) ? kExitUsage : kExitCheckFailed,
                Error::Wrap("data import", sheets.err));
  std::set<std::string> tables;
  // insert reports false for a name already present. This catches config_map.csv beside
  // config_map.json in one directory, where neither file could be preferred.
  for (const Sheet& s : sheets.value)
    if (!tables.insert(s.table).second)
      return Fail(kExitCheckFailed, "data import: two files for table " + s.table);
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("data import", pool.err));
  // Comes before ImportSheets, so a failure here ends the command before any sheet is applied.
  if (Error err = schema::MigrateHistory(*pool.value))
    return Fail(kExitUsage, Error::Wrap("data import", err));

  ImportOutcome out;
  const ImportOptions options{.dry_run = args.Has("dry-run"),
                              .delete_missing = args.Has("delete-missing"),
                              // Recorded as history records changes made
                              // without accounts, as the page on loopback does.
                              .account = "local",
                              .on_before = nullptr};
  // An error here means the import could not be carried through. Broken rules do not have to show
  // up in err: out.errors has to be looked at as well.
  Error err = ImportSheets(*pool.value, sheets.value, DataChecks(), options, out);
  if (err)
    return Fail(err.is(ErrorKind::kUnavailable) ? kExitUsage : kExitCheckFailed,
                Error::Wrap("data import: nothing changed", err));
  // The place is empty when a violation has none to show; JSON then leaves the key out and the
  // text leaves out the brackets.
  auto place = [&](const schema::Violation& v) { return out.PlaceOf(v); };
  if (args.Has("json")) {
    Json changes = Json::array(), violations = Json::array();
    for (const TableChange& c : out.changes) changes.push_back(ChangeJson(c));
    for (const schema::Violation& v : out.violations) {
      Json j = schema::ToJson(v);
      if (!place(v).empty()) j["place"] = place(v);
      violations.push_back(std::move(j));
    }
    // Applied is true only for a real run without errors. Errors are counted among the violations,
    // so the rest are warnings: 5 violations with 2 errors give 3 warnings.
    PrintJson({{"applied", !options.dry_run && !out.errors},
               {"tables", std::move(changes)},
               {"violations", std::move(violations)},
               {"errors", out.errors},
               {"warnings", out.violations.size() - out.errors}});
  } else {
    for (const TableChange& c : out.changes) PrintChangeText(c);
    for (const schema::Violation& v : out.violations)
      std::cout << schema::Describe(v) << (place(v).empty() ? "" : " (" + place(v) + ")") << "\n";
    // Errors are tested before dry_run, so a dry run that breaks a rule says "refused", not "dry
    // run".
    std::cout << out.errors << " errors, " << out.violations.size() - out.errors << " warnings; "
              << (out.errors        ? "refused, nothing changed"
                  : options.dry_run ? "dry run, nothing changed"
                                    : "applied")
              << "\n";
  }
  // Warnings alone still succeed. A dry run with errors fails like a real one, so a script can use
  // it as a check.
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

// Exactly one positional is asked for, which ImportData relies on when it takes at(0).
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
