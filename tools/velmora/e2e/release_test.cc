// velmora release, end to end, on a fresh database of the test PostgreSQL:
// publishing through the rules, rollback, canaries, and follower processes.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "platform/pg/pg.h"
#include "testing/child_process.h"
#include "testing/scratch_db.h"
#include "testing/services.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

// Both columns stand in each raw INSERT of these tests. The quotes are needed because PostgreSQL
// folds unquoted names to lower case.
const std::string kStamps = "\"createTime\", \"updateTime\"";

// Each test gets a database of its own and a directory whose config.toml points at it. The tool
// runs as a child process in that directory, while the pool reads and changes the same database
// from the test itself.
class ReleaseCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(pg);
    auto db = ::velmora::testing::ScratchDatabase::Create(pg, "velmora_release");
    ASSERT_FALSE(db.err) << db.err.message();
    db_ = std::move(db.value);
    pool_ = db_->pool();
    dir_.Write("config.toml", pg.ConfigToml(db_->name()));
    ASSERT_EQ(Run({"schema", "migrate"}).status, 0);
  }

  // The test's share of the pool goes before the database object that handed it out. Both resets
  // also work on null, as when SetUp stopped early.
  void TearDown() override {
    pool_.reset();
    db_.reset();
  }

  ToolRun Run(std::vector<std::string> args) { return RunTool(args, {.cwd = dir_.path()}); }
  ToolRun Release(std::vector<std::string> args) {
    args.insert(args.begin(), "release");
    return Run(args);
  }

  // A failed ASSERT leaves only this helper. The test that called it goes on, marked as failed.
  void Exec(const std::string& sql) {
    Error err = pool_->Exec(sql);
    ASSERT_FALSE(err) << sql << ": " << err.message();
  }

  // Leaves exactly one rule row. Because the old row is deleted and not updated, the new one takes
  // another id, which a diff shows as one row removed and one added.
  void SetRule(int rule_idx) {
    Exec("DELETE FROM config_fight_rule; INSERT INTO config_fight_rule (" + kStamps +
         ", rule_idx) VALUES (now(), now(), " + std::to_string(rule_idx) + ")");
  }

  // The first cell of the first row: "NULL" for a null, "" when the query fails or finds no row,
  // so these cases stay apart in a comparison.
  std::string One(const std::string& sql) {
    auto rows = pool_->Query(sql);
    EXPECT_FALSE(rows.err) << sql << ": " << rows.err.message();
    return rows.err || rows.value.rows.empty() ? "" : rows.value.rows[0][0].value_or("NULL");
  }

  // The release `server` would load now ("" for any server).
  Json Once(const std::string& server) {
    std::vector<std::string> args = {"follow", "--once"};
    if (!server.empty()) args.insert(args.end(), {"--server", server});
    ToolRun run = Release(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.json();
  }

  TempDir dir_;
  std::unique_ptr<::velmora::testing::ScratchDatabase> db_;
  std::shared_ptr<pg::Pool> pool_;
};

