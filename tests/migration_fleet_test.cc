// Several servers migrating one database, seen from outside: self-test
// processes started together against one empty database, one killed in
// the middle of its migration, and a database that accepts connections
// but never answers.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "platform/config/test_support.h"
#include "testing/child_process.h"
#include "testing/libpq_conn.h"
#include "testing/services.h"
#include "tests/selftest_run.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using config::testing::TempDir;
using testing::ChildOptions;
using testing::ChildRun;

using Conn = testing::PgConn;

// Every row of `sql`, cells joined by "|", one line each; "error: ..." on failure.
std::string Dump(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  std::string out;
  if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) {
    out = std::string("error: ") + PQerrorMessage(conn);
  } else {
    for (int row = 0; row < PQntuples(r); ++row) {
      for (int col = 0; col < PQnfields(r); ++col)
        out += (col ? "|" : "") + std::string(PQgetvalue(r, row, col));
      out += "\n";
    }
  }
  PQclear(r);
  return out;
}

// Every column (type, nullability, default) and index of the public schema.
// Defaults that hold the day of migration are left out.
constexpr const char* kSchemaQuery = R"(
SELECT c.relname, a.attnum, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull,
       CASE WHEN pg_get_expr(d.adbin, d.adrelid) ~ '^''[0-9]{4}-' THEN 'a day'
            ELSE coalesce(pg_get_expr(d.adbin, d.adrelid), '') END,
       coalesce(col_description(c.oid, a.attnum), '')
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = 'public'
JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum
WHERE c.relkind = 'r'
UNION ALL
SELECT tablename, 0, indexname, indexdef, false, '', '' FROM pg_indexes WHERE schemaname = 'public'
ORDER BY 1, 2, 3)";

// Empty databases on the test server, dropped at the end.
class MigrationFleet : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(pg);
    pg_ = pg;
    admin_ = testing::ConnectPg(pg_.ConnInfo());
    ASSERT_EQ(PQstatus(admin_.get()), CONNECTION_OK) << PQerrorMessage(admin_.get());
  }

  void TearDown() override {
    for (const std::string& db : databases_)
      Dump(admin_.get(), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
  }

  std::string CreateDatabase(const std::string& label) {
    std::string name = "fleet_" + label + "_" + std::to_string(::getpid());
    Dump(admin_.get(), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    EXPECT_EQ(Dump(admin_.get(), "CREATE DATABASE " + name), "");
    databases_.push_back(name);
    return name;
  }

  // A configuration directory for migrating `db` (and more TOML after it).
  std::unique_ptr<TempDir> ConfigFor(const std::string& db, const std::string& more = "") {
    auto dir = std::make_unique<TempDir>();
    dir->Write("config.toml",
               testing::AutoMigrateToml() + more +
                   testing::DatabaseNodeToml(pg_.host, pg_.port, pg_.user, pg_.pass, db));
    return dir;
  }

  std::string SchemaOf(const std::string& db) {
    Conn conn = testing::ConnectPg(pg_.ConnInfo(db));
    return Dump(conn.get(), kSchemaQuery);
  }

  // The schema one process alone leaves on an empty database.
  std::string ReferenceSchema() {
    std::string db = CreateDatabase("reference");
    auto dir = ConfigFor(db);
    ChildRun run = testing::RunSelftest(dir->path());
    EXPECT_EQ(run.status, 0) << run.output;
    return SchemaOf(db);
  }

  static void ExpectCleanRun(const ChildRun& run) {
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* fault : {"already exists", "duplicate key", "[error]"})
      EXPECT_EQ(run.output.find(fault), std::string::npos) << fault << " in:\n" << run.output;
  }

  testing::PgServer pg_;
  Conn admin_;
  std::vector<std::string> databases_;
};

TEST_F(MigrationFleet, ServersStartingTogetherEachFindTheSchemaWhole) {
  const std::string want = ReferenceSchema();
  ASSERT_NE(want.find("config_boss|"), std::string::npos) << want;
  const std::string db = CreateDatabase("together");
  auto dir = ConfigFor(db);
  ChildOptions options;
  options.cwd = dir->path();
  std::vector<std::unique_ptr<testing::Child>> servers;
  for (int i = 0; i < 6; ++i)
    servers.push_back(std::make_unique<testing::Child>(
        std::vector<std::string>{MODEL_SELFTEST_PATH, "--config-dir", dir->path()}, options));
  for (auto& server : servers) ExpectCleanRun(server->Wait());
  EXPECT_EQ(SchemaOf(db), want);
}

