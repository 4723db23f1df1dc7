// velmora schema plan / migrate and data check, end to end, on a fresh database of the
// test PostgreSQL.
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/utils/file.h"
#include "platform/config/test_support.h"
#include "platform/pg/pg.h"
#include "testing/scratch_db.h"
#include "testing/services.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

// The database starts empty here: SetUp runs no migration, because plan, migrate and check on an
// unmigrated database are tested too. Tests that need tables run migrate first, then change the
// database through the pool to create the situation they want to see reported.
class SchemaCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(pg);
    auto db = ::velmora::testing::ScratchDatabase::Create(pg, "velmora_cli");
    ASSERT_FALSE(db.err) << db.err.message();
    db_ = std::move(db.value);
    pool_ = db_->pool();
    dir_.Write("config.toml", pg.ConfigToml(db_->name()));
  }

  // Lets go of the test's share of the pool before the database object it came from. Both may be
  // null when SetUp stopped early.
  void TearDown() override {
    pool_.reset();
    db_.reset();
  }

  // For a bare subcommand only. Tests that need flags or environment variables call RunTool
  // directly with the same working directory.
  ToolRun Run(const std::string& subcommand) {
    return RunTool({"schema", subcommand}, {.cwd = dir_.path()});
  }

  ToolRun RunData(std::vector<std::string> args) {
    args.insert(args.begin(), "data");
    return RunTool(args, {.cwd = dir_.path()});
  }

  // The configuration tables (the release tables beside them left out).
  size_t TableCount() {
    // An underscore in LIKE matches any character, hence the escape; the second backslash is for
    // C++. The schema is fixed to public, so the count does not follow the search path.
    auto rows = pool_->Query(
        "SELECT count(*) FROM pg_tables WHERE schemaname = 'public' "
        "AND tablename NOT LIKE 'velmora\\_release%' AND tablename <> 'velmora_account'");
    EXPECT_FALSE(rows.err) << rows.err.message();
    return rows.err ? 0 : std::stoul(*rows.value.rows[0][0]);
  }

  TempDir dir_;
  std::unique_ptr<::velmora::testing::ScratchDatabase> db_;
  std::shared_ptr<pg::Pool> pool_;
};

// The statement lines of a plan and the count its last line gives.
struct PlanText {
  std::vector<std::string> statements;
  std::string last_line;
};

// Each "-- " line overwrites the one before, so last_line ends up as the summary. Every other line
// counts as one statement, which is why the tests can compare the number of lines with the number
// in the summary.
PlanText ReadPlan(const std::string& out) {
  PlanText plan;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("-- ", 0) == 0) {
      plan.last_line = line;
    } else {
      plan.statements.push_back(line);
    }
  }
  return plan;
}

// The lines of standard error that are errors ("velmora: ..."), beside
// migrate's progress lines.
std::vector<std::string> ErrorLines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("velmora: ", 0) == 0) out.push_back(line);
  return out;
}

// rfind with position 0 can match only at the start of the line, so this is a prefix test. An
// empty list gives false.
bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Goes through the life of a database: a plan on an empty one, the migration, then a plan and a
// migration with nothing left to do except the daily defaults.
TEST_F(SchemaCommands, PlanThenMigrateThenPlanAgain) {
  ToolRun plan = Run("plan");
  ASSERT_EQ(plan.status, 0) << plan.err;
  PlanText fresh = ReadPlan(plan.out);
  // The number in the summary must equal the statement lines counted from the output itself, so no
  // number of tables is fixed here.
  EXPECT_EQ(fresh.last_line, "-- " + std::to_string(fresh.statements.size()) +
                                 " statements of drift, 0 daily default moves, 0 undeclared");
  EXPECT_TRUE(AnyStartsWith(fresh.statements, "CREATE TABLE \"config_boss\""));
  EXPECT_EQ(TableCount(), 0u) << "plan must not execute anything";

  ToolRun migrate = Run("migrate");
  ASSERT_EQ(migrate.status, 0) << migrate.err;
  Json tables = migrate.json()["tables"];
  // insert().second is true only the first time a name comes up, and only then must the status be
  // "created". For a repeated name the status is compared with itself, which leaves just the check
  // against "failed".
  std::set<std::string> seen;
  for (const Json& t : tables) {
    std::string table = t["table"];
    // A table registered twice is created by its first registration only.
    EXPECT_EQ(t["status"], seen.insert(table).second ? "created" : t["status"]) << t;
    EXPECT_NE(t["status"], "failed") << t;
  }
  // Compared with the distinct names, since a table registered twice has two entries in the report
  // but exists once.
  EXPECT_EQ(TableCount(), seen.size());
  auto releases = pool_->Query(
      "SELECT count(*) FROM pg_tables WHERE schemaname = 'public' "
      "AND tablename LIKE 'velmora\\_release%'");
  ASSERT_FALSE(releases.err);
  EXPECT_EQ(releases.value.rows[0][0], "6") << "the release tables are created with the others";
  // The query succeeding is the whole check: it would fail if the table did not exist.
  auto accounts = pool_->Query("SELECT count(*) FROM velmora_account");
  EXPECT_FALSE(accounts.err) << "the account table is created with the release tables";

  // Up to date: only what the rules always re-issue (defaults that follow
  // the day) is left, each marked so, and none of it is drift.
  plan = RunTool({"schema", "plan", "--exit-code"}, {.cwd = dir_.path()});
  // Status 0 although statements remain: --exit-code counts drift, and daily default moves are not
  // drift.
  ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
  PlanText again = ReadPlan(plan.out);
  EXPECT_FALSE(again.statements.empty()) << plan.out;
  for (const std::string& statement : again.statements) {
    // The marker and the statement are searched as one text with their line ends, so each
    // statement must have its own marker directly above it.
    EXPECT_NE(plan.out.find("-- daily default move: the default follows the day on every run\n" +
                            statement + "\n"),
              std::string::npos)
        << plan.out;
  }
  EXPECT_EQ(again.last_line, "-- 0 statements of drift, " +
                                 std::to_string(again.statements.size()) +
                                 " daily default moves, 0 undeclared");
  migrate = Run("migrate");
  ASSERT_EQ(migrate.status, 0) << migrate.err;
  tables = migrate.json()["tables"];
  for (const Json& t : tables) {
    // The second run may still move daily defaults, so "altered" is accepted beside "unchanged";
    // "created" or "failed" would be wrong.
    EXPECT_TRUE(t["status"] == "unchanged" || t["status"] == "altered") << t;
  }
}

