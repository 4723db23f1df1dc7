// Faults around the self-test executable's start-up, seen from outside as
// an operator sees them: standard output that cannot be written, a
// database that refuses connections, and a database stopped while the
// tables are being migrated.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "platform/config/test_support.h"
#include "testing/child_process.h"
#include "testing/libpq_conn.h"
#include "testing/own_services.h"
#include "testing/services.h"
#include "tests/selftest_run.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ChildOptions;
using testing::ChildRun;

using config::testing::TempDir;

ChildRun RunSelftest(const TempDir& dir, ChildOptions options = {}) {
  return testing::RunSelftest(dir.path(), options);
}

std::string DatabaseConfig(const std::string& host, const std::string& port,
                           const std::string& pass) {
  return testing::AutoMigrateToml() +
         testing::DatabaseNodeToml(host, port, "velmora", pass, "velmora_test");
}

// The logger writes to standard output; a process whose output is gone
// still starts, runs its tests and ends with their status.
void ExpectRunsWithStdout(ChildOptions::Stdout to, const char* file = "") {
  TempDir dir;
  dir.Write("config.toml", "[server]\nname = \"velmora\"\n");
  ChildOptions options;
  options.stdout_to = to;
  options.stdout_file = file;
  options.timeout = 60s;
  ChildRun run = RunSelftest(dir, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(StartupFault, UnwritableStandardOutput) {
  {
    SCOPED_TRACE("closed");
    ExpectRunsWithStdout(ChildOptions::Stdout::kClosed);
  }
  {
    SCOPED_TRACE("full");
    ExpectRunsWithStdout(ChildOptions::Stdout::kFile, "/dev/full");
  }
}

// A pipe whose reader is gone must not kill the process with SIGPIPE.
TEST(StartupFault, StandardOutputReaderGone) {
  ExpectRunsWithStdout(ChildOptions::Stdout::kBrokenPipe);
}

TEST(StartupFault, DatabaseRefusingConnectionsStopsStartUpWithTheCause) {
  TempDir dir;
  dir.Write("config.toml", DatabaseConfig("127.0.0.1", "1", "x"));
  ChildRun run = RunSelftest(dir);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("panic: failed to connect database"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Connection refused"), std::string::npos) << run.output;
}

// ---- PostgreSQL stopped mid-migration --------------------------------------

using Conn = testing::PgConn;

// The first row's first value of `sql`, or "error: ..." text.
std::string Query(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  std::string out;
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    out = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  } else if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    out = std::string("error: ") + PQerrorMessage(conn);
  }
  PQclear(r);
  return out;
}

TEST(StartupFault, DatabaseStoppedMidMigration) {
  // Run where the test servers are (their binaries start this cluster).
  VELMORA_REQUIRE_PG(shared);
  (void)shared;
  testing::OwnServices services("pg");
  ASSERT_TRUE(services.ok()) << "cannot start a PostgreSQL cluster of the test's own";
  const testing::PgServer pg = services.Pg();
  TempDir dir;
  dir.Write("config.toml", DatabaseConfig(pg.host, pg.port, pg.pass));

  // The boss table, third in the registration list, exists with one column
  // and stays locked, so its migration waits there until the server stops.
  Conn holder = testing::ConnectPg(pg.ConnInfo());
  ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());
  ASSERT_EQ(Query(holder.get(), "CREATE TABLE config_boss (id bigint)"), "");
  ASSERT_EQ(Query(holder.get(), "BEGIN; LOCK TABLE config_boss IN ACCESS EXCLUSIVE MODE"), "");

  ChildOptions options;
  options.cwd = dir.path();
  options.timeout = 120s;
  testing::Child first({MODEL_SELFTEST_PATH, "--config-dir", dir.path()}, options);
  Conn watcher = testing::ConnectPg(pg.ConnInfo());
  bool waiting = false;
  for (auto until = Clock::now() + 60s; !waiting && Clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    waiting = Query(watcher.get(),
                    "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") != "0";
  }
  ASSERT_TRUE(waiting) << "the migration never reached the locked table";
  watcher.reset();
  holder.reset();
  ASSERT_TRUE(services.Halt("pg"));

  ChildRun run = first.Wait();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0) << "start-up must go on past failed migrations:\n" << run.output;

  ASSERT_TRUE(services.Resume("pg"));
  ChildRun second = RunSelftest(dir);
  EXPECT_EQ(second.status, 0) << second.output;

  Conn check = testing::ConnectPg(pg.ConnInfo());
  ASSERT_EQ(PQstatus(check.get()), CONNECTION_OK) << PQerrorMessage(check.get());
  EXPECT_EQ(
      Query(check.get(),
            "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public' "
            "AND table_name NOT LIKE 'velmora\\_release%' AND table_name <> 'velmora_account'"),
      "25");
  EXPECT_EQ(Query(check.get(),
                  "SELECT count(*) FROM information_schema.columns WHERE table_name = "
                  "'config_boss' AND column_name IN ('script', 'map_id', 'rule')"),
            "3");
}

}  // namespace
}  // namespace velmora