// A table the database refuses does not stop start-up; its error is logged
// in the framework's layout (no colour outside a terminal) and the summary
// line counts it.
TEST_F(MigrationFleet, FailedTableIsLoggedAndSummedUp) {
  const std::string db = CreateDatabase("refused");
  Conn conn = testing::ConnectPg(pg_.ConnInfo(db));
  ASSERT_EQ(Dump(conn.get(), "CREATE VIEW config_boss AS SELECT 1::bigint AS id"), "");
  auto dir = ConfigFor(db);
  ChildRun run = testing::RunSelftest(dir->path());
  EXPECT_EQ(run.status, 0) << run.output;
  // The line that holds `text`, whole.
  auto line_with = [&](const std::string& text) {
    size_t at = run.output.find(text);
    if (at == std::string::npos) return std::string();
    size_t start = run.output.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return run.output.substr(start, run.output.find('\n', at) - start);
  };
  const std::string failure = line_with(" table config_boss failed to migrate: ");
  EXPECT_NE(failure.find(" [ERRO] "), std::string::npos) << run.output;
  EXPECT_NE(failure.find("already exists [CREATE TABLE \"config_boss\""), std::string::npos)
      << failure;
  const std::string summary = line_with(" auto-migration: ");
  EXPECT_NE(summary.find(" [WARN] "), std::string::npos) << run.output;
  EXPECT_TRUE(summary.ends_with(" auto-migration: 24 created, 0 altered, 1 unchanged, 1 failed"))
      << summary;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
}

TEST_F(MigrationFleet, ServerKilledMidMigrationLeavesWholeTablesAndTheNextConverges) {
  const std::string want = ReferenceSchema();
  const std::string db = CreateDatabase("killed");
  auto dir = ConfigFor(db);
  // The boss table, third in the registration list, exists with one column
  // and stays locked: the migration stops there, in the middle of the run
  // and of that table's transaction, and is killed there.
  Conn holder = testing::ConnectPg(pg_.ConnInfo(db));
  ASSERT_EQ(Dump(holder.get(), "CREATE TABLE config_boss (id bigserial PRIMARY KEY)"), "");
  ASSERT_EQ(Dump(holder.get(), "BEGIN; LOCK TABLE config_boss IN ACCESS EXCLUSIVE MODE"), "");

  ChildOptions options;
  options.cwd = dir->path();
  testing::Child first({MODEL_SELFTEST_PATH, "--config-dir", dir->path()}, options);
  Conn watcher = testing::ConnectPg(pg_.ConnInfo(db));
  bool waiting = false;
  for (auto until = Clock::now() + 60s; !waiting && Clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    waiting = Dump(watcher.get(),
                   "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                   "datname = '" +
                       db + "'") != "0\n";
  }
  ASSERT_TRUE(waiting) << "the migration never reached the locked table:\n"
                       << Dump(watcher.get(),
                               "SELECT datname, state, wait_event_type, query FROM "
                               "pg_stat_activity");
  ::kill(first.pid(), SIGKILL);
  ChildRun killed = first.Wait();
  EXPECT_EQ(killed.status, -SIGKILL);
  holder.reset();  // the orphaned session goes on, finds its client gone and rolls back

  ChildRun second = testing::RunSelftest(dir->path());
  ExpectCleanRun(second);
  EXPECT_EQ(SchemaOf(db), want);
}

// A listener that takes the connection and never says a word.
class BlackHole {
 public:
  BlackHole() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = std::to_string(ntohs(addr.sin_port));
  }
  ~BlackHole() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& port() const { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};

TEST(SilentDatabase, StartUpEndsWithTheConnectTimeOut) {
  BlackHole hole;
  ASSERT_FALSE(hole.port().empty());
  TempDir dir;
  dir.Write("config.toml", testing::AutoMigrateToml() +
                               testing::DatabaseNodeToml("127.0.0.1", hole.port(), "velmora",
                                                         "SilentPw-1", "velmora_test"));
  ChildOptions options;
  options.timeout = 90s;  // the default time-out is 10 s
  ChildRun run = testing::RunSelftest(dir.path(), options);
  EXPECT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("failed to connect database"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("timeout expired"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("SilentPw-1"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace velmora
