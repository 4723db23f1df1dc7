// velmora serve, end to end: the tables API in a child process over a
// migrated scratch database, asked over HTTP as an operator's script would.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/pg/pg.h"
#include "testing/scratch_db.h"
#include "testing/services.h"
#include "testing/temp_dir.h"
#include "tools/velmora/e2e/run_tool.h"
#include "tools/velmora/e2e/serve_process.h"

namespace velmora::cli::testing {
namespace {

using ::velmora::testing::TempDir;

// Each test gets a migrated database of its own with map 12 in it, and starts the server itself.
// Helpers that go through HTTP show what a client sees, while Exec and Dump go to the database
// directly, past the server.
class TablesServe : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(pg);
    auto db = ::velmora::testing::ScratchDatabase::Create(pg, "velmora_tables");
    ASSERT_FALSE(db.err) << db.err.message();
    db_ = std::move(db.value);
    dir_.Write("config.toml", pg.ConfigToml(db_->name()));
    ToolRun migrate = RunTool({"schema", "migrate"}, {.cwd = dir_.path()});
    ASSERT_EQ(migrate.status, 0) << migrate.err;
    // Bosses refer to a map by map_id, so map 12 has to exist before any test can create one. The
    // insert goes past the server and is no change made through the API.
    Exec(
        "INSERT INTO config_map (\"createTime\", \"updateTime\", map_id) VALUES (now(), now(), "
        "12)");
  }

  void TearDown() override {
    // The server is stopped first because it works on the database that the next line releases.
    // server_ is null when SetUp ended early.
    if (server_) (void)server_->Stop();
    db_.reset();
  }

  // Start() allows saving, while Start({}) passes an empty list and gives a server that only
  // reads. The two look alike but test opposite things.
  void Start(std::vector<std::string> args = {"--allow-save"}) {
    server_ = std::make_unique<ServeProcess>(args, dir_.path(), std::vector<std::string>{"serve"});
    ASSERT_TRUE(server_->started());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_read_timeout(60, 0);
  }

  // Changes made here skip the server's checks, which lets tests prepare rows on a read-only
  // server or alter a table behind a dry run's back.
  void Exec(const std::string& sql) {
    Error err = db_->pool()->Exec(sql);
    ASSERT_FALSE(err) << sql << ": " << err.message();
  }

  // The whole table as text, to show that a refusal changed nothing.
  std::string Dump(const std::string& table) {
    // Every row is cast to text whole and joined in id order, so a change in any column shows.
    // string_agg gives NULL for an empty table, which coalesce turns into an empty string. A table
    // name cannot be a query parameter, so it is joined into the statement.
    auto rows = db_->pool()->Query(
        "SELECT coalesce(string_agg(t::text, ';' ORDER BY id), '') FROM " + table + " t");
    EXPECT_FALSE(rows.err) << rows.err.message();
    return rows.err ? "" : rows.value.rows.at(0).at(0).value_or("");
  }

  Json Send(const std::string& method, const std::string& path, const std::string& body = "{}",
            const std::string& type = "application/json", int* status = nullptr) {
    // Any method other than GET, POST and PUT is sent as DELETE. GET ignores the body and the
    // type.
    httplib::Result res = method == "GET"    ? client_->Get(path.c_str())
                          : method == "POST" ? client_->Post(path.c_str(), body, type.c_str())
                          : method == "PUT"  ? client_->Put(path.c_str(), body, type.c_str())
                                             : client_->Delete(path.c_str(), body, type.c_str());
    EXPECT_TRUE(res) << method << " " << path;
    // With no answer the status is 0, which matches no expected code, and the returned document is
    // null.
    if (status) *status = res ? res->status : 0;
    return ParseBody(res);
  }

  // Returns the row as the server stored it, with the id and updateTime that later requests need.
  Json Created(const std::string& table, const Json& fields) {
    int status = 0;
    Json reply =
        Send("POST", "/api/tables/" + table + "/rows", fields.dump(), "application/json", &status);
    EXPECT_EQ(status, 200) << reply;
    return reply["row"];
  }

