#include "modules/config/model/process_init.h"

#include <csignal>

#include <gtest/gtest.h>

#include "modules/config/model/startup.h"

namespace velmora::model {

void InitProcess(int argc, char** argv) {
  // Log lines go to standard output; when its reader has gone, a write must
  // fail (and be dropped by the logger), not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  StartFramework(argc, argv);

  // Last step: record the import path of the package under test.
  ::testing::Test::RecordProperty("import_path", kImportPath);
}

}  // namespace velmora::model
