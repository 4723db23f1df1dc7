// The options the two server commands (`hook serve`, `serve`) share: where
// to listen, whether to save, which database.
#pragma once

#include <string>
#include <vector>

#include "common/utils/error.h"
#include "tools/velmora/cli/args.h"

namespace velmora::cli {

struct ServeSettings {
  int port = 0;
  std::string address;  // default 127.0.0.1
  bool allow_save = false;
};

// --port, --bind, --allow-save (with the given help texts), then the
// database options.
std::vector<OptionSpec> ServeOptions(int default_port, const std::string& bind_help,
                                     const std::string& save_help);

// The settings given; an error naming the option when --port is not a port.
Result<ServeSettings> ReadServeSettings(const ParsedArgs& args, int default_port);

}  // namespace velmora::cli