  TempDir dir_;
  std::unique_ptr<::velmora::testing::ScratchDatabase> db_;
  std::unique_ptr<ServeProcess> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(TablesServe, ListsEveryDeclaredTableWithItsColumns) {
  Start({});
  Json tables = Send("GET", "/api/tables")["tables"];
  // The number has to be raised or lowered whenever a table is added to the declared ones or taken
  // away.
  ASSERT_EQ(tables.size(), 25u);
  for (const Json& t : tables) {
    if (t["name"] != "config_boss") continue;
    EXPECT_EQ(t["rows"], 0);
    for (const Json& c : t["columns"]) {
      if (c["name"] == "map_id") {
        // The extra parentheses keep the commas inside the braces from being taken for separate
        // macro arguments.
        EXPECT_EQ(c["references"], (Json{{"table", "config_map"}, {"column", "map_id"}}));
        EXPECT_EQ(c["label"], "地图ID");
        EXPECT_EQ(c["comment"], "所属地图ID");
        EXPECT_EQ(c["not_null"], true);
      }
      if (c["name"] == "script") {
        EXPECT_EQ(c["type"], "varchar(1024)");
      }
    }
  }
}

// Each refusal answers its status and message, and leaves the rows and the
// history as they were.
TEST_F(TablesServe, RefusalsChangeNothing) {
  Start();
  Json boss = Created("config_boss", {{"map_id", 12}, {"mon_id", 501}});
  const std::string row = "/api/tables/config_boss/rows/" + boss["id"].dump();
  struct Case {
    std::string method, path, body, type;
    int status;
    std::string error;  // a part of the message
    std::string field;  // the column named in "fields", for 422
  };
  // The time is well formed but is not that of the row, so these requests pass the format check
  // and fail on the comparison.
  const Json stale = {{"updateTime", "2001-01-01T00:00:00Z"}, {"lv", 3}};
  // The history's first entry is the creation of the boss. dump() writes the numeric id as plain
  // digits, ready for a URL.
  const std::string created = Send("GET", row + "/history")["history"][0]["id"].dump();
  // This is the row's current time, so the revert cases that use it can fail on the history entry
  // alone.
  const std::string loaded = Json{{"updateTime", boss["updateTime"]}}.dump();
  // The reference case names map 9999, as map 12 is the one that exists. The last case asks for a
  // real entry of config_boss under config_map with the same row id, which must not be found: an
  // entry belongs to its table as well as to its row.
  const Case cases[] = {
      {"GET", "/api/tables/no_such/rows", "", "", 404, "no table no_such", ""},
      {"GET", "/api/tables/config_boss/rows/x1", "", "", 404, "no row of config_boss", ""},
      {"GET", "/api/tables/config_boss/rows?limit=0", "", "", 400, "limit: expected 1 to 500", ""},
      {"GET", "/api/tables/config_boss/rows?sort=speed", "", "", 400, "sort: no column speed", ""},
      {"GET", "/api/tables/config_boss/rows?column=lv", "", "", 400, "expected both or neither",
       ""},
      {"POST", "/api/tables/config_boss/rows", "{}", "text/plain", 415, "Content-Type", ""},
      {"POST", "/api/tables/config_boss/rows", "[", "application/json", 400, "request body", ""},
      {"POST", "/api/tables/config_boss/rows", std::string(2 << 20, ' '), "application/json", 413,
       "request body over", ""},
      {"POST", "/api/tables/config_boss/rows", R"({"map_id": 9999})", "application/json", 422,
       "reference config_map.map_id: 9999", "map_id"},
      {"POST", "/api/tables/config_boss/rows", R"({"map_id": 12, "s_kill": "oops"})",
       "application/json", 422, "expected a list", "s_kill"},
      {"PUT", row, R"({"remark": "x"})", "application/json", 400, "\"updateTime\": expected", ""},
      {"PUT", row, stale.dump(), "application/json", 409, "changed since loaded", ""},
      {"PUT", row, Json{{"updateTime", boss["updateTime"]}, {"script", "var = 1"}}.dump(),
       "application/json", 422, "not saved: script", "script"},
      {"PUT", row, Json{{"updateTime", boss["updateTime"]}, {"lv", "high"}}.dump(),
       "application/json", 422, "not saved: lv", "lv"},
      {"DELETE", "/api/tables/config_boss/rows/99999", "{}", "application/json", 404,
       "no row of config_boss with id 99999", ""},
      {"POST", row + "/restore", "{}", "application/json", 422, "not deleted", "deleted_at"},
      {"POST", row + "/history/" + created + "/revert", stale.dump(), "application/json", 409,
       "changed since loaded", ""},
      {"POST", row + "/history/" + created + "/revert", "{}", "application/json", 400,
       "\"updateTime\": expected", ""},
      {"POST", row + "/history/99999/revert", loaded, "application/json", 404,
       "no history entry 99999 of config_boss", ""},
      {"POST",
       "/api/tables/config_map/rows/" + boss["id"].dump() + "/history/" + created + "/revert",
       loaded, "application/json", 404, "no history entry", ""},
  };
  // Both dumps are taken after the boss was created, so its row and its history entry count as the
  // state to keep.
  const std::string before = Dump("config_boss");
  const std::string history = Dump("velmora_history");
  for (const Case& c : cases) {
    // The body is cut to 80 characters because one case sends 2 MiB of spaces.
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 80));
    int status = 0;
    Json reply = Send(c.method, c.path, c.body, c.type, &status);
    EXPECT_EQ(status, c.status) << reply;
    EXPECT_NE(reply.value("error", "").find(c.error), std::string::npos) << reply;
    if (!c.field.empty()) {
      EXPECT_TRUE(reply["fields"].contains(c.field)) << reply;
    }
    if (c.status == 409) {
      // A conflict hands back the row as it stands now, so that a client can show what it would
      // have overwritten. No case succeeds, so that is still the boss as created.
      EXPECT_EQ(reply["current"], boss);
    }
  }
  EXPECT_EQ(Dump("config_boss"), before);
  EXPECT_EQ(Dump("velmora_history"), history);
}