// Release 1 holds rule 301 and release 2 rule 303; release 3 is the rollback to release 1. The
// numbers expected further down depend on this order.
TEST_F(ReleaseCommands, PublishIsCheckedStoredOnceAndRolledBack) {
  SetRule(317);  // outside 300..316: an error rule
  ToolRun refused = Release({"publish", "--json"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_EQ(refused.json()["status"], "refused");
  EXPECT_EQ(refused.json()["violations"][0]["rule"], "range 300..316");
  // The two counts are joined as text, so one comparison with "00" covers both tables.
  EXPECT_EQ(One("SELECT count(*) FROM velmora_release") + One("SELECT count(*) FROM "
                                                              "velmora_release_content"),
            "00")
      << "a refused release stores nothing";

  SetRule(301);
  ToolRun first = Release({"publish", "-m", "first", "--author", "alice", "--json"});
  ASSERT_EQ(first.status, 0) << first.err;
  const Json one = first.json()["release"];
  EXPECT_EQ(one["number"], 1);
  EXPECT_EQ(one["author"], "alice");
  EXPECT_EQ(one["message"], "first");
  EXPECT_EQ(one["current"], true);
  // The history carries the account `local`, while the `--author` value alice is kept on the
  // release itself.
  EXPECT_EQ(One("SELECT account || ' ' || action || ' ' || row_id FROM velmora_history "
                "WHERE table_name = 'velmora_release'"),
            "local publish 1")
      << "a publish is in the history of changes";

  // The tables are still those of release 1, so publishing succeeds without making a second
  // release.
  ToolRun again = Release({"publish", "--json"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.json()["status"], "unchanged");
  EXPECT_EQ(One("SELECT count(*) FROM velmora_release"), "1");

  SetRule(302);
  // With a single number, diff sets the release against the live tables, where the unpublished
  // rule 302 now stands.
  ToolRun live = Release({"diff", "1", "--json"});
  ASSERT_EQ(live.status, 0) << live.err;
  Json tables = live.json()["tables"];
  ASSERT_EQ(tables.size(), 1u) << live.out;
  EXPECT_EQ(tables[0]["table"], "config_fight_rule");
  // The row was replaced: a new id.
  EXPECT_EQ(tables[0]["added"].size(), 1u);
  EXPECT_EQ(tables[0]["removed"].size(), 1u);
  // An UPDATE keeps the row's id, so the next diff can pair old and new and report a changed
  // field. Release 2 stores 303, and the live row then moves on to 304.
  Exec("UPDATE config_fight_rule SET rule_idx = 303");
  ASSERT_EQ(Release({"publish"}).status, 0);
  Exec("UPDATE config_fight_rule SET rule_idx = 304");
  ToolRun changed = Release({"diff", "2", "live", "--json"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.json()["tables"][0]["changed"][0]["fields"]["rule_idx"],
            Json({{"old", "303"}, {"new", "304"}}));

  // The live row holds 304 at this point, yet release 3 shows 301: a rollback takes the stored
  // tables of release 1, not the live ones. It becomes a new release on top of 2 and rewrites
  // neither.
  ToolRun rollback = Release({"rollback", "1", "--json"});
  ASSERT_EQ(rollback.status, 0) << rollback.err;
  const Json three = rollback.json()["release"];
  EXPECT_EQ(three["number"], 3);
  EXPECT_EQ(three["rollback_of"], 1);
  EXPECT_EQ(three["parent"], 2);
  EXPECT_EQ(three["checksum"], one["checksum"]);
  EXPECT_EQ(rollback.json()["contents_stored"], 0) << "its tables are stored already";
  ToolRun show = Release({"show", "3", "--table", "config_fight_rule", "--json"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.json()["rows"][0]["rule_idx"], "301");
  ToolRun list = Release({"list", "--json"});
  ASSERT_EQ(list.json()["releases"].size(), 3u);
  EXPECT_EQ(list.json()["releases"][0]["number"], 3);
  EXPECT_EQ(Once("")["release"], 3);

  // Stored releases never change, even by hand.
  EXPECT_TRUE(pool_->Exec("UPDATE velmora_release SET message = 'x'"));
  // A set Error converts to true, so EXPECT_TRUE asks for the statement to be refused.
  EXPECT_TRUE(pool_->Exec("DELETE FROM velmora_release_content"));

  // Each case needs at least two arguments, because the failure message prints args[1]. An unknown
  // release gives 1 for show but 2 for rollback.
  const struct {
    std::vector<std::string> args;
    int status;
  } bad[] = {
      {{"show", "x"}, 2},         {{"show", "99"}, 1},
      {{"diff", "1", "nope"}, 2}, {{"publish", "--to", "7,x"}, 2},
      {{"rollback", "99"}, 2},    {{"promote", "0"}, 2},
  };
  for (const auto& c : bad) {
    ToolRun run = Release(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << ": " << run.err;
    EXPECT_TRUE(run.one_error_line()) << run.err;
  }
  EXPECT_EQ(One("SELECT count(*) FROM velmora_release"), "3");
}

TEST_F(ReleaseCommands, CanaryReachesOnlyListedServersUntilPromoted) {
  Exec("INSERT INTO server_list (" + kStamps +
       ", online_id) VALUES (now(), now(), 7), (now(), now(), 8)");
  SetRule(301);
  ASSERT_EQ(Release({"publish"}).status, 0);
  // Release 1 with rule 301 is current by now. Rule 302 goes out as release 2 to server 7 only, so
  // the two servers should load different releases.
  SetRule(302);
  ToolRun canary = Release({"publish", "--to", "7", "--json"});
  ASSERT_EQ(canary.status, 0) << canary.err;
  EXPECT_EQ(canary.json()["release"]["canary"], Json::parse("[7]"));
  EXPECT_EQ(canary.json()["release"]["current"], false);

  EXPECT_EQ(Once("7")["release"], 2);
  EXPECT_EQ(Once("8")["release"], 1);
  EXPECT_EQ(Once("")["release"], 1);
  ToolRun status = Release({"status", "--json"});
  ASSERT_EQ(status.status, 0) << status.err;
  Json servers = status.json()["servers"];
  ASSERT_EQ(servers.size(), 2u) << status.out;
  EXPECT_EQ(servers[0]["online_id"], 7);
  EXPECT_EQ(servers[0]["release"], 2);
  EXPECT_EQ(servers[1]["release"], 1);
  EXPECT_EQ(servers[1]["behind"], false);

  // No follow runs between the two status calls, so the promotion alone turns server 8 from up to
  // date to behind.
  ASSERT_EQ(Release({"promote", "2"}).status, 0);
  status = Release({"status", "--json"});
  EXPECT_EQ(status.json()["servers"][1]["behind"], true) << "server 8 has not followed yet";
  EXPECT_EQ(Once("8")["release"], 2);
  // Promotion only moves forward: with release 2 current, release 1 is refused. Going back is the
  // work of rollback, which makes a new release.
  ToolRun older = Release({"promote", "1"});
  EXPECT_EQ(older.status, 1);
  EXPECT_NE(older.err.find("older than the current release 2"), std::string::npos) << older.err;
}

TEST_F(ReleaseCommands, FollowerProcessAppliesEachPublish) {
  SetRule(301);
  ASSERT_EQ(Release({"publish"}).status, 0);
  TempDir logs;
  ::velmora::testing::ChildOptions options;
  options.cwd = dir_.path();
  // Standard error goes to a file, so that it stays apart from the JSON lines read below.
  options.stderr_file = logs / "stderr";
  ::velmora::testing::Child follower(
      {VELMORA_TOOL_PATH, "release", "follow", "--server", "7", "--state", logs / "state"},
      options);
  // Parsing without exceptions turns a missing or broken line into a discarded value, which the
  // is_object check then reports.
  Json first = Json::parse(follower.ReadLine(std::chrono::seconds(60)), nullptr, false);
  ASSERT_TRUE(first.is_object()) << "no first line";
  EXPECT_EQ(first["release"], 1);
  EXPECT_EQ(first["tables_fetched"], 25);

  // The second publish waits until the first line has been read. Otherwise the follower could
  // start on release 2 and never report release 1.
  SetRule(302);
  ASSERT_EQ(Release({"publish"}).status, 0);
  Json second = Json::parse(follower.ReadLine(std::chrono::seconds(60)), nullptr, false);
  ASSERT_TRUE(second.is_object()) << "the publish did not reach the follower";
  EXPECT_EQ(second["release"], 2);
  // Only config_fight_rule differs between the releases, so one table is fetched instead of the 25
  // of the first load.
  EXPECT_EQ(second["tables_fetched"], 1);
  EXPECT_EQ(second["from_local_state"], false);
  EXPECT_GE(second["publish_to_applied_ms"].get<double>(), 0.0);

  // Exit status 0 shows that the follower ended in order on SIGTERM; a process killed by the
  // signal would not report it.
  kill(follower.pid(), SIGTERM);
  EXPECT_EQ(follower.Wait().status, 0);
}

}  // namespace
}  // namespace velmora::cli::testing
