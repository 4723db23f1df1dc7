// Entry of the model package's self-test executable: start the framework,
// register the configuration tables, then hand the test table to the test
// runner and exit with its status.  Every command-line option belongs to the
// runner.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/utils/error.h"
#include "modules/config/model/process_init.h"

int main(int argc, char** argv) {
  try {
    velmora::model::InitProcess(argc, argv);
  } catch (const velmora::Panic& p) {
    std::fprintf(stderr, "panic: %s\n", p.error().Describe().c_str());
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