TEST_F(TablesServe, WithoutAllowSaveEveryWriteIsForbidden) {
  // The row is inserted with SQL because a server without --allow-save would refuse to create it.
  Exec(
      "INSERT INTO config_boss (\"createTime\", \"updateTime\", lv, mon_id, map_id) "
      "VALUES (now(), now(), 1, 501, 12)");
  Start({});
  const std::string before = Dump("config_boss");
  Json rows = Send("GET", "/api/tables/config_boss/rows")["rows"];
  ASSERT_EQ(rows.size(), 1u);
  const std::string row = "/api/tables/config_boss/rows/" + rows[0]["id"].dump();
  // The body "{}" lacks the updateTime that PUT asks for, and on a server that may save it answers
  // 400. Here 403 is expected, so permission has to be checked before the body.
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/tables/config_boss/rows"},
           {"PUT", row},
           {"DELETE", row},
           {"POST", row + "/restore"},
           {"POST", "/api/tables/config_boss/import"}}) {
    int status = 0;
    Json reply = Send(method, path, "{}", "application/json", &status);
    EXPECT_EQ(status, 403) << method << " " << path << " " << reply;
  }
  EXPECT_EQ(Dump("config_boss"), before);
}

// Create, edit, delete and restore each leave one history entry with the
// fields before and after.
TEST_F(TablesServe, EveryChangeIsInTheHistory) {
  Start();
  Json boss = Created("config_boss", {{"map_id", 12}, {"remark", "first"}});
  const std::string row = "/api/tables/config_boss/rows/" + boss["id"].dump();
  int status = 0;
  Json edited =
      Send("PUT", row, Json{{"updateTime", boss["updateTime"]}, {"remark", "second"}}.dump(),
           "application/json", &status);
  ASSERT_EQ(status, 200) << edited;
  EXPECT_EQ(edited["row"]["remark"], "second");
  // Deleting keeps the row and marks it: it leaves the plain list but can be found with deleted=1,
  // which is what makes the restore below possible.
  EXPECT_EQ(Send("DELETE", row, "{}", "application/json", &status)["row"]["id"], boss["id"]);
  EXPECT_EQ(Send("GET", "/api/tables/config_boss/rows")["rows"].size(), 0u);
  EXPECT_EQ(Send("GET", "/api/tables/config_boss/rows?deleted=1")["rows"].size(), 1u);
  Send("POST", row + "/restore", "{}", "application/json", &status);
  EXPECT_EQ(status, 200);

  Json history = Send("GET", row + "/history")["history"];
  // Entries come oldest first, and the indexes below rely on that order.
  ASSERT_EQ(history.size(), 4u) << history;
  const char* actions[] = {"create", "edit", "delete", "restore"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(history[i]["action"], actions[i]);
    EXPECT_EQ(history[i]["account"], "local");
  }
  // A new row has nothing before it. A deletion is recorded like an edit, with deleted_at going
  // from null to a time.
  EXPECT_TRUE(history[0]["before"].is_null());
  EXPECT_EQ(history[1]["before"]["remark"], "first");
  EXPECT_EQ(history[1]["after"]["remark"], "second");
  EXPECT_TRUE(history[2]["before"]["deleted_at"].is_null());
  EXPECT_FALSE(history[2]["after"]["deleted_at"].is_null());
}

