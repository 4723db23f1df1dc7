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
    Exec(
        "INSERT INTO config_map (\"createTime\", \"updateTime\", map_id) VALUES (now(), now(), "
        "12)");
  }

  void TearDown() override {
    if (server_) (void)server_->Stop();
    db_.reset();
  }

  void Start(std::vector<std::string> args = {"--allow-save"}) {
    server_ = std::make_unique<ServeProcess>(args, dir_.path(), std::vector<std::string>{"serve"});
    ASSERT_TRUE(server_->started());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_read_timeout(60, 0);
  }

  void Exec(const std::string& sql) {
    Error err = db_->pool()->Exec(sql);
    ASSERT_FALSE(err) << sql << ": " << err.message();
  }

  // The whole table as text, to show that a refusal changed nothing.
  std::string Dump(const std::string& table) {
    auto rows = db_->pool()->Query(
        "SELECT coalesce(string_agg(t::text, ';' ORDER BY id), '') FROM " + table + " t");
    EXPECT_FALSE(rows.err) << rows.err.message();
    return rows.err ? "" : rows.value.rows.at(0).at(0).value_or("");
  }

  Json Send(const std::string& method, const std::string& path, const std::string& body = "{}",
            const std::string& type = "application/json", int* status = nullptr) {
    httplib::Result res = method == "GET"    ? client_->Get(path.c_str())
                          : method == "POST" ? client_->Post(path.c_str(), body, type.c_str())
                          : method == "PUT"  ? client_->Put(path.c_str(), body, type.c_str())
                                             : client_->Delete(path.c_str(), body, type.c_str());
    EXPECT_TRUE(res) << method << " " << path;
    if (status) *status = res ? res->status : 0;
    return ParseBody(res);
  }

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
  ASSERT_EQ(tables.size(), 25u);
  for (const Json& t : tables) {
    if (t["name"] != "config_boss") continue;
    EXPECT_EQ(t["rows"], 0);
    for (const Json& c : t["columns"]) {
      if (c["name"] == "map_id") {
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
  const Json stale = {{"updateTime", "2001-01-01T00:00:00Z"}, {"lv", 3}};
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
  };
  const std::string before = Dump("config_boss");
  const std::string history = Dump("velmora_history");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 80));
    int status = 0;
    Json reply = Send(c.method, c.path, c.body, c.type, &status);
    EXPECT_EQ(status, c.status) << reply;
    EXPECT_NE(reply.value("error", "").find(c.error), std::string::npos) << reply;
    if (!c.field.empty()) {
      EXPECT_TRUE(reply["fields"].contains(c.field)) << reply;
    }
    if (c.status == 409) {
      EXPECT_EQ(reply["current"], boss);
    }
  }
  EXPECT_EQ(Dump("config_boss"), before);
  EXPECT_EQ(Dump("velmora_history"), history);
}

TEST_F(TablesServe, WithoutAllowSaveEveryWriteIsForbidden) {
  Exec(
      "INSERT INTO config_boss (\"createTime\", \"updateTime\", lv, mon_id, map_id) "
      "VALUES (now(), now(), 1, 501, 12)");
  Start({});
  const std::string before = Dump("config_boss");
  Json rows = Send("GET", "/api/tables/config_boss/rows")["rows"];
  ASSERT_EQ(rows.size(), 1u);
  const std::string row = "/api/tables/config_boss/rows/" + rows[0]["id"].dump();
  for (auto [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/tables/config_boss/rows"},
                                                        {"PUT", row},
                                                        {"DELETE", row},
                                                        {"POST", row + "/restore"}}) {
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
  EXPECT_EQ(Send("DELETE", row, "{}", "application/json", &status)["row"]["id"], boss["id"]);
  EXPECT_EQ(Send("GET", "/api/tables/config_boss/rows")["rows"].size(), 0u);
  EXPECT_EQ(Send("GET", "/api/tables/config_boss/rows?deleted=1")["rows"].size(), 1u);
  Send("POST", row + "/restore", "{}", "application/json", &status);
  EXPECT_EQ(status, 200);

  Json history = Send("GET", row + "/history")["history"];
  ASSERT_EQ(history.size(), 4u) << history;
  const char* actions[] = {"create", "edit", "delete", "restore"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(history[i]["action"], actions[i]);
    EXPECT_EQ(history[i]["account"], "local");
  }
  EXPECT_TRUE(history[0]["before"].is_null());
  EXPECT_EQ(history[1]["before"]["remark"], "first");
  EXPECT_EQ(history[1]["after"]["remark"], "second");
  EXPECT_TRUE(history[2]["before"]["deleted_at"].is_null());
  EXPECT_FALSE(history[2]["after"]["deleted_at"].is_null());
}

}  // namespace
}  // namespace velmora::cli::testing