// One table fails while the rest are created, so this covers both the error text for the operator
// and the report that tells the tables apart.
TEST_F(SchemaCommands, FailedTableIsReportedAndTheOthersGoOn) {
  // A view in the way of a table: the database refuses the migration.
  ASSERT_FALSE(pool_->Exec("CREATE VIEW config_boss AS SELECT 1::bigint AS id"));
  ToolRun migrate = Run("migrate");
  EXPECT_EQ(migrate.status, 1);
  // Standard error also holds progress lines and the indented details of the failure, so
  // one_error_line would not hold here; only lines with the error prefix are counted.
  EXPECT_EQ(ErrorLines(migrate.err).size(), 1u) << migrate.err;
  // The line of the failed table goes on with the database's reason and
  // the statement it refused.
  const size_t line = migrate.err.find("] config_boss: failed, ");
  ASSERT_NE(line, std::string::npos) << migrate.err;
  // Cuts the text just after the line of the failed table, so that the next check can demand the
  // reason on the very next line.
  const std::string rest = migrate.err.substr(migrate.err.find('\n', line) + 1);
  EXPECT_EQ(rest.rfind("        reason: ", 0), 0u) << migrate.err;
  EXPECT_NE(rest.find("already exists"), std::string::npos) << migrate.err;
  EXPECT_NE(rest.find("\n        statement: CREATE TABLE \"config_boss\""), std::string::npos)
      << migrate.err;
  size_t failed = 0, created = 0;
  Json tables = migrate.json()["tables"];
  for (const Json& t : tables) {
    if (t["status"] == "failed") {
      ++failed;
      EXPECT_EQ(t["table"], "config_boss");
      EXPECT_TRUE(t["error"].is_string());
    }
    created += t["status"] == "created";
  }
  EXPECT_EQ(failed, 1u);
  // A lower bound leaves room for tables to be added, yet still shows that the failure did not
  // stop or undo the others.
  EXPECT_GT(created, 20u);
}

// The plan names its target (never the password), sums up each table and
// marks a narrowing with the rows that would not fit; migrate refuses it
// and keeps the data.  --json carries the same.
TEST_F(SchemaCommands, NarrowingIsMarkedAndRefused) {
  ASSERT_EQ(Run("migrate").status, 0);
  // The declared type is varchar(512). Widening the column by hand to text makes the way back a
  // narrowing.
  ASSERT_FALSE(pool_->Exec("ALTER TABLE config_gift_cdk ALTER COLUMN remark TYPE text"));
  // With 600 characters against a limit of 512, exactly this one row does not fit, hence the "1
  // row" and rows_lost of 1 below.
  ASSERT_FALSE(pool_->Exec(
      "INSERT INTO config_gift_cdk (\"createTime\", \"updateTime\", cdk_code, valid_end_time, "
      "remark) VALUES (now(), now(), 'A', now(), repeat('x', 600))"));

  ToolRun plan = Run("plan");
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_EQ(plan.out.rfind("-- target: group default, host ", 0), 0u) << plan.out;
  EXPECT_NE(plan.out.find(", database " + db_->name() + ", user "), std::string::npos);
  EXPECT_NE(plan.out.find("-- config_gift_cdk: alter, 1 statement\n"), std::string::npos);
  // The warning stands directly above its statement. The plan still prints the ALTER that migrate
  // will refuse.
  EXPECT_NE(plan.out.find("-- config_gift_cdk.remark: narrows text to varchar(512); 1 row would "
                          "not fit: migrate refuses it\nALTER TABLE \"config_gift_cdk\" ALTER "
                          "COLUMN \"remark\" TYPE varchar(512);\n"),
            std::string::npos)
      << plan.out;

  ToolRun json = RunTool({"schema", "plan", "--json"}, {.cwd = dir_.path()});
  ASSERT_EQ(json.status, 0) << json.err;
  Json doc = json.json();
  EXPECT_EQ(doc["target"]["database"], db_->name());
  // The key itself must be missing, so even a masked password would fail the test.
  EXPECT_FALSE(doc["target"].contains("pass"));
  // Without this flag the loop would pass in silence if the table were not in the report at all.
  bool marked = false;
  for (const Json& t : doc["tables"]) {
    if (t["table"] != "config_gift_cdk") continue;
    ASSERT_EQ(t["type_changes"].size(), 1u) << t;
    EXPECT_EQ(t["type_changes"][0]["narrows"], true);
    EXPECT_EQ(t["type_changes"][0]["rows_lost"], 1);
    marked = true;
  }
  EXPECT_TRUE(marked);

  ToolRun migrate = Run("migrate");
  EXPECT_EQ(migrate.status, 1);
  EXPECT_NE(migrate.out.find("table config_gift_cdk column remark: changing type text to "
                             "varchar(512) would lose data in 1 row; nothing changed"),
            std::string::npos)
      << migrate.out;
  auto rows = pool_->Query("SELECT length(remark) FROM config_gift_cdk");
  ASSERT_FALSE(rows.err);
  // The full length of 600 shows that the value was neither cut to 512 nor lost.
  EXPECT_EQ(rows.value.rows.at(0).at(0), "600");
}