// An earlier version comes back as one more edit over the row as loaded,
// with its own history entry.
TEST_F(TablesServe, RevertWritesAnEarlierVersionAsAnEdit) {
  Start();
  // Two fields are set here and both are changed by the edit, so a revert that brought back just
  // one of them would be caught.
  Json boss = Created("config_boss", {{"map_id", 12}, {"remark", "first"}, {"lv", 3}});
  const std::string row = "/api/tables/config_boss/rows/" + boss["id"].dump();
  int status = 0;
  Json edited = Send(
      "PUT", row, Json{{"updateTime", boss["updateTime"]}, {"remark", "second"}, {"lv", 9}}.dump(),
      "application/json", &status);
  ASSERT_EQ(status, 200) << edited;
  // The oldest entry records the creation, so its later state has "first" and 3, the values that
  // the revert must bring back.
  const Json first = Send("GET", row + "/history")["history"][0];

  // The time sent is that of the edited row, since a revert is refused like any other save when
  // the row has changed. The time from the creation would be out of date by now.
  Json reverted =
      Send("POST", row + "/history/" + first["id"].dump() + "/revert",
           Json{{"updateTime", edited["row"]["updateTime"]}}.dump(), "application/json", &status);
  ASSERT_EQ(status, 200) << reverted;
  EXPECT_EQ(reverted["row"]["remark"], "first");
  EXPECT_EQ(reverted["row"]["lv"], 3);
  EXPECT_NE(reverted["row"]["updateTime"], edited["row"]["updateTime"]);
  EXPECT_EQ(Send("GET", row)["row"], reverted["row"]);

  Json history = Send("GET", row + "/history")["history"];
  // The three entries are the creation, the edit and the revert. The entry that was reverted to
  // stays in place, and nothing after it is removed.
  ASSERT_EQ(history.size(), 3u) << history;
  EXPECT_EQ(history[2]["action"], "revert");
  EXPECT_EQ(history[2]["account"], "local");
  EXPECT_EQ(history[2]["before"]["remark"], "second");
  EXPECT_EQ(history[2]["before"]["lv"], 9);
  EXPECT_EQ(history[2]["after"]["remark"], "first");
  // The old fields return, but updateTime is the new one. Bringing back the old time as well would
  // let a client that loaded the row long ago save over it.
  EXPECT_EQ(history[2]["after"]["updateTime"], reverted["row"]["updateTime"]);
}

// A table comes out as CSV and goes back in: first the dry run, which
// changes nothing, then the same import applied over the table it ran on,
// each row it touched in the history.
TEST_F(TablesServe, ImportIsADryRunFirstThenApplied) {
  Start();
  Json boss = Created("config_boss", {{"map_id", 12}, {"remark", "old"}});
  const std::string id = boss["id"].dump();
  httplib::Result exported = client_->Get("/api/tables/config_boss/export");
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->status, 200);
  EXPECT_EQ(exported->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  // The export starts with the UTF-8 byte order mark, followed by the header. rfind at position 0
  // tests the start of the text. A hex escape takes in every hex digit that follows, so a header
  // beginning with a letter from a to f would need the literal split.
  EXPECT_EQ(exported->body.rfind("\xEF\xBB\xBFid,", 0), 0u) << exported->body.substr(0, 80);
  EXPECT_NE(exported->body.find(",old,"), std::string::npos) << exported->body;

  // The line with an id changes that row, and the line with an empty id adds a new one. Columns
  // left out of the header, such as lv, are not part of the import.
  const std::string csv = "id,map_id,remark\r\n" + id + ",12,renamed\r\n,12,added\r\n";
  const std::string before = Dump("config_boss");
  int status = 0;
  Json dry = Send("POST", "/api/tables/config_boss/import",
                  Json{{"csv", csv}, {"apply", false}}.dump(), "application/json", &status);
  ASSERT_EQ(status, 200) << dry;
  EXPECT_EQ(dry["applied"], false);
  ASSERT_EQ(dry["table"]["changed"].size(), 1u) << dry;
  // The dry run lists each changed field with its old and new value, so the difference can be
  // looked over before it is applied.
  EXPECT_EQ(dry["table"]["changed"][0]["fields"]["remark"],
            (Json{{"old", "old"}, {"new", "renamed"}}));
  EXPECT_EQ(dry["table"]["added"].size(), 1u);
  EXPECT_EQ(Dump("config_boss"), before);

  // The basis from the dry run goes back with the same CSV and ties the apply to the table as it
  // was then.
  Json applied = Send("POST", "/api/tables/config_boss/import",
                      Json{{"csv", csv}, {"apply", true}, {"basis", dry["basis"]}}.dump(),
                      "application/json", &status);
  ASSERT_EQ(status, 200) << applied;
  EXPECT_EQ(applied["applied"], true);
  EXPECT_EQ(Send("GET", "/api/tables/config_boss/rows/" + id)["row"]["remark"], "renamed");
  Json history = Send("GET", "/api/tables/config_boss/rows/" + id + "/history")["history"];
  // The creation and the applied import make two entries. A third would mean that the dry run had
  // left one as well.
  ASSERT_EQ(history.size(), 2u) << history;
  EXPECT_EQ(history[1]["action"], "import");
  EXPECT_EQ(history[1]["account"], "local");
  EXPECT_EQ(history[1]["before"]["remark"], "old");
  EXPECT_EQ(history[1]["after"]["remark"], "renamed");
  // The id of the added row is taken from the reply to the apply, since the row did not exist
  // before that.
  const std::string added = applied["table"]["added"][0]["id"].dump();
  history = Send("GET", "/api/tables/config_boss/rows/" + added + "/history")["history"];
  ASSERT_EQ(history.size(), 1u) << history;
  EXPECT_TRUE(history[0]["before"].is_null());
  EXPECT_EQ(history[0]["after"]["remark"], "added");
}

