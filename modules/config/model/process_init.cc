#include "modules/config/model/process_init.h"

#include <gtest/gtest.h>

namespace velmora::model {

void InitProcess(int /*argc*/, char** /*argv*/) {
  // Last step: record the import path of the package under test.
  ::testing::Test::RecordProperty("import_path", kImportPath);
}

}  // namespace velmora::model
