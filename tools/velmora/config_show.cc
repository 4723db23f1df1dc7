// velmora config show: the configuration record as start-up builds it, and
// the file it came from.
#include "common/zovi/zoviconfig/config.h"
#include "tools/velmora/commands.h"
#include "tools/velmora/facility_args.h"
#include "tools/velmora/io.h"

namespace velmora::cli {
namespace {

int ShowConfig(const ParsedArgs& args) {
  config::Facility facility(FacilityOptionsFromArgs(args));
  Json file = nullptr;
  Error error;
  Result<std::string> path = facility.FilePath();
  if (path.err) {
    error = path.err;
  } else {
    file = path.value;
    error = facility.Root().err;  // a file that does not parse
  }
  // Built even without a usable file, from the environment and defaults,
  // exactly as start-up builds it.
  zoviconfig::sConfig record = zoviconfig::newConfig(facility);
  PrintJson({
      {"file", std::move(file)},
      {"error", ErrorText(error)},
      {"config", Json::parse(zoviconfig::ToDisplayJson(record))},
  });
  if (error) return Fail(kExitCheckFailed, Error::Wrap("config show", error));
  return kExitOk;
}

}  // namespace

const Command& ConfigShowCommand() {
  static const Command command{
      .group = "config",
      .name = "show",
      .synopsis = "",
      .summary =
          "Finds the configuration file as start-up does and prints the file used, the\n"
          "error when none was found or it does not parse, and the configuration record\n"
          "with secrets masked.  Exit status 1 when the file is missing or does not parse.",
      .options = ConfigOptions(),
      .min_positional = 0,
      .max_positional = 0,
      .run = ShowConfig,
  };
  return command;
}

}  // namespace velmora::cli
