// Entry of the model package's self-test executable: start the framework,
// register the configuration tables, then hand the test table to the test
// runner and exit with its status.  Every command-line option belongs to the
// runner (the configuration facility and the logger only peek at their own).
#include <cstdio>

#include <gtest/gtest.h>

#include "common/utils/error.h"
#include "common/zovi/zovi.h"
#include "modules/config/model/process_init.h"

int main(int argc, char** argv) {
  try {
    velmora::model::InitProcess(argc, argv);
  } catch (const velmora::Panic& p) {
    // Queued log lines go out before the reason, so nothing is lost.
    velmora::zovi::Shutdown();
    std::fprintf(stderr, "panic: %s\n", p.error().Describe().c_str());
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  velmora::zovi::Shutdown();
  return status;
}
