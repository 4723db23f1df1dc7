// velmora release follow: a release follower as a process, for operators
// ("what would server 7 load now?") and for fleet tests.  One JSON line per
// applied release on standard output; problems (a refused release, a lost
// connection) as lines on standard error; runs until SIGINT or SIGTERM.
#include <signal.h>

#include <iostream>
#include <limits>
#include <mutex>

#include <malloc.h>

#include "modules/config/release/release_follower.h"
#include "tools/velmora/cli/commands.h"
#include "tools/velmora/cli/io.h"
#include "tools/velmora/cli/schema_db.h"
#include "tools/velmora/workbench/hook_serve.h"

namespace velmora::cli {
namespace {

Json AppliedJson(const release::Applied& a) {
  return {{"release", a.number},
          {"checksum", a.checksum},
          {"rows", a.rows},
          {"tables_fetched", a.tables_fetched},
          {"tables_patched", a.tables_patched},
          {"publish_to_applied_ms", static_cast<double>(a.applied_us - a.published_us) / 1000.0},
          {"from_local_state", a.from_local_state}};
}

int Follow(const ParsedArgs& args) {
  sigset_t stop_signals;
  BlockStopSignals(&stop_signals);
  release::FollowerOptions options;
  if (auto server = args.Value("server")) {
    auto id = ParseInteger(*server, 0, std::numeric_limits<int64_t>::max());
    if (!id)
      return Fail(kExitUsage, "release follow: --server: not an online id: \"" + *server + "\"");
    options.server = *id;
  }
  if (auto poll = args.Value("poll")) {
    auto seconds = ParseInteger(*poll, 1, 3600);
    if (!seconds) return Fail(kExitUsage, "release follow: --poll: expected 1 to 3600 seconds");
    options.poll_interval = std::chrono::seconds(*seconds);
  }
  options.state_dir = args.Value("state").value_or("");
  options.connect = [&args] { return OpenSchemaDatabase(args); };
  std::mutex out;  // the first set comes on this thread, the others on the follower's
  options.on_applied = [&out](const release::Applied& a) {
    std::lock_guard lock(out);
    std::cout << JsonText(AppliedJson(a)) << std::endl;
    // What only the release before held is free by now; the C library
    // keeps freed memory for later unless asked to return it.
    malloc_trim(0);
  };
  options.on_problem = [&out](const Error& err) {
    std::lock_guard lock(out);
    ErrorLine("release follow: " + err.message());
  };
  release::ReleaseFollower follower(std::move(options));
  if (Error err = follower.Start()) return Fail(kExitUsage, Error::Wrap("release follow", err));
  if (args.Has("once")) return kExitOk;
  int signal = 0;
  while (signal != SIGINT && signal != SIGTERM) signal = sigwaitinfo(&stop_signals, nullptr);
  follower.Stop();
  return kExitOk;
}

std::vector<OptionSpec> FollowOptions() {
  std::vector<OptionSpec> options = SchemaOptions();
  options.push_back(
      {"server", "ONLINE_ID", "follow as this server (its canaries; reports status)"});
  options.push_back({"state", "DIR",
                     "keep the last applied release here; start from it when the "
                     "database is unreachable"});
  options.push_back({"poll", "SECONDS",
                     "ask for a new release this often besides notifications "
                     "(default 5)"});
  options.push_back({"once", "", "print the release this server would load, then end"});
  return options;
}

}  // namespace

const Command& ReleaseFollowCommand() {
  static const Command command{
      .group = "release",
      .name = "follow",
      .synopsis = "",
      .summary =
          "Follows the releases as a game server does and prints one JSON line per\n"
          "applied release: number, checksum, rows, tables fetched and the time from\n"
          "publish to applied.  Runs until SIGINT or SIGTERM.",
      .options = FollowOptions(),
      .min_positional = 0,
      .max_positional = 0,
      .run = Follow,
      .examples = {"velmora release follow --server 7 --once  # what server 7 would load now"},
  };
  return command;
}

}  // namespace velmora::cli