// Drift either way: what would change makes --exit-code 1; what the database
// holds beyond the declarations is listed and kept, and changes nothing.
TEST_F(SchemaCommands, PlanAndCheckOnATerminal) {
  ASSERT_EQ(Run("migrate").status, 0);
  // TERM is set and NO_COLOR unset for the terminal and the piped run alike, so the terminal is
  // the only thing that can decide about colour.
  const ToolInput::Env colour = {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}};
  for (const char* group : {"schema", "data"}) {
    // One side is made a std::string so that the texts are compared and not two pointers. The
    // pairs are schema plan and data check.
    const std::string command = group == std::string("schema") ? "plan" : "check";
    SCOPED_TRACE(command);
    // The usual text, coloured; -o json the document --json gives.
    ToolRun text = RunOnTerminal({group, command}, {.env = colour, .cwd = dir_.path()});
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("\033["), std::string::npos) << text.out;
    // The same command and variables without a terminal: no escape sequence may reach a pipe.
    ToolRun piped = RunTool({group, command}, {.env = colour, .cwd = dir_.path()});
    EXPECT_EQ(piped.out.find("\033["), std::string::npos) << piped.out;
    Json asked =
        RunOnTerminal({group, command, "-o", "json"}, {.env = colour, .cwd = dir_.path()}).json();
    Json flag = RunTool({group, command, "--json"}, {.cwd = dir_.path()}).json();
    // The documents come from two separate runs, so they must hold nothing that differs from run
    // to run. Colour codes in the terminal's JSON would already fail in json().
    EXPECT_EQ(asked, flag);
  }
}

