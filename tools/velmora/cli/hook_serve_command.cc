// velmora hook serve: the hook workbench (workbench/hook_serve.h) with its
// settings from the command line and its bosses from the configured
// database.
#include <signal.h>

#include <optional>
#include <string>

#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"
#include "tools/velmora/cli/serve_args.h"
#include "tools/velmora/workbench/hook_serve.h"

namespace velmora::cli {
namespace {

// Passed both to ReadServeSettings and to ServeOptions, so that the port used and the option's
// description start from one value.
constexpr int kDefaultPort = 8417;

// A database that cannot be opened is not fatal: the reason goes to standard error and nullopt
// tells Serve to start the workbench without a boss list.
std::optional<BossScripts> OpenBosses(const ParsedArgs& args) {
  auto pool = OpenSchemaDatabase(args);
  if (pool.err) {
    ErrorLine("hook serve: no boss list: " + pool.err.message());
    return std::nullopt;
  }
  SchemaTarget target = TargetOf(args, *pool.value);
  LogLine("bosses from " + target.Describe());
  return BossScripts(pool.value);
}

// The stop signals are blocked before anything else because a new thread inherits the signal mask
// of the thread that starts it. A thread started earlier would leave SIGINT or SIGTERM free to end
// the process at once instead of reaching the code that waits for stop_signals.
int Serve(const ParsedArgs& args) {
  sigset_t stop_signals;
  BlockStopSignals(&stop_signals);
  auto settings = ReadServeSettings(args, kDefaultPort);
  if (settings.err) return Fail(kExitUsage, "hook serve: " + settings.err.message());
  // These names refer into settings.value, so settings has to stay alive until the server returns.
  const auto& [port, address, allow_save] = settings.value;
  // On an address other than loopback, --allow-save is refused outright, while serving without it
  // only draws a warning.
  if (!IsLoopback(address)) {
    // Saving writes the bosses of a shared database; without logins that
    // is for this machine only.
    if (allow_save)
      return Fail(kExitUsage, "hook serve: --allow-save on " + address +
                                  " would let anyone who reaches the page save scripts; it has no "
                                  "login: use `velmora serve`, whose accounts guard every save");
    ErrorLine("hook serve: warning: listening on " + address +
              ": the page has no login; anyone who can reach it can run scripts");
  }
  // OpenBosses runs as an argument of this call, after the address checks, so a refused command
  // line never opens the database. An Error that tests true means failure.
  if (Error err = ServeWorkbench(OpenBosses(args), allow_save, address, port, stop_signals))
    return Fail(kExitUsage, "hook serve: " + err.message());
  return kExitOk;
}

}  // namespace

// Takes no positional arguments; what Serve needs comes from the options. Like the other command
// accessors here, it returns the same static object on each call.
const Command& HookServeCommand() {
  static const Command command{
      .group = "hook",
      .name = "serve",
      .synopsis = "",
      .summary =
          "Serves the hook workbench, a page for writing, checking and running boss hook\n"
          "scripts in the browser, and prints its URL as the first line of output.  With a\n"
          "configured database the page lists the bosses and loads their scripts; with\n"
          "--allow-save it also saves a script that compiles and fits the script column,\n"
          "unless the boss changed since the page loaded it.  Listens on 127.0.0.1 unless\n"
          "--bind says otherwise; the page has no login, so --allow-save is refused on any\n"
          "other address.  Runs go to worker processes\n"
          "(this program started again), which are killed when a call passes its limits.\n"
          "Serves until interrupted.",
      .options = ServeOptions(kDefaultPort, "address to listen on (default: 127.0.0.1)",
                              "let the page save scripts to the boss table"),
      .min_positional = 0,
      .max_positional = 0,
      .run = Serve,
      .examples = {"velmora hook serve  # open the printed URL in a browser",
                   "velmora hook serve -c config.toml --allow-save  # load and save boss scripts"},
  };
  return command;
}

}  // namespace velmora::cli
