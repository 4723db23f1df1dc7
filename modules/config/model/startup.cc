#include "modules/config/model/startup.h"

#include "common/contrib/drivers/pgsql/pgsql.h"
#include "common/zovi/zovi.h"
#include "common/zovi/zoviconfig/config.h"
#include "common/zovi/zovidb/zovidb.h"
#include "common/zovi/zovifile/zovifile.h"
#include "modules/config/model/register.h"
#include "platform/config/facility.h"

namespace velmora::model {

void StartFramework(int argc, char** argv) {
  // The facility's own options come first: every later step reads through it.
  config::Facility::Configure(argc, argv);

  zovidb::Init();          // the empty driver registry
  zoviconfig::Init();      // Config, built once from the keys
  zovifile::Init();        // the empty file-storage registry
  pgsql::Init();           // registers "pgsql"
  zovi::Init(argc, argv);  // steps A, B, C of the framework start-up
  RegisterModels();        // the twenty-six table registrations
}

}  // namespace velmora::model
