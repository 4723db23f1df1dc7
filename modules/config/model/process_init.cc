#include "modules/config/model/process_init.h"

#include <csignal>

#include <gtest/gtest.h>

#include "common/contrib/drivers/pgsql/pgsql.h"
#include "common/zovi/zovi.h"
#include "common/zovi/zoviconfig/config.h"
#include "common/zovi/zovidb/zovidb.h"
#include "common/zovi/zovifile/zovifile.h"
#include "modules/config/model/register.h"
#include "platform/config/facility.h"

namespace velmora::model {

void InitProcess(int argc, char** argv) {
  // Log lines go to standard output; when its reader has gone, a write must
  // fail (and be dropped by the logger), not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The facility's own options (another file name or a fixed directory)
  // come first: every later step reads through it.
  config::Facility::Configure(argc, argv);

  zovidb::Init();          // the empty driver registry
  zoviconfig::Init();      // Config, built once from the keys
  zovifile::Init();        // the empty file-storage registry
  pgsql::Init();           // registers "pgsql"
  zovi::Init(argc, argv);  // steps A, B, C of the framework start-up
  RegisterModels();        // the twenty-six table registrations

  // Last step: record the import path of the package under test.
  ::testing::Test::RecordProperty("import_path", kImportPath);
}

}  // namespace velmora::model
