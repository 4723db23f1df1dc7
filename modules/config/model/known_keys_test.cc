// Every configuration key the system reads is declared: start-up runs as
// the self-test executable runs it, with auto-migration against a throwaway
// database, while the facility records each key looked up; then each
// recorded key must be in the list of known keys (which the tools list).
#include "modules/config/model/known_keys.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zovi/zovidb/zovidb.h"
#include "modules/config/model/process_init.h"
#include "platform/config/known_keys.h"
#include "testing/scratch_db.h"
#include "testing/services.h"
#include "testing/temp_dir.h"

namespace velmora::model {
namespace {

TEST(KnownKeys, EveryKeyStartUpReadsIsDeclared) {
  VELMORA_REQUIRE_PG(pg);
  auto db = testing::ScratchDatabase::Create(pg, "known_keys");
  ASSERT_FALSE(db.err) << db.err.message();
  testing::TempDir dir;
  dir.Write("config.toml", "[velmora]\nautoMigrate = true\n" + pg.ConfigToml(db.value->name()));

  config::StartRecordingReads();
  std::vector<std::string> args = {"model_selftest", "--config-dir", dir.path()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  InitProcess(static_cast<int>(argv.size()), argv.data());
  // Read only when a group names a driver nobody registered.
  (void)zovidb::MissingDriverText("nosuch");

  std::vector<std::string> read = config::RecordedReads();
  for (const std::string& key : read) EXPECT_NE(FindKnownKey(key), nullptr) << key;
  // The run went as far as the migration and the missing-driver text.
  for (const char* key : {"velmora.database.migrationLockWait", "velmora.database.driverDoc"})
    EXPECT_NE(std::find(read.begin(), read.end(), key), read.end()) << key;
}

}  // namespace
}  // namespace velmora::model