TEST_F(TablesServe, ImportRefusalsChangeNothing) {
  Start();
  Json boss = Created("config_boss", {{"map_id", 12}, {"remark", "old"}});
  const std::string csv = "id,remark\r\n" + boss["id"].dump() + ",renamed\r\n";
  struct Case {
    std::string table;
    Json body;
    int status;
    std::string error;  // a part of the message
  };
  const Case cases[] = {
      {"no_such", {{"csv", "id\r\n"}}, 404, "no table no_such"},
      {"config_boss", {{"apply", false}}, 400, "expected {\"csv\""},
      {"config_boss", {{"csv", csv}, {"apply", true}}, 400, "the dry run's basis"},
      {"config_boss", {{"csv", "id,speed\r\n1,2\r\n"}}, 422, "speed: no such column"},
      {"config_boss",
       {{"csv", "id,lv\r\n" + boss["id"].dump() + ",high\r\n"}},
       422,
       "config_boss.csv line 2 column lv"},
      {"config_boss", {{"csv", "id,remark\r\n\"open"}}, 422, "not CSV"},
      {"config_boss", {{"csv", "map_id\r\n9999\r\n"}}, 422, "rule error"},
      {"config_boss",
       {{"csv", csv}, {"apply", true}, {"basis", "0123"}},
       409,
       "config_boss changed since the dry run"},
      {"config_boss", {{"csv", std::string(2 << 20, 'x')}}, 413, "request body over"},
  };
  const std::string before = Dump("config_boss");
  const std::string history = Dump("velmora_history");
  for (const Case& c : cases) {
    // The cut to 80 characters keeps the 2 MiB import out of the trace.
    SCOPED_TRACE(c.table + " " + c.body.dump().substr(0, 80));
    int status = 0;
    Json reply = Send("POST", "/api/tables/" + c.table + "/import", c.body.dump(),
                      "application/json", &status);
    EXPECT_EQ(status, c.status) << reply;
    EXPECT_NE(reply.value("error", "").find(c.error), std::string::npos) << reply;
    // A broken rule is reported through a list of violations, and at least one has to name the
    // column, so that a client can point at the cell.
    if (c.error == "rule error") {
      bool named = false;
      for (const Json& v : reply["violations"]) named = named || v["column"] == "map_id";
      EXPECT_TRUE(named) << reply;
    }
  }
  EXPECT_EQ(Dump("config_boss"), before);
  EXPECT_EQ(Dump("velmora_history"), history);

  // A save between the dry run and the apply: the apply is refused.
  int status = 0;
  // Without "apply" the import is a dry run and needs no basis.
  Json dry = Send("POST", "/api/tables/config_boss/import", Json{{"csv", csv}}.dump(),
                  "application/json", &status);
  ASSERT_EQ(status, 200) << dry;
  // The statement changes lv, a column that the CSV does not mention, and the apply must be
  // refused all the same: the basis stands for the table and not just for the imported columns.
  Exec("UPDATE config_boss SET lv = 7");
  // The dump is taken after the update, so the last check shows that the refused apply wrote
  // nothing and left the new lv in place.
  const std::string saved = Dump("config_boss");
  Json applied = Send("POST", "/api/tables/config_boss/import",
                      Json{{"csv", csv}, {"apply", true}, {"basis", dry["basis"]}}.dump(),
                      "application/json", &status);
  EXPECT_EQ(status, 409) << applied;
  EXPECT_EQ(Dump("config_boss"), saved);
}

}  // namespace
}  // namespace velmora::cli::testing
