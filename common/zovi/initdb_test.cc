/*
 * Checks the path from a configuration file to open handles, table registrations and the migration
 * lock. Each test writes its own config.toml, points zovidb at a facility that reads it, and then
 * calls InitDB or CreateTable. The handle map, zoviconfig::Config, the database log sink and
 * zovidb's facility are shared by the whole process, so the fixture resets or swaps them around
 * each test. Tests that need a live server begin with VELMORA_REQUIRE_PG.
 */
#include "common/zovi/initdb.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "common/contrib/drivers/pgsql/pgsql.h"
#include "common/zovi/zoviconfig/config.h"
#include "common/zovi/zovidb/database.h"
#include "common/zovi/zovidb/zovidb.h"
#include "platform/pg/pglog.h"
#include "testing/scratch_db.h"
#include "testing/services.h"

namespace velmora::zovi {
namespace {

namespace fs = std::filesystem;

// CreateTable picks the handle by GroupName() and reads TableName() only for the error about an
// empty migrate function, so one fixed table name serves every test.
struct Record : Model {
  std::string group;
  explicit Record(std::string g) : group(std::move(g)) {}
  std::string GroupName() const override { return group; }
  std::string TableName() const override { return "config_record"; }
};

// A configuration file of its own, auto-migration switched as asked, and
// the registry and handles as start-up leaves them.
class InitDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / ("initdb_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    zovidb::Init();
    pgsql::Init();
    InitOrmDBS();
    // InitOrmDBS() keeps a map that already exists, so handles from an earlier test must be
    // dropped here. Otherwise getDBbyModel would return a pool opened with that test's settings.
    OrmDBS->clear();
    zovidb::ForgetSettledNodes();
    saved_config_ = zoviconfig::Config;
    config_.AutoMigrate = true;
    // The global points into this fixture object, so TearDown has to put the saved pointer back
    // before the object is destroyed.
    zoviconfig::Config = &config_;
    pg::log::SetSink([](std::string_view) {});
  }

  void TearDown() override {
    pg::log::SetSink(nullptr);
    zoviconfig::Config = saved_config_;
    // zovidb was given a raw pointer to the facility, so it is detached before the facility is
    // destroyed.
    zovidb::UseFacility(nullptr);
    facility_.reset();
    fs::remove_all(dir_);
  }

  void UseConfig(const std::string& toml) {
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the facility is created.
    std::ofstream(dir_ / "config.toml") << toml;
    config::FacilityOptions options;
    options.directory = dir_.string();
    options.watch = false;
    facility_ = std::make_unique<config::Facility>(options);
    // The assignment above destroys the facility of an earlier call, so the new pointer must be
    // handed over before anything else uses zovidb.
    zovidb::UseFacility(facility_.get());
  }

  // The cause InitDB stops with, after the group and the configuration file
  // it names, or "" when it does not stop.
  std::string CauseOf(const std::string& group) {
    try {
      (void)InitDB(group);  // only the panic matters here
    } catch (const Panic& p) {
      EXPECT_EQ(p.error().message(), "failed to connect database");
      // InitDB turns "" into "default" before it builds its text, so the expected prefix does the
      // same: "group default, configuration file <path>: ".
      const std::string which = "group " + (group.empty() ? "default" : group) +
                                ", configuration file " + zovidb::ConfigurationFile() + ": ";
      const std::string cause = p.error().cause().message();
      // With a start position of 0, rfind can match only at the very beginning, which makes it a
      // prefix test.
      EXPECT_EQ(cause.rfind(which, 0), 0u) << cause;
      EXPECT_NE(zovidb::ConfigurationFile(), "");
      // Without the expected prefix the full cause is returned, so the caller's comparison shows
      // all of it.
      return cause.rfind(which, 0) == 0 ? cause.substr(which.size()) : cause;
    }
    return "";
  }

  // The test server's node as a TOML group; `changes` replace or add
  // settings (values written as TOML).
  static std::string NodeToml(const testing::PgServer& pg, const std::string& group,
                              std::map<std::string, std::string> changes = {}) {
    // Strings carry their TOML quotes, while the port stays bare and is written as a number. A
    // change of {"port", "1"} replaces the line with "port = 1"; a key not listed here, such as
    // "extra", adds a line.
    std::map<std::string, std::string> keys{
        {"type", "'pgsql'"},           {"host", "'" + pg.host + "'"}, {"port", pg.port},
        {"user", "'" + pg.user + "'"}, {"pass", "'" + pg.pass + "'"}, {"name", "'" + pg.db + "'"}};
    for (auto& [k, v] : changes) keys[k] = v;
    std::string toml = "[database." + group + "]\n";
    for (const auto& [k, v] : keys) toml += k + " = " + v + "\n";
    return toml;
  }

