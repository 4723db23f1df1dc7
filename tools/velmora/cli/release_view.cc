// velmora release list / show / diff / status: reading the stored releases
// and what the servers run.
#include <iostream>

#include "modules/config/release/release_diff.h"
#include "modules/config/release/release_store.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/release_json.h"
#include "tools/velmora/cli/schema_db.h"

namespace velmora::cli {
namespace {

// Stands in for a release number on either side of a diff, and is the second side when only one is
// given.
constexpr char kLive[] = "live";

// Prints the releases in the order release::ListReleases returns them. Nothing is sorted here, so
// the "newest first" of the help text and its `.releases[0]` example rest on that order.
int ListReleases(const ParsedArgs& args) {
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("release list", pool.err));
  auto releases = release::ListReleases(*pool.value);
  if (releases.err) return Fail(kExitUsage, Error::Wrap("release list", releases.err));
  if (args.Has("json")) {
    Json list = Json::array();
    for (const auto& r : releases.value) list.push_back(ReleaseJson(r));
    PrintJson({{"releases", std::move(list)}});
  } else {
    for (const auto& r : releases.value) std::cout << ReleaseLine(r) << "\n";
  }
  return kExitOk;
}

// Reads the release and its table checksums over one connection, then the rows of one table if
// --table asks for them. Everything is gathered before the first output, so a failure on the way
// leaves no half-printed release.
int ShowRelease(const ParsedArgs& args) {
  auto number = ParseReleaseNumber(args.positional[0]);
  if (!number)
    return Fail(kExitUsage, "release show: not a release number: \"" + args.positional[0] + "\"");
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("release show", pool.err));
  auto conn = pool.value->Borrow();
  if (conn.err) return Fail(kExitUsage, Error::Wrap("release show", conn.err));
  auto info = release::GetRelease(conn.value, *number);
  // A well-formed number whose release cannot be read exits with kExitCheckFailed, while text that
  // is no number, or a failed connection, exits with kExitUsage.
  if (info.err) return Fail(kExitCheckFailed, Error::Wrap("release show", info.err));
  auto tables = release::ReleaseTables(conn.value, info.value);
  if (tables.err) return Fail(kExitCheckFailed, Error::Wrap("release show", tables.err));
  // Hands the connection back by replacing the lease with an empty one. ReleaseContents below
  // works from the pool, and keeping this lease would tie up a second connection for no use.
  conn.value = pg::Pool::Lease();
  Json doc = {{"release", ReleaseJson(info.value)}};
  Json list = Json::array();
  for (const auto& t : tables.value) list.push_back({{"table", t.table}, {"checksum", t.checksum}});
  doc["tables"] = std::move(list);
  std::optional<release::TableContent> rows;
  if (auto table = args.Value("table")) {
    auto contents = release::ReleaseContents(*pool.value, *number, *table);
    if (contents.err) return Fail(kExitCheckFailed, Error::Wrap("release show", contents.err));
    // One table was asked for, so its content is the first entry. This relies on ReleaseContents
    // reporting a table it cannot find as an error, not as an empty list.
    const release::TableContent& c = contents.value[0];
    Json cells = Json::array();
    for (const auto& row : c.rows) {
      Json r = Json::object();
      // Cells and column names pair up by position. With columns id and script, a row holding 7
      // and a null cell gives an object whose script is JSON null, which keeps it distinct from an
      // empty string.
      for (size_t k = 0; k < row.size(); ++k) r[c.columns[k]] = row[k] ? Json(*row[k]) : Json();
      cells.push_back(std::move(r));
    }
    doc["rows"] = std::move(cells);
    // Marks that rows were asked for; the text form below prints them from doc, so both forms show
    // the same cells. A table without rows still sets it and simply prints no row lines.
    rows = c;
  }
  if (args.Has("json")) {
    PrintJson(doc);
    return kExitOk;
  }
  std::cout << ReleaseLine(info.value) << "\nchecksum " << info.value.checksum << "\n";
  for (const auto& t : tables.value) std::cout << "  " << t.table << " " << t.checksum << "\n";
  if (rows)
    for (const Json& r : doc["rows"]) std::cout << JsonText(r) << "\n";
  return kExitOk;
}

// Loads one side of a diff: the live tables for "live", otherwise all the contents of the numbered
// release. Bad text comes back as an error instead of ending the command, so that DiffReleases can
// name the side it belongs to.
Result<std::vector<release::TableContent>> Side(pg::Pool& pool, const std::string& which) {
  if (which == kLive) return release::LiveContents(pool);
  auto number = ParseReleaseNumber(which);
  if (!number)
    return {{}, Error::InvalidInput("not a release number nor \"live\": \"" + which + "\"")};
  return release::ReleaseContents(pool, *number);
}

// A null cell shows as NULL and any other value as JSON text.
std::string CellText(const pg::Cell& c) { return c ? JsonText(Json(*c)) : "NULL"; }