TEST_F(SchemaCommands, PlanExitCodeAndUndeclaredObjects) {
  ASSERT_EQ(Run("migrate").status, 0);
  // The first three cases are drift and give status 1. The last three are objects the declarations
  // do not know; they are listed and kept, and the status stays 0. Each undo must bring the
  // database back to a state without drift, because the next case builds on it.
  const struct {
    const char* setup;
    const char* undo;
    int status;
    std::string line;  // a line of the plan
  } cases[] = {
      {"ALTER TABLE config_gift_cdk ALTER COLUMN remark TYPE text",
       "ALTER TABLE config_gift_cdk ALTER COLUMN remark TYPE varchar(512)", 1,
       "-- config_gift_cdk: alter, 1 statement\n"},
      // Not a literal of an earlier day: a changed default, not the daily move.
      {"ALTER TABLE server_show ALTER COLUMN expire_time SET DEFAULT now()",
       "ALTER TABLE server_show ALTER COLUMN expire_time SET DEFAULT '2020-01-01'", 1,
       "-- server_show: alter, 1 statement\n"},
      {"DROP INDEX idx_config_boss_map_id",
       "CREATE INDEX idx_config_boss_map_id ON config_boss (map_id)", 1,
       "CREATE INDEX IF NOT EXISTS \"idx_config_boss_map_id\""},
      {"ALTER TABLE config_gift_cdk ADD COLUMN legacy int",
       "ALTER TABLE config_gift_cdk DROP "
       "COLUMN legacy",
       0, "-- config_gift_cdk.legacy: column in no declaration (kept)\n"},
      {"CREATE INDEX old_lookup ON config_gift_cdk (remark, cdk_code)", "DROP INDEX old_lookup", 0,
       "-- config_gift_cdk: index old_lookup in no declaration (kept)\n"},
      {"CREATE TABLE old_events (id int)", "DROP TABLE old_events", 0,
       "-- old_events: table in no declaration (kept)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    ASSERT_FALSE(pool_->Exec(c.setup));
    ToolRun plan = RunTool({"schema", "plan", "--exit-code"}, {.cwd = dir_.path()});
    EXPECT_EQ(plan.status, c.status) << plan.out << plan.err;
    EXPECT_NE(plan.out.find(c.line), std::string::npos) << plan.out;
    ToolRun json = RunTool({"schema", "plan", "--json", "--exit-code"}, {.cwd = dir_.path()});
    EXPECT_EQ(json.status, c.status) << json.err;
    // The drift count in the JSON and the exit status must tell the same story: above zero exactly
    // when the status is 1.
    EXPECT_EQ(json.json()["drift"] > 0, c.status == 1);
    ASSERT_FALSE(pool_->Exec(c.undo));
  }
  // Also checks the undo statements. The default '2020-01-01' left on server_show is a literal of
  // an earlier day, so it counts as a daily move and not as drift.
  ASSERT_EQ(RunTool({"schema", "plan", "--exit-code"}, {.cwd = dir_.path()}).status, 0);
}

// The indexes on config_boss that involve map_id or mon_id: "name
// (columns)" per index, unique ones marked.
std::set<std::string> BossIndexes(pg::Pool& pool) {
  // indexdef includes the index name, so an index called idx_config_boss_map_id is found even when
  // it covers only mon_id. The second case of the next test needs that.
  auto rows = pool.Query(
      "SELECT indexname, indexdef FROM pg_indexes WHERE tablename = 'config_boss' "
      "AND (indexdef LIKE '%map_id%' OR indexdef LIKE '%mon_id%')");
  EXPECT_FALSE(rows.err) << rows.err.message();
  std::set<std::string> out;
  for (const auto& row : rows.value.rows) {
    const std::string& def = *row[1];
    // The text from the last opening bracket is the column list. A definition such as CREATE
    // UNIQUE INDEX idx_config_boss_map_id ON public.config_boss USING btree (mon_id) becomes
    // "idx_config_boss_map_id unique (mon_id)".
    out.insert(*row[0] + (def.find("UNIQUE") != std::string::npos ? " unique " : " ") +
               def.substr(def.rfind('(')));
  }
  return out;
}

// Indexes are matched by table, columns and uniqueness.  A missing one whose
// name something else holds fails its table, which stays as it was.
TEST_F(SchemaCommands, IndexesAreComparedByWhatTheyIndex) {
  ASSERT_EQ(Run("migrate").status, 0);
  ASSERT_FALSE(pool_->Exec("DROP INDEX idx_config_boss_map_id"));
  // The cases form a chain and cannot be reordered or run alone: each setup removes what the one
  // before left. The name is held first by another table, then by a unique constraint on mon_id.
  // Next an index on map_id under another name is accepted as it is, and at last the name is free
  // and the declared index is created.
  const struct {
    const char* name;
    const char* setup;  // undone by the next case's setup
    int status;
    std::string error;  // of config_boss; empty: migrated
    std::set<std::string> indexes_after;
  } cases[] = {
      {"name held by an index of another table",
       "CREATE INDEX idx_config_boss_map_id ON config_gift_cdk (remark)",
       1,
       "table config_boss: index idx_config_boss_map_id (map_id) is missing and its name belongs "
       "to an index of table config_gift_cdk; nothing changed",
       {}},
      {"name held by a constraint on other columns",
       "DROP INDEX idx_config_boss_map_id; ALTER TABLE config_boss ADD CONSTRAINT "
       "idx_config_boss_map_id UNIQUE (mon_id)",
       1,
       "table config_boss: index idx_config_boss_map_id (map_id) is missing and its name belongs "
       "to a different index of this table; nothing changed",
       {"idx_config_boss_map_id unique (mon_id)"}},
      {"the same index under another name",
       "ALTER TABLE config_boss DROP CONSTRAINT idx_config_boss_map_id; "
       "CREATE INDEX boss_by_map ON config_boss (map_id)",
       0,
       "",
       {"boss_by_map (map_id)"}},
      {"missing, name free", "DROP INDEX boss_by_map", 0, "", {"idx_config_boss_map_id (map_id)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(pool_->Exec(c.setup));
    ToolRun migrate = Run("migrate");
    EXPECT_EQ(migrate.status, c.status) << migrate.err;
    // Kept in a variable because the loop walks a reference into the document; looping directly
    // over migrate.json()["tables"] could leave it pointing into a destroyed temporary.
    const Json report = migrate.json();
    for (const Json& t : report["tables"]) {
      if (t["table"] != "config_boss") continue;
      // Failed exactly when an error is expected, so the two successful cases are checked by the
      // same line.
      EXPECT_EQ(t["status"] == "failed", !c.error.empty()) << t;
      if (c.error.empty()) continue;
      EXPECT_EQ(t["error"], c.error);
      // An empty list shows that the conflict was found before a statement was run on the table.
      EXPECT_EQ(t["statements"], Json::array());
    }
    EXPECT_EQ(BossIndexes(*pool_), c.indexes_after);
  }
  // Up to date now: no plan repeats an index.
  ToolRun plan = Run("plan");
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_EQ(plan.out.find("CREATE INDEX"), std::string::npos) << plan.out;
}

// A schema first on the search path that lacks the tables stored in a later
// one: migrating there would hide them, so nothing is created unless the
// schema is named.  Plan and migrate name the target schema.
TEST_F(SchemaCommands, RefusesToHideTablesOfALaterSchema) {
  ASSERT_EQ(Run("migrate").status, 0);
  // The setting applies to sessions opened after it, and each tool run opens its own. The test's
  // pool may still hold older sessions, so the counts below name their schema instead of relying
  // on the search path.
  ASSERT_FALSE(pool_->Exec("CREATE SCHEMA shadow; ALTER DATABASE " + db_->name() +
                           " SET search_path = shadow, public"));
  ToolRun plan = Run("plan");
  EXPECT_EQ(plan.status, 1);
  EXPECT_NE(plan.err.find(" is not in schema shadow (first on the search path) but in public: "
                          "creating it would hide the stored one"),
            std::string::npos)
      << plan.err;
  ToolRun migrate = Run("migrate");
  EXPECT_EQ(migrate.status, 1);
  EXPECT_NE(migrate.err.find(", schema shadow\n"), std::string::npos) << migrate.err;
  EXPECT_EQ(migrate.json()["schema"], "shadow");
  // The refusal covers the whole run: every table is reported as failed, and the count after the
  // loop shows that none was created in shadow.
  const Json report = migrate.json();
  for (const Json& t : report["tables"]) {
    EXPECT_EQ(t["status"], "failed") << t;
  }
  auto count = pool_->Query("SELECT count(*) FROM pg_tables WHERE schemaname = 'shadow'");
  ASSERT_FALSE(count.err);
  EXPECT_EQ(count.value.rows[0][0], "0");

  // Named: the operator means it.
  ToolRun named = RunTool({"schema", "migrate"},
                          {.env = {{"VELMORA_DATABASE_SCHEMA", "shadow"}}, .cwd = dir_.path()});
  EXPECT_EQ(named.status, 0) << named.err;
  // Leaves out the same release and account tables as TableCount does, so that the counts for
  // shadow and public can be compared.
  count = pool_->Query(
      "SELECT count(*) FROM pg_tables WHERE schemaname = 'shadow' "
      "AND tablename NOT LIKE 'velmora\\_release%' AND tablename <> 'velmora_account'");
  ASSERT_FALSE(count.err);
  EXPECT_EQ(count.value.rows[0][0], std::to_string(TableCount()));
  // Named, but not the target.
  ToolRun other = RunTool({"schema", "plan"},
                          {.env = {{"VELMORA_DATABASE_SCHEMA", "public"}}, .cwd = dir_.path()});
  // Naming a schema only confirms the target. It does not redirect the tool, so public is refused
  // while shadow comes first on the search path.
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("the target schema is shadow (first on the search path), not public"),
            std::string::npos)
      << other.err;
}

// A reader's open transaction holds the table a type change needs: each
// try waits briefly (so reads never queue long behind it), and when the
// configured wait has passed the table fails naming the lock.
TEST_F(SchemaCommands, WaitsBoundedlyForATableLock) {
  ASSERT_EQ(Run("migrate").status, 0);
  // Migrate now has to change the type back to varchar(512). The table is empty, so no data stands
  // in the way and the lock is the only obstacle.
  ASSERT_FALSE(pool_->Exec("ALTER TABLE config_gift_cdk ALTER COLUMN remark TYPE text"));
  // BEGIN, the reads and COMMIT must share one session, so a connection is borrowed for the length
  // of the test; separate calls on the pool could use different ones.
  auto reader = pool_->Borrow();
  ASSERT_FALSE(reader.err);
  // Even a plain SELECT holds an ACCESS SHARE lock until its transaction ends, and that conflicts
  // with the ACCESS EXCLUSIVE lock a type change needs.
  ASSERT_FALSE(reader.value.Exec("BEGIN; SELECT count(*) FROM config_gift_cdk"));

  ToolRun migrate =
      RunTool({"schema", "migrate"},
              {.env = {{"VELMORA_DATABASE_MIGRATIONLOCKWAIT", "3s"}}, .cwd = dir_.path()});
  EXPECT_EQ(migrate.status, 1);
  const Json report = migrate.json();
  for (const Json& t : report["tables"]) {
    if (t["table"] != "config_gift_cdk") {
      // The lock holds up one table only; the others must still get through.
      EXPECT_NE(t["status"], "failed") << t;
      continue;
    }
    EXPECT_EQ(t["status"], "failed");
    EXPECT_EQ(t["error"],
              "table config_gift_cdk: another session holds a lock on it: the ACCESS EXCLUSIVE "
              "lock on config_gift_cdk was not granted within 3s (tries of 1s each); nothing "
              "changed");
  }
  // Nothing changed, and the reader was never in the way of itself.
  auto type = reader.value.Query(
      "SELECT data_type FROM information_schema.columns WHERE table_name = 'config_gift_cdk' "
      "AND column_name = 'remark'");
  ASSERT_FALSE(type.err) << type.err.message();
  EXPECT_EQ(type.value.rows[0][0], "text");
  // Ending the transaction gives the lock back, and with it the reason for the failure: the same
  // migration must now succeed.
  ASSERT_FALSE(reader.value.Exec("COMMIT"));
  // Free again: the change goes through.
  EXPECT_EQ(Run("migrate").status, 0);
}

// Needs no PostgreSQL, so it stands outside the fixture. The configuration points to port 1 on the
// local machine, where a connection is expected to fail.
TEST(SchemaConnection, UnreachableDatabaseIsOneLine) {
  TempDir dir;
  dir.Write("config.toml",
            "[database.default]\ntype = 'pgsql'\nhost = '127.0.0.1'\nport = 1\nname = 'x'\n");
  for (const char* subcommand : {"plan", "migrate"}) {
    ToolRun run = RunTool({"schema", subcommand}, {.cwd = dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.one_error_line()) << run.err;
    EXPECT_NE(run.err.find("failed to connect database: "), std::string::npos) << run.err;
    // Standard output stays empty on a failed connection, so a script never takes half a plan for
    // a result.
    EXPECT_EQ(run.out, "");
  }
  // A gate tells "could not plan" from drift.
  EXPECT_EQ(RunTool({"schema", "plan", "--exit-code"}, {.cwd = dir.path()}).status, 2);
  // The configuration has only the group default, so asking for game fails with one error line
  // too.
  ToolRun other_group = RunTool({"schema", "plan", "--group", "game"}, {.cwd = dir.path()});
  EXPECT_EQ(other_group.status, 1);
  EXPECT_TRUE(other_group.one_error_line()) << other_group.err;
}

// Every form a link may take, with or without `type`: the password never
// shows, wherever it stands.
TEST(SchemaConnection, BadLinksNeverShowThePassword) {
  // One distinctive text stands for the password in each link, so a plain search of both outputs
  // is enough to find a leak.
  const std::string secret = "S3cretPw-7f1c";
  // Covers the tcp(...) form, URLs and key=value text. Some links are broken on purpose, such as
  // those without the closing bracket, because an error message that quotes the link is where a
  // password could slip out.
  const std::string links[] = {
      "velmora:" + secret + "@tcp(127.0.0.1:1)/velmora_test",
      "pgsql:" + secret + "@tcp(127.0.0.1:1)/velmora_test",
      "pgsql:velmora:" + secret + "@tcp(127.0.0.1:1/velmora_test",
      "pgsql:velmora:x@tcp(127.0.0.1:1/velmora_test?pass=" + secret,
      "postgresql://velmora@127.0.0.1:1/velmora?password=" + secret,
      "postgresql://velmora:" + secret + "@127.0.0.1:1/velmora",
      "host=127.0.0.1 port=1 password=" + secret,
  };
  for (const std::string& link : links) {
    // The empty string leaves the type line out, so each of the links is tried with and without
    // it.
    for (const char* type : {"", "type = 'pgsql'\n"}) {
      TempDir dir;
      dir.Write("config.toml",
                "[database.default]\n" + std::string(type) + "link = '" + link + "'\n");
      ToolRun run = RunTool({"schema", "plan"}, {.cwd = dir.path()});
      EXPECT_EQ(run.status, 1) << link;
      EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
      // The exit status of config show is not checked; what counts is that neither output holds
      // the password, whether the link could be read or not.
      ToolRun show = RunTool({"config", "show"}, {.cwd = dir.path()});
      EXPECT_EQ(show.err.find(secret), std::string::npos) << show.err;
      EXPECT_EQ(show.out.find(secret), std::string::npos) << show.out;
    }
  }
}

// Columns every row needs, and a map for the bosses to stand on.
const std::string kStamps = "\"createTime\", \"updateTime\"";
// Map 10 is the one Boss refers to, so seeds that add a boss put this statement first.
const std::string kMap =
    "INSERT INTO config_map (" + kStamps + ", map_id) VALUES (now(), now(), 10)";

// The script goes between single quotes as it is, so it must not contain one itself. Monster id,
// level and map are fixed, since the tests vary only the script.
std::string Boss(const std::string& script) {
  return "INSERT INTO config_boss (" + kStamps +
         ", mon_id, lv, map_id, script) VALUES (now(), now(), 1, 1, 10, '" + script + "')";
}

// Three outcomes are kept apart: 2 when the check could not run, here for lack of tables, 1 when
// the data holds an error, and 0 otherwise, even if there are warnings.
TEST_F(SchemaCommands, DataCheckExitStatusSaysWhetherTheDataHoldsAnError) {
  ToolRun unmigrated = RunData({"check"});
  EXPECT_EQ(unmigrated.status, 2) << unmigrated.err;
  EXPECT_TRUE(unmigrated.one_error_line()) << unmigrated.err;
  ASSERT_EQ(Run("migrate").status, 0);

  struct Case {
    std::string seed;
    int status;
    std::string rule;  // of the one violation; empty: none
    std::string severity;
  };
  // Boss 9999 does not exist, but a dangling reference is only a warning, so the status stays 0.
  // Rule 317 lies outside 300..316 and is an error. Of the last two scripts the first does not
  // parse, while the second parses but defines no hook.
  const Case cases[] = {
      {kMap + "; " + Boss("function hookAction(ctx) { return true; }"), 0, "", ""},
      {kMap + "; " + Boss("  "), 0, "", ""},  // no script: the boss has no hook
      {kMap + "; INSERT INTO config_map_node (" + kStamps +
           ", map_id, boss_ids) VALUES (now(), now(), 10, '[9999]')",
       0, "reference config_boss.id", "warning"},
      {"INSERT INTO config_fight_rule (" + kStamps + ", rule_idx) VALUES (now(), now(), 317)", 1,
       "range 300..316", "error"},
      {kMap + "; " + Boss("function hookAction( {"), 1, "boss script", "error"},
      {kMap + "; " + Boss("var x = 1;"), 1, "boss script", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    // Clears what the case before left, so that the single violation expected below can only come
    // from this seed.
    ASSERT_FALSE(
        pool_->Exec("TRUNCATE config_map, config_boss, config_map_node, config_fight_rule"));
    ASSERT_FALSE(pool_->Exec(c.seed));
    ToolRun run = RunData({"check", "--json"});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    Json doc = run.json();
    if (c.rule.empty()) {
      EXPECT_EQ(doc["violations"], Json::array());
      continue;
    }
    ASSERT_EQ(doc["violations"].size(), 1u) << run.out;
    const Json& v = doc["violations"][0];
    EXPECT_EQ(v["rule"], c.rule);
    EXPECT_EQ(v["severity"], c.severity);
    // Only checked to be positive: TRUNCATE does not restart the sequences, so the id depends on
    // the cases that ran before.
    EXPECT_TRUE(v["id"].get<uint64_t>() > 0);
    if (c.rule == "boss script") {
      EXPECT_FALSE(v["detail"].get<std::string>().empty());
    }
  }

  // Reads the data the last case left in the tables, so the script expected below is "var x = 1;".
  // Adding a case at the end would change that.
  ToolRun text = RunData({"check"});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("error: config_boss row "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" column script: boss script: \"var x = 1;\" (no hook found"),
            std::string::npos)
      << text.out;
}

// The one row is chosen for its awkward cells: a list, a null, and a text with a comma, quotes and
// a line break. CSV and JSON must both carry them without loss.
TEST_F(SchemaCommands, DataExportWritesEveryColumnInItsCellForm) {
  ASSERT_EQ(Run("migrate").status, 0);
  ASSERT_FALSE(pool_->Exec(
      kMap + "; UPDATE config_map SET weather_type = '{0,2}', remark = " + "E'a,\"b\"\\nc'"));
  ToolRun csv = RunData({"export", "config_map", "-o", dir_.path()});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.json()["files"][0]["rows"], 1);
  auto text = ReadFile(dir_ / "config_map.csv");
  ASSERT_FALSE(text.err) << text.err.message();
  // Header of every column; the list and the text with a comma, quotes and
  // a line break quoted; deleted_at (NULL) empty.
  EXPECT_EQ(text.value.rfind("\xEF\xBB\xBFid,createTime,updateTime,deleted_at,map_id,"
                             "weather_type,is_time_space,drop_item_ids,remark\r\n",
                             0),
            0u)
      << text.value;
  // Read from the left: empty deleted_at, map 10, the list as quoted JSON, 0, an empty cell, then
  // the remark with its quotes doubled. The line break inside the cell stays "\n", while the row
  // itself ends in "\r\n".
  EXPECT_NE(text.value.find(",,10,\"[0,2]\",0,,\"a,\"\"b\"\"\nc\"\r\n"), std::string::npos)
      << text.value;

  ToolRun json = RunData({"export", "config_map", "--format", "json", "-o", dir_.path()});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = ReadFile(dir_ / "config_map.json");
  ASSERT_FALSE(doc.err);
  Json rows = Json::parse(doc.value)["rows"];
  ASSERT_EQ(rows.size(), 1u);
  // JSON keeps what CSV can only write as text: the list is an array and the missing deletion time
  // a real null.
  EXPECT_EQ(rows[0]["weather_type"], Json::parse("[0,2]"));
  EXPECT_EQ(rows[0]["deleted_at"], nullptr);
  EXPECT_EQ(rows[0]["remark"], "a,\"b\"\nc");

  // An unknown table name counts as wrong usage, hence 2 and not 1.
  EXPECT_EQ(RunData({"export", "no_such_table", "-o", dir_.path()}).status, 2);
}

// Everything an import could touch: the columns of every table, every
// row of every table and every sequence's position.
std::string Snapshot(pg::Pool& pool) {
  // Builds one text out of the whole public schema, so that comparing two snapshots answers
  // whether anything changed. History rows are part of it, so an import that only recorded itself
  // would show as well.
  std::string out;
  auto query = [&](const std::string& sql) {
    auto rows = pool.Query(sql);
    EXPECT_FALSE(rows.err) << rows.err.message();
    if (rows.err) return;
    for (const auto& row : rows.value.rows)
      for (const auto& cell : row) out += cell.value_or("NULL") + "\n";
  };
  query(
      "SELECT string_agg(table_name || '.' || column_name || ' ' || data_type, ',' "
      "ORDER BY table_name, ordinal_position) FROM information_schema.columns "
      "WHERE table_schema = 'public'");
  // Sequences are included because PostgreSQL does not take back nextval on a rollback: a dry run
  // that used up ids would leave the rows equal but move the position. last_value is null until
  // first use, hence the 0.
  query(
      "SELECT string_agg(sequencename || ' ' || coalesce(last_value, 0), ',' "
      "ORDER BY sequencename) FROM pg_sequences WHERE schemaname = 'public'");
  // Rows are ordered by their own text, so the place where an updated row is stored does not
  // matter. An empty table gives a null, written as "NULL".
  auto tables =
      pool.Query("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename");
  EXPECT_FALSE(tables.err);
  if (!tables.err)
    for (const auto& t : tables.value.rows)
      query("SELECT json_agg(t ORDER BY t::text)::text FROM \"" + *t[0] + "\" t");
  return out;
}

// One map, one boss and one rule, all valid, so an import cannot fail on the rules because of the
// seed. It is built from kMap, kStamps and Boss during start-up and must stay below the strings it
// uses.
const std::string kImportSeed =
    kMap + "; UPDATE config_map SET weather_type = '{0,2}', remark = E'a,\"b\"\\nc'; " +
    Boss("function hookAction(ctx) { return true; }") + "; INSERT INTO config_fight_rule (" +
    kStamps + ", rule_idx) VALUES (now(), now(), 301)";

// Export and import must be exact opposites in both formats. The real import is held to the same
// snapshot as the dry run, so it may not touch times, history or sequences when nothing differs.
TEST_F(SchemaCommands, DataImportOfAnExportChangesNothing) {
  ASSERT_EQ(Run("migrate").status, 0);
  ASSERT_FALSE(pool_->Exec(kImportSeed));
  const std::string before = Snapshot(*pool_);
  for (const std::string format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    TempDir out;
    ASSERT_EQ(RunData({"export", "--format", format, "-o", out.path()}).status, 0);
    // The empty string stands for the real import. Its first character is the terminating zero, so
    // the flag is left out and applied is expected to be true.
    for (const char* dry : {"--dry-run", ""}) {
      std::vector<std::string> args = {"import", out.path(), "--json"};
      if (*dry) args.push_back(dry);
      ToolRun run = RunData(args);
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      Json doc = run.json();
      EXPECT_EQ(doc["applied"], !*dry);
      // The seed fills only three tables, but an export without names writes all of them, empty
      // ones included.
      EXPECT_EQ(doc["tables"].size(), 25u);
      for (const Json& t : doc["tables"]) {
        EXPECT_EQ(t["added"], Json::array()) << t;
        EXPECT_EQ(t["changed"], Json::array()) << t;
      }
      EXPECT_EQ(Snapshot(*pool_), before);
    }
  }
}

TEST_F(SchemaCommands, DataImportDryRunShowsTheDiffAndLeavesTheDatabaseAlone) {
  ASSERT_EQ(Run("migrate").status, 0);
  ASSERT_FALSE(pool_->Exec(kImportSeed));
  const std::string before = Snapshot(*pool_);
  // Row 1 changed in two columns, its updateTime as exported.
  auto id = pool_->Query("SELECT id, \"updateTime\" FROM config_map");
  // The stored updateTime from this result is needed again after the real import, to show that the
  // row was stamped anew.
  ASSERT_FALSE(id.err);
  ASSERT_EQ(RunData({"export", "config_map", "--format", "json", "-o", dir_.path()}).status, 0);
  Json file = Json::parse(ReadFile(dir_ / "config_map.json").value);
  file["rows"][0]["remark"] = "new";
  file["rows"][0]["weather_type"] = Json::parse("[1]");
  // New rows: one without an id, one with its own, and one after it.
  file["rows"].push_back({{"map_id", 11}});
  // Id 3 lies in the way of the sequence, which has handed out only 1 so far. The rows without an
  // id must take 2 and 4 and step over it.
  file["rows"].push_back({{"id", 3}, {"map_id", 12}});
  file["rows"].push_back({{"map_id", 13}});
  dir_.Write("config_map.json", file.dump());

  ToolRun dry = RunData({"import", "config_map.json", "--dry-run", "--json"});
  ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
  Json doc = dry.json();
  // The file holds a single table, so its entry is the first.
  const Json& map = doc["tables"][0];
  EXPECT_EQ(map["added"].size(), 3u);
  ASSERT_EQ(map["changed"].size(), 1u);
  EXPECT_EQ(map["changed"][0]["fields"]["remark"], Json({{"old", "a,\"b\"\nc"}, {"new", "new"}}));
  EXPECT_EQ(map["changed"][0]["fields"]["weather_type"],
            Json({{"old", Json::parse("[0,2]")}, {"new", Json::parse("[1]")}}));
  // The only stored row is in the file, so no row is left out of the import.
  EXPECT_EQ(map["untouched"], 0);
  // The dry run has worked out the whole diff, yet rows, history and sequence positions are as
  // before.
  EXPECT_EQ(Snapshot(*pool_), before);

  ToolRun text = RunData({"import", "config_map.json", "--dry-run"});
  // The text report puts each value on one line, so quotes and the line break appear escaped on
  // either side of the arrow.
  EXPECT_NE(text.out.find("remark: \"a,\\\"b\\\"\\nc\" \u2192 \"new\""), std::string::npos)
      << text.out;

  ToolRun real = RunData({"import", "config_map.json"});
  ASSERT_EQ(real.status, 0) << real.out << real.err;
  // The time read before the import is passed as a parameter and compared in the database, so no
  // time format has to be parsed here. Ordering by id puts the changed row first.
  auto after = pool_->Query(
      "SELECT remark, \"updateTime\" > $1::timestamptz FROM config_map "
      "ORDER BY id",
      {id.value.rows[0][1]});
  ASSERT_FALSE(after.err);
  // One stored row and three new ones.
  ASSERT_EQ(after.value.rows.size(), 4u);
  EXPECT_EQ(after.value.rows[0][0], "new");
  EXPECT_EQ(after.value.rows[0][1], "t");  // stamped
  auto history = pool_->Query(
      "SELECT account, action, count(*) FROM velmora_history WHERE table_name = 'config_map' "
      "GROUP BY 1, 2");
  ASSERT_FALSE(history.err) << history.err.message();
  // The seed went in through the pool and left no history, and neither did the dry run, so a
  // single group remains.
  ASSERT_EQ(history.value.rows.size(), 1u) << "only the import is recorded";
  // Four entries: one changed row and three added.
  EXPECT_EQ(history.value.rows[0], (std::vector<pg::Cell>{"local", "import", "4"}));
  // The new rows' ids (2, 3, 4) are never handed out again.
  auto next = pool_->Query("SELECT nextval('config_map_id_seq')");
  ASSERT_FALSE(next.err);
  // The highest id in the table is now 4, so the sequence must have been moved past it, including
  // the 3 that came from the file.
  EXPECT_EQ(next.value.rows[0][0], "5");
}

TEST_F(SchemaCommands, DataImportRefusesBadInputAndChangesNothing) {
  ASSERT_EQ(Run("migrate").status, 0);
  ASSERT_FALSE(pool_->Exec(kImportSeed));
  ASSERT_EQ(RunData({"export", "config_map", "-o", dir_.path()}).status, 0);
  std::string exported = ReadFile(dir_ / "config_map.csv").value;
  // Someone saves the row after the export.
  ASSERT_FALSE(pool_->Exec("UPDATE config_map SET \"updateTime\" = now() + interval '1 day'"));
  // Taken after the later save, so the comparison below includes that save and would notice if an
  // import overwrote it.
  const std::string before = Snapshot(*pool_);
  std::string changed = exported;
  // Changes the first letter of the remark and nothing else. The row keeps its exported
  // updateTime, which is now older than the stored one, so the import would overwrite someone's
  // later work.
  changed.replace(changed.find("\"a,"), 3, "\"z,");

  struct Case {
    std::string file, text;
    std::string says;  // on standard error, or in the report for a rule
  };
  const Case cases[] = {
      {"config_map.csv", "map_id\r\nx\r\n", "config_map.csv line 2 column map_id"},
      {"config_map.csv", "map_id,nope\r\n10,1\r\n", "config_map.csv line 1 column nope"},
      {"config_map.csv", "map_id,remark\r\n1,\"a\nb\"\r\n12,x\r\n1,\"unclosed\r\n",
       "config_map.csv line 5"},
      {"config_map.csv", changed, "config_map.csv line 2 column updateTime"},
      {"config_fight_rule.csv", "rule_idx\r\n302\r\n317\r\n",
       "range 300..316: 317 (config_fight_rule.csv line 3)"},
      {"config_nothing.csv", "id\r\n", "no table config_nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir in;
    in.Write(c.file, c.text);
    ToolRun run = RunData({"import", in / c.file});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // Both outputs are searched together, because unreadable input is reported on standard error
    // and a broken rule in the report.
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    // An import goes in whole or not at all: even the valid rule 302, in the same file as 317,
    // must not be stored.
    EXPECT_EQ(Snapshot(*pool_), before);
  }
  // A file that does not exist is wrong usage and gives 2, while bad content gives 1.
  EXPECT_EQ(RunData({"import", "missing.csv"}).status, 2);
}

TEST_F(SchemaCommands, DataImportSoftDeletesOnlyWhenAsked) {
  ASSERT_EQ(Run("migrate").status, 0);
  // The boss of the seed gets id 1 and this one id 2.
  ASSERT_FALSE(pool_->Exec(kImportSeed + "; " + Boss("  ")));
  // The file keeps the first boss only.
  dir_.Write("config_boss.csv", "id\r\n1\r\n");
  // Lists the ids of the rows not marked as deleted. string_agg gives a null when there are none,
  // which becomes an empty text.
  auto live = [&] {
    auto rows = pool_->Query(
        "SELECT string_agg(id::text, ',' ORDER BY id) FROM config_boss "
        "WHERE deleted_at IS NULL");
    EXPECT_FALSE(rows.err);
    return rows.err ? "" : rows.value.rows[0][0].value_or("");
  };
  ASSERT_EQ(RunData({"import", "config_boss.csv"}).status, 0);
  // Row 2 is missing from the file but stays live: without the flag, absence does not mean
  // deletion.
  EXPECT_EQ(live(), "1,2");
  ToolRun run = RunData({"import", "config_boss.csv", "--delete-missing", "--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.json()["tables"][0]["deleted"], Json::parse("[2]"));
  EXPECT_EQ(live(), "1");
  auto kept = pool_->Query("SELECT count(*) FROM config_boss");
  // Both rows are still stored, so the deletion only set deleted_at on row 2.
  EXPECT_EQ(kept.value.rows[0][0], "2");
}

}  // namespace
}  // namespace velmora::cli::testing