  fs::path dir_;
  std::unique_ptr<config::Facility> facility_;
  zoviconfig::sConfig config_;
  zoviconfig::sConfig* saved_config_ = nullptr;
};

TEST_F(InitDBTest, AutoMigrateOffTouchesNothing) {
  config_.AutoMigrate = false;
  // The file has no database section, so a registration that tried to open the group would panic
  // instead of returning quietly.
  UseConfig("[server]\nname = 'x'\n");
  bool migrated = false;
  Error err = CreateTable(Record("default"), [&](pg::Pool&) {
    migrated = true;
    return Error();
  });
  EXPECT_FALSE(err);
  EXPECT_FALSE(migrated);
  EXPECT_TRUE(OrmDBS->empty());
}

TEST_F(InitDBTest, ConfigurationFailuresStopWithTheirCause) {
  struct Case {
    std::string toml, group, cause;
  };
  // "PgSQL" differs from the working type "pgsql" only in case and gets the missing-driver text,
  // while "mysql" gets the unknown-type text. Cases with an empty group also cover the fallback to
  // "default".
  const Case cases[] = {
      {"[server]\nname = 'x'\n", "",
       "database initialization failed: configuration missing for database node \"database\""},
      {"[database.default]\nrole = 'slave'\nhost = 'h'\ntype = 'pgsql'\n", "default",
       "at least one master node configuration's need to make sense"},
      {"[database.default]\nhost = 'h'\ntype = 'PgSQL'\n", "default",
       zovidb::MissingDriverText("PgSQL")},
      {"[database.game]\nhost = 'h'\ntype = 'mysql'\n", "game", zovidb::UnknownTypeText("mysql")},
      {"[database.default]\nhost = 'h'\nextra = 'a=%zz'\ntype = 'pgsql'\n", "",
       "invalid URL escape in \"a=%zz\""},
  };
  for (const Case& c : cases) {
    zovidb::ForgetSettledNodes();
    UseConfig(c.toml);
    EXPECT_EQ(CauseOf(c.group), c.cause) << c.toml;
  }
  // InitDB records a handle only after OpenGroup has returned one, so failed attempts leave no
  // entry.
  EXPECT_TRUE(OrmDBS->empty());
}

TEST_F(InitDBTest, ConnectionFailuresStopWithTheDriverError) {
  VELMORA_REQUIRE_PG(pg);
  struct Case {
    std::string label;
    std::map<std::string, std::string> changes;
    std::string expect_in_cause;
  };
  // Each case changes one setting of a node that otherwise works, so the failure can be traced to
  // that setting.
  const Case cases[] = {
      {"login refused", {{"pass", "'wrong-" + pg.pass + "'"}}, "password authentication failed"},
      {"database missing",
       {{"name", "'velmora_no_such_db'"}},
       "database \"velmora_no_such_db\" does not exist"},
      {"server unreachable", {{"port", "1"}}, "Connection refused"},
      {"TLS required", {{"extra", "'sslmode=require'"}}, "SSL"},
  };
  for (const Case& c : cases) {
    zovidb::ForgetSettledNodes();
    UseConfig(NodeToml(pg, "default", c.changes));
    std::string cause = CauseOf("default");
    EXPECT_NE(cause.find(c.expect_in_cause), std::string::npos) << c.label << ": " << cause;
    // The refused password is "wrong-" followed by the real one, so this single search shows that
    // neither appears in the cause.
    EXPECT_EQ(cause.find(pg.pass), std::string::npos) << c.label;
  }
}

TEST_F(InitDBTest, OneHandlePerGroup) {
  VELMORA_REQUIRE_PG(pg);
  UseConfig(NodeToml(pg, "default") + NodeToml(pg, "game"));
  std::vector<pg::Pool*> seen;
  // Recording the pool's address before failing lets the test see which handle each registration
  // was given.
  auto migrate = [&](pg::Pool& pool) {
    seen.push_back(&pool);
    return Error("migration failed");
  };
  // A failed migration is returned, and the next registration still runs.
  EXPECT_EQ(CreateTable(Record("game"), migrate).message(), "migration failed");
  EXPECT_EQ(CreateTable(Record("game"), migrate).message(), "migration failed");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  // The file configures "default" as well, yet only "game" is recorded, because a group is opened
  // on first use.
  EXPECT_EQ(OrmDBS->size(), 1u);
  EXPECT_EQ(OrmDBS->at("game").get(), seen[0]);

  auto handle = InitDB("");
  EXPECT_FALSE(handle.err);
  // The empty name is recorded as "default", not under an empty key.
  EXPECT_EQ(OrmDBS->at("default"), handle.value);
  auto rows = handle.value->Query("SELECT current_database()");
  ASSERT_FALSE(rows.err);
  EXPECT_EQ(rows.value.rows.at(0).at(0), pg::Cell(pg.db));
}

TEST_F(InitDBTest, OpensByFrameworkLink) {
  VELMORA_REQUIRE_PG(pg);
  UseConfig("[database.linked]\ntype = 'pgsql'\nlink = '" + pg.user + ":" + pg.pass + "@tcp(" +
            pg.host + ":" + pg.port + ")/" + pg.db + "?timezone=America/New_York'\n");
  auto handle = InitDB("linked");
  ASSERT_FALSE(handle.err);
  // The answer comes from the server's session, so it shows that the link's timezone parameter
  // took effect there and was not merely parsed.
  auto rows = handle.value->Query("SHOW TimeZone");
  ASSERT_FALSE(rows.err);
  EXPECT_EQ(rows.value.rows.at(0).at(0), pg::Cell("America/New_York"));
}

// A registration run holds its database's migration lock from its first
// table to its end; a lock another session keeps is waited for at most the
// configured time, and then every registration of the run fails with the
// lock's error.
TEST_F(InitDBTest, MigrationRunHoldsTheLockAndGivesUpAfterTheWait) {
  VELMORA_REQUIRE_PG(pg);
  auto db = testing::ScratchDatabase::Create(pg, "initdb_lock");
  ASSERT_FALSE(db.err) << db.err.message();
  UseConfig(NodeToml(pg, "default", {{"name", "'" + db.value->name() + "'"}}));
  // A session may take an advisory lock it already holds, so the probe must use a pool other than
  // the one the run locks through.
  pg::Pool& other = *db.value->pool();
  // pg_try_advisory_lock answers at once, and a "t" also takes the lock. The second half of the
  // test relies on this: the successful probe after the first run becomes the competing holder.
  auto try_lock = [&] {
    auto got =
        other.Query("SELECT pg_try_advisory_lock(" + std::to_string(kMigrationLockKey) + ")");
    EXPECT_FALSE(got.err) << got.err.message();
    return got.err ? "" : got.value.rows.at(0).at(0).value_or("");
  };
  auto ok = [](pg::Pool&) { return Error(); };
  {
    MigrationRun run;
    EXPECT_FALSE(CreateTable(Record("default"), ok));
    EXPECT_EQ(try_lock(), "f") << "the run holds the lock between its registrations";
    EXPECT_FALSE(CreateTable(Record("default"), ok));
  }
  EXPECT_EQ(try_lock(), "t") << "the run's end releases the lock";

  // `other` holds it now.
  ::setenv("VELMORA_DATABASE_MIGRATIONLOCKWAIT", "300ms", 1);
  {
    MigrationRun run;
    int migrated = 0;
    auto count = [&](pg::Pool&) {
      ++migrated;
      return Error();
    };
    Error first = CreateTable(Record("default"), count);
    // The first failure is stored in the run under this pool, so the second call returns the same
    // error without calling migrate.
    Error second = CreateTable(Record("default"), count);
    EXPECT_EQ(first.message(), "take the migration lock: advisory lock " +
                                   std::to_string(kMigrationLockKey) +
                                   " is still held by another session after waiting 0.300 s");
    EXPECT_EQ(second.message(), first.message());
    EXPECT_EQ(migrated, 0);
  }
  ::unsetenv("VELMORA_DATABASE_MIGRATIONLOCKWAIT");
}

}  // namespace
}  // namespace velmora::zovi