int DiffReleases(const ParsedArgs& args) {
  const std::string from = args.positional[0];
  // With one argument the comparison runs towards the live tables: `release diff 42` goes from
  // release 42 to live.
  const std::string to = args.positional.size() > 1 ? args.positional[1] : kLive;
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("release diff", pool.err));
  auto a = Side(*pool.value, from);
  // Any failure to load a side exits with kExitUsage, even a release that cannot be read, where
  // `release show` would give kExitCheckFailed.
  if (a.err) return Fail(kExitUsage, Error::Wrap("release diff: " + from, a.err));
  auto b = Side(*pool.value, to);
  if (b.err) return Fail(kExitUsage, Error::Wrap("release diff: " + to, b.err));
  // The order matters: the first argument is the old side. Swapping them would show added rows as
  // removed and exchange old and new values.
  std::vector<release::TableDiff> diffs = release::Diff(a.value, b.value);
  // Tables without a difference are dropped before either form is printed, so equal sides give an
  // empty "tables" list in JSON and "no difference" in text.
  std::erase_if(diffs, [](const release::TableDiff& d) { return d.empty(); });
  if (args.Has("json")) {
    Json tables = Json::array();
    for (const auto& d : diffs) tables.push_back(release::ToJson(d));
    PrintJson({{"from", from}, {"to", to}, {"tables", std::move(tables)}});
    return kExitOk;
  }
  for (const auto& d : diffs) {
    std::cout << d.table << ": " << d.added.size() << " added, " << d.removed.size() << " removed, "
              << d.changed.size() << " changed\n";
    for (const auto& id : d.added) std::cout << "  + row " << id << "\n";
    for (const auto& id : d.removed) std::cout << "  - row " << id << "\n";
    // One line per changed column, not per row: a row with two changed columns counts once in the
    // "changed" figure above and prints two lines here.
    for (const auto& row : d.changed)
      for (const auto& f : row.fields)
        std::cout << "  ~ row " << row.id << " " << f.column << ": " << CellText(f.old_value)
                  << " -> " << CellText(f.new_value) << "\n";
  }
  if (diffs.empty()) std::cout << "no difference\n";
  return kExitOk;
}

// Builds one JSON object per server and prints both forms from that list. The text line therefore
// shows values as JSON does: strings in quotes, and null for a release or time that is not known.
int ReleaseStatus(const ParsedArgs& args) {
  Result<std::shared_ptr<pg::Pool>> pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("release status", pool.err));
  auto servers = release::ServerStatuses(*pool.value);
  if (servers.err) return Fail(kExitUsage, Error::Wrap("release status", servers.err));
  auto opt = [](const std::optional<int64_t>& n) { return n ? Json(*n) : Json(); };
  auto text = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
  Json list = Json::array();
  for (const auto& s : servers.value) {
    // A server without a target is never behind. With target 42, a server running 41 is behind,
    // and so is one with no known release, because an empty optional differs from 42. Any
    // difference counts, so running 43 against target 42 is behind too.
    list.push_back({{"online_id", s.online_id},
                    {"release", opt(s.running)},
                    {"applied_at", text(s.applied_at)},
                    {"heartbeat", text(s.heartbeat)},
                    {"target", opt(s.target)},
                    {"behind", s.target && s.running != s.target}});
  }
  if (args.Has("json")) {
    PrintJson({{"servers", std::move(list)}});
    return kExitOk;
  }
  // The elements are const, so indexing cannot add a missing key: each key read here has to be set
  // in the loop above.
  for (const Json& s : list) {
    std::cout << "server " << s["online_id"] << ": release " << s["release"] << " since "
              << s["applied_at"] << ", heartbeat " << s["heartbeat"]
              << (s["behind"].get<bool>() ? ", behind release " + s["target"].dump() : "") << "\n";
  }
  return kExitOk;
}

// Only `release show` passes true; the other commands here have no use for --table.
std::vector<OptionSpec> ViewOptions(bool table) {
  std::vector<OptionSpec> options = SchemaOptions();
  if (table) options.push_back({"table", "TABLE", "also the rows of this table"});
  options.push_back({"json", "", "one JSON document"});
  return options;
}

}  // namespace

const Command& ReleaseListCommand() {
  static const Command command{
      .group = "release",
      .name = "list",
      .synopsis = "",
      .summary = "Lists the stored releases, newest first, marking the current one.",
      .options = ViewOptions(false),
      .min_positional = 0,
      .max_positional = 0,
      .run = ListReleases,
      .examples = {"velmora release list --json | jq '.releases[0]'  # the newest release"},
  };
  return command;
}

// The one required argument is what allows ShowRelease to read positional[0] unchecked.
const Command& ReleaseShowCommand() {
  static const Command command{
      .group = "release",
      .name = "show",
      .synopsis = "N",
      .summary = "Shows release N: who, when, why, its checksum and its tables' checksums.",
      .options = ViewOptions(true),
      .min_positional = 1,
      .max_positional = 1,
      .run = ShowRelease,
      .examples = {"velmora release show 42 --table config_boss --json"},
  };
  return command;
}

// The second argument is optional, so DiffReleases checks the count before reading it, while the
// first is guaranteed by min_positional.
const Command& ReleaseDiffCommand() {
  static const Command command{
      .group = "release",
      .name = "diff",
      .synopsis = "A [B]",
      .summary =
          "Shows what changed from A to B (release numbers, or \"live\" for the live\n"
          "tables; B defaults to live): per table, rows added, removed and changed with\n"
          "each column's old and new value.",
      .options = ViewOptions(false),
      .min_positional = 1,
      .max_positional = 2,
      .run = DiffReleases,
      .examples = {"velmora release diff 41 42",
                   "velmora release diff 42  # what publish would add"},
  };
  return command;
}

const Command& ReleaseStatusCommand() {
  static const Command command{
      .group = "release",
      .name = "status",
      .synopsis = "",
      .summary =
          "Shows each server (server_list and those that reported): the release it runs,\n"
          "since when, its last heartbeat and whether it is behind the release meant for it.",
      .options = ViewOptions(false),
      .min_positional = 0,
      .max_positional = 0,
      .run = ReleaseStatus,
      .examples = {"velmora release status --json | jq '.servers[] | select(.behind)'"},
  };
  return command;
}

}  // namespace velmora::cli
