// Starting the self-test executable as an operator would, for the tests
// that watch it from outside.  The test target defines MODEL_SELFTEST_PATH.
#pragma once

#include <string>

#include "testing/child_process.h"

namespace velmora::testing {

// Runs it from `dir` on the configuration there (dir/config.toml).
inline ChildRun RunSelftest(const std::string& dir, ChildOptions options = {}) {
  options.cwd = dir;
  return RunChild({MODEL_SELFTEST_PATH, "--config-dir", dir}, options);
}

// Configuration text: migration switched on, and one PostgreSQL node.
inline std::string AutoMigrateToml() { return "[velmora]\nautoMigrate = true\n"; }

inline std::string DatabaseNodeToml(const std::string& host, const std::string& port,
                                    const std::string& user, const std::string& pass,
                                    const std::string& name) {
  return "[database.default]\ntype = \"pgsql\"\nhost = \"" + host + "\"\nport = \"" + port +
         "\"\nuser = \"" + user + "\"\npass = \"" + pass + "\"\nname = \"" + name + "\"\n";
}

}  // namespace velmora::testing
