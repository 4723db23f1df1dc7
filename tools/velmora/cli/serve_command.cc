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
#include "tools/velmora/workbench/accounts.h"
#include "tools/velmora/workbench/hook_serve.h"

namespace velmora::cli {
namespace {

// Goes to both ServeOptions and ReadServeSettings, so the port named in the help is the one used.
constexpr int kDefaultPort = 8418;

// Every registered table once (a record registered twice is one table).
std::vector<schema::TableAccess> RegisteredTables() {
  std::vector<schema::TableAccess> tables;
  std::set<std::string> seen;
  for (const model::Registration& r : model::RegistrationList()) {
    // insert reports in .second whether the name was new, so the first registration of a table
    // wins and list order is kept.
    if (!seen.insert(r.Table()).second) continue;
    tables.push_back({r.declaration, r.Table(), r.new_row});
  }
  return tables;
}

// Splices the two login options into the shared ones. The insert position, begin() + 3, counts the
// port, bind and allow-save entries that ServeOptions puts first; a change to that list's order or
// length must be matched here.
std::vector<OptionSpec> ServeWithLoginOptions() {
  std::vector<OptionSpec> options =
      ServeOptions(kDefaultPort, "address to listen on (default: 127.0.0.1)",
                   "let the page and the API save rows and boss scripts");
  const std::vector<OptionSpec> access = {
      {"require-login", "", "require accounts and a login on a loopback address too"},
      {"behind-tls-proxy", "",
       "served through a proxy that ends TLS: a Secure session cookie, and the client's "
       "address from X-Forwarded-For"},
  };
  // After --allow-save, before the database options.
  options.insert(options.begin() + 3, access.begin(), access.end());
  return options;
}

// Settings, database, accounts, history table and row store are prepared in that order, and a
// failure in one of them returns kExitUsage before the server starts.
int Serve(const ParsedArgs& args) {
  sigset_t stop_signals;
  // A new thread inherits its creator's signal mask, so this comes before the steps that may start
  // threads. The same set is handed to ServeWorkbench at the end.
  BlockStopSignals(&stop_signals);
  auto settings = ReadServeSettings(args, kDefaultPort);
  if (settings.err) return Fail(kExitUsage, "serve: " + settings.err.message());
  // Binds by position, so the names must follow the field order of ServeSettings; int and bool
  // convert to each other, and a swap of those two fields could still compile.
  const auto& [port, address, allow_save] = settings.value;
  auto pool = OpenSchemaDatabase(args);
  if (pool.err) return Fail(kExitUsage, Error::Wrap("serve", pool.err));
  LogLine("tables from " + TargetOf(args, *pool.value).Describe());
  // Without accounts only this machine may reach the tables: any other
  // address needs them, and so does --require-login.
  ServeAccess access;
  access.behind_tls_proxy = args.Has("behind-tls-proxy");
  if (!IsLoopback(address) || args.Has("require-login")) {
    const std::string why = IsLoopback(address) ? "--require-login" : "listening on " + address;
    // The two refusals are kept apart because their remedies differ: a count that cannot be read
    // points to the migration, a count of 0 to `velmora user add`, since a login gate without
    // accounts would let nobody in.
    auto accounts = CountAccounts(*pool.value);
    if (accounts.err)
      return Fail(kExitUsage, "serve: " + why + " needs accounts, which could not be read (" +
                                  accounts.err.message() + "); run `velmora schema migrate`");
    if (accounts.value == 0)
      return Fail(kExitUsage, "serve: " + why +
                                  " needs accounts and there are none; add one with `velmora "
                                  "user add NAME --role viewer|editor|publisher`");
    // The gate gets the same pool as the row store and the boss scripts, so logins are checked in
    // the database whose tables are served.
    access.login = std::make_shared<LoginGate>(pool.value);
    LogLine("logins required: " + std::to_string(accounts.value) + " accounts");
  }
  if (allow_save) {
    // Every save writes its history entry; the table must be there first.
    if (Error err = schema::MigrateHistory(*pool.value))
      return Fail(kExitUsage, Error::Wrap("serve: history table", err));
  }
  // Built after the history step, so with saving allowed the history table exists before the store
  // can take a row.
  auto store = schema::RowStore::Make(pool.value, RegisteredTables(), DataChecks());
  if (store.err) return Fail(kExitUsage, Error::Wrap("serve", store.err));
  // Control stays in this call until the server stops; kExitOk below therefore means an orderly
  // end. access is moved from and must not be used afterwards.
  if (Error err = ServeWorkbench(BossScripts(pool.value), allow_save, address, port, stop_signals,
                                 store.value, std::move(access)))
    return Fail(kExitUsage, "serve: " + err.message());
  return kExitOk;
}

}  // namespace

// The command is built on the first call and lives until the program ends, so callers may keep the
// reference.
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
          "on 127.0.0.1 unless --bind says otherwise.  On a loopback address anyone on this\n"
          "machine may use it; any other address (or --require-login) needs the accounts\n"
          "of `velmora user add` and a login: viewers read, editors and publishers also\n"
          "save.  Serves until interrupted.",
      .options = ServeWithLoginOptions(),
      .min_positional = 0,
      .max_positional = 0,
      .run = Serve,
      .examples = {"velmora serve -c config.toml  # read the tables in the browser",
                   "velmora serve -c config.toml --allow-save  # and edit them",
                   "velmora serve -c config.toml --bind 0.0.0.0 --behind-tls-proxy --allow-save  "
                   "# for everyone with an account"},
  };
  return command;
}

}  // namespace velmora::cli
