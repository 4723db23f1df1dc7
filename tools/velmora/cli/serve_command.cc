// velmora serve: the configuration back end: the tables API over every
// declared table and the hook workbench, on the configured database.
#include <signal.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "modules/config/model/register.h"
#include "platform/schema/history.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/data_checks.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"
#include "tools/velmora/cli/serve_args.h"
#include "tools/velmora/workbench/hook_serve.h"

namespace velmora::cli {
namespace {

constexpr int kDefaultPort = 8418;

// Every registered table once (a record registered twice is one table).
std::vector<schema::TableAccess> RegisteredTables() {
  std::vector<schema::TableAccess> tables;
  std::set<std::string> seen;
  for (const model::Registration& r : model::RegistrationList()) {
    if (!seen.insert(r.Table()).second) continue;
    tables.push_back({r.declaration, r.Table(), r.new_row});
  }
  return tables;
}

int Serve(const ParsedArgs& args) {
  sigset_t stop_signals;
  BlockStopSignals(&stop_signals);
  auto settings = ReadServeSettings(args, kDefaultPort);
  if (settings.err) return Fail(kExitUsage, "serve: " + settings.err.message());
  const auto& [port, address, allow_save] = settings.value;
  // Without accounts only this machine may reach the tables.
  if (!IsLoopback(address))
    return Fail(kExitUsage, "serve: --bind " + address +
                                ": only a loopback address is served; accounts, which any other "
                                "address requires, are not available");
  auto pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("serve", pool.err));
  LogLine("tables from " + TargetOf(args, *pool.value).Describe());
  if (allow_save) {
    // Every save writes its history entry; the table must be there first.
    if (Error err = schema::MigrateHistory(*pool.value))
      return Fail(kExitUsage, Error::Wrap("serve: history table", err));
  }
  auto store = schema::RowStore::Make(pool.value, RegisteredTables(), DataChecks());
  if (store.err) return Fail(kExitUsage, Error::Wrap("serve", store.err));
  if (Error err = ServeWorkbench(BossScripts(pool.value), allow_save, address, port, stop_signals,
                                 store.value))
    return Fail(kExitUsage, "serve: " + err.message());
  return kExitOk;
}

}  // namespace

const Command& ServeCommand() {
  static const Command command{
      .group = "serve",
      .name = "",
      .synopsis = "",
      .summary =
          "Serves the configuration back end: every declared table to list, filter, page,\n"
          "edit, delete (softly) and restore through a JSON API under /api/tables, each\n"
          "save checked by its declaration and rules and recorded in the history table,\n"
          "plus the hook workbench.  Prints its URL as the first line of output.  Saving\n"
          "needs --allow-save; an edit lands only over the row the editor loaded.  Listens\n"
          "on 127.0.0.1 unless --bind names another loopback address.  Serves until\n"
          "interrupted.",
      .options = ServeOptions(kDefaultPort, "loopback address to listen on (default: 127.0.0.1)",
                              "let the page and the API save rows and boss scripts"),
      .min_positional = 0,
      .max_positional = 0,
      .run = Serve,
      .examples = {"velmora serve -c config.toml  # read the tables in the browser",
                   "velmora serve -c config.toml --allow-save  # and edit them"},
  };
  return command;
}

}  // namespace velmora::cli
