// velmora serve with accounts, end to end: logins, sessions, what each
// role may do and who the history names, over HTTP as a browser or an
// operator's script would.  --require-login asks for accounts on loopback
// as any other address does.
#include <regex>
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

// Holds copies of what a response carried, so it outlives the client that Send creates. The status
// stays 0 when no response came, and the body stays null when it was not JSON.
struct Reply {
  int status = 0;
  Json body;
  std::string cookie;  // Set-Cookie, if any
  std::string location;
};

// Gives each test its own database and working directory. The order in a test is AddAccounts,
// Start, then SessionOf and Send: with --require-login the server refuses to start while there are
// no accounts. SetUp leaves the server out so that tests can choose its options or run without
// one.
class LoginServe : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(pg);
    auto db = ::velmora::testing::ScratchDatabase::Create(pg, "velmora_login");
    ASSERT_FALSE(db.err) << db.err.message();
    db_ = std::move(db.value);
    // The commands name no database themselves. They run in dir_, where this file points them to
    // the scratch database, so it has to be written before the migration.
    dir_.Write("config.toml", pg.ConfigToml(db_->name()));
    ToolRun migrate = RunTool({"schema", "migrate"}, {.cwd = dir_.path()});
    ASSERT_EQ(migrate.status, 0) << migrate.err;
    // Exec returns an error that tests true on failure, hence ASSERT_FALSE. Map 12 is what the
    // tests' valid config_boss rows refer to, and it is the single added row in the first
    // release's diff.
    ASSERT_FALSE(db_->pool()->Exec(
        "INSERT INTO config_map (\"createTime\", \"updateTime\", map_id) VALUES (now(), now(), "
        "12)"));
  }

  void TearDown() override {
    // The server goes before the database it works on. It is null in tests that never call Start,
    // and also when SetUp stopped early, as TearDown runs then too.
    if (server_) (void)server_->Stop();
    db_.reset();
  }

  // `input` becomes standard input, which is where `user add` takes the password from.
  ToolRun User(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> all = {"user"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(all, {.stdin_text = input, .cwd = dir_.path()});
  }

  // The three accounts, one per role; the password is the name's.
  void AddAccounts() {
    for (const char* role : {"viewer", "editor", "publisher"}) {
      ToolRun add = User({"add", role, "--role", role}, Password(role) + "\n");
      ASSERT_EQ(add.status, 0) << add.err;
    }
  }
  // Built from the name alone, so SessionOf can log in without a stored list and the log check
  // knows what text to search for; viewer gives "pw of viewer 42".
  static std::string Password(const std::string& name) { return "pw of " + name + " 42"; }

  // A failed ASSERT leaves only this function, not the test that called it. Calling Start again
  // replaces the earlier server, while the accounts stay, since they are in the database.
  void Start(std::vector<std::string> args = {"--require-login", "--allow-save"}) {
    server_ = std::make_unique<ServeProcess>(args, dir_.path(), std::vector<std::string>{"serve"});
    ASSERT_TRUE(server_->started());
  }

  Reply Send(const std::string& method, const std::string& path, const std::string& cookie = "",
             const std::string& body = "{}", httplib::Headers headers = {}) {
    // Each request uses a new client, so no cookie or connection carries over: a request has a
    // session only if its `cookie` argument names one.
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(60, 0);
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    const char* type = "application/json";
    // A method other than GET, POST or PUT is sent as DELETE. GET sends no body, so the body
    // argument is ignored for it.
    httplib::Result res = method == "GET"    ? client.Get(path, headers)
                          : method == "POST" ? client.Post(path, headers, body, type)
                          : method == "PUT"  ? client.Put(path, headers, body, type)
                                             : client.Delete(path, headers, body, type);
    EXPECT_TRUE(res) << method << " " << path;
    // Without a response there is nothing to read from; the empty Reply has status 0, which also
    // fails the caller's own status check.
    if (!res) return {};
    Reply r{res->status, Json(), res->get_header_value("Set-Cookie"),
            res->get_header_value("Location")};
    // Pages and scripts leave the body null. Calling value() on a null Json throws, so callers use
    // it only where the answer is JSON.
    if (res->get_header_value("Content-Type").starts_with("application/json"))
      r.body = ParseBody(res);
    return r;
  }

  Reply Login(const std::string& name, const std::string& password) {
    return Send("POST", "/api/login", "", Json{{"name", name}, {"password", password}}.dump());
  }

  // The Cookie header a browser would send after logging in as `name`.
  std::string SessionOf(const std::string& name) {
    Reply r = Login(name, Password(name));
    EXPECT_EQ(r.status, 200) << r.body;
    // Cuts the attributes off: "velmora_session=TOKEN; Path=/; ..." becomes
    // "velmora_session=TOKEN". After a failed login the result is empty, and Send then sends no
    // Cookie header.
    return r.cookie.substr(0, r.cookie.find(';'));
  }

  // Turns a table into one string, with its rows in order of id, so that comparing two dumps shows
  // an added, removed or changed row. The coalesce is for an empty table, where string_agg gives
  // NULL.
  std::string Dump(const std::string& table) {
    auto rows = db_->pool()->Query(
        "SELECT coalesce(string_agg(t::text, ';' ORDER BY id), '') FROM " + table + " t");
    EXPECT_FALSE(rows.err) << rows.err.message();
    return rows.err ? "" : rows.value.rows.at(0).at(0).value_or("");
  }

  int64_t Releases() {
    auto rows = db_->pool()->Query("SELECT count(*) FROM velmora_release");
    EXPECT_FALSE(rows.err) << rows.err.message();
    // No count can be -1, so a failed query also fails the caller's comparison.
    return rows.err ? -1 : std::stoll(rows.value.rows.at(0).at(0).value_or("-1"));
  }

  // Members are destroyed in reverse order, so the directory, in which the server runs and its
  // configuration lies, goes last.
  TempDir dir_;
  std::unique_ptr<::velmora::testing::ScratchDatabase> db_;
  std::unique_ptr<ServeProcess> server_;
};

// The schema is migrated but AddAccounts is not called. Listening beyond loopback and asking for
// logins each lead to the same refusal, with status 2 and the command that helps.
TEST_F(LoginServe, ListenerOtherThanLoopbackOrRequiredLoginNeedsAnAccount) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--bind", "0.0.0.0"}, {"--require-login"}}) {
    args.insert(args.begin(), {"serve", "--port", "0"});
    ToolRun run = RunTool(args, {.cwd = dir_.path()});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("needs accounts and there are none; add one with `velmora user add"),
              std::string::npos)
        << run.err;
  }
}

TEST_F(LoginServe, AccountCommands) {
  AddAccounts();
  ToolRun again = User({"add", "editor", "--role", "viewer"}, "another one\n");
  // The refused add asked for another role and password. The list below still shows editor with
  // the role editor, so the existing account was not overwritten.
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.err.find("account editor exists already"), std::string::npos) << again.err;

  ToolRun list = User({"list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  Json accounts = list.json()["accounts"];
  ASSERT_EQ(accounts.size(), 3u) << accounts;
  // The viewer was added first, so the list does not follow the order of adding.
  EXPECT_EQ(accounts[0]["name"], "editor");
  EXPECT_EQ(accounts[0]["role"], "editor");
  EXPECT_EQ(list.out.find("argon2"), std::string::npos) << list.out;
  auto stored = db_->pool()->Query("SELECT password_hash FROM velmora_account LIMIT 1");
  ASSERT_FALSE(stored.err);
  // The stored hash starts with its algorithm's name, which is why searching the list's output for
  // "argon2" would find a printed hash.
  EXPECT_TRUE(stored.value.rows[0][0]->starts_with("$argon2id$")) << *stored.value.rows[0][0];

  // A role that does not exist is a usage error, status 2; a name without an account is a failed
  // command, status 1.
  EXPECT_EQ(User({"role", "viewer", "admin"}).status, 2);
  EXPECT_EQ(User({"role", "nobody", "editor"}).status, 1);
  EXPECT_EQ(User({"remove", "nobody"}).status, 1);

  // A role change or a removal holds from the session's next request.
  Start();
  const std::string viewer = SessionOf("viewer");
  // The same cookie gets 403, then 200 after the role change, then 401 after the removal. The
  // account commands run in processes of their own, so the server has to notice the changes
  // without a new login or a restart.
  EXPECT_EQ(Send("POST", "/api/tables/config_map/rows", viewer, R"({"map_id": 13})").status, 403);
  ASSERT_EQ(User({"role", "viewer", "editor"}).status, 0);
  EXPECT_EQ(Send("POST", "/api/tables/config_map/rows", viewer, R"({"map_id": 13})").status, 200);
  ASSERT_EQ(User({"remove", "viewer"}).status, 0);
  EXPECT_EQ(Send("GET", "/api/me", viewer).status, 401);
}

TEST_F(LoginServe, SessionCookieAndLogout) {
  AddAccounts();
  // Both passes use the same accounts, each with its own server. The proxy option should change
  // one thing in the cookie, the Secure attribute at its end.
  for (bool proxy : {false, true}) {
    SCOPED_TRACE(proxy ? "behind a TLS proxy" : "plain");
    std::vector<std::string> args = {"--require-login"};
    if (proxy) args.push_back("--behind-tls-proxy");
    Start(args);
    Reply login = Login("editor", Password("editor"));
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.body, (Json{{"name", "editor"}, {"role", "editor"}}));
    // regex_match has to cover the whole header, so an additional attribute fails as surely as a
    // missing one. The token is 64 hexadecimal digits, the length of 32 bytes.
    EXPECT_TRUE(
        std::regex_match(login.cookie, std::regex("velmora_session=[0-9a-f]{64}; Path=/; HttpOnly; "
                                                  "SameSite=Strict" +
                                                  std::string(proxy ? "; Secure" : ""))))
        << login.cookie;
    const std::string cookie = login.cookie.substr(0, login.cookie.find(';'));
    Reply me = Send("GET", "/api/me", cookie);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.body["name"], "editor");
    // This server was started without --allow-save, so the permission to save comes from the
    // editor's role here.
    EXPECT_EQ(me.body["save"], true);
    EXPECT_EQ(me.body["publish"], false);

    Reply out = Send("POST", "/api/logout", cookie);
    EXPECT_EQ(out.status, 200);
    EXPECT_NE(out.cookie.find("velmora_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"),
              std::string::npos)
        << out.cookie;
    // The logout answer asks the browser to drop the cookie, but Send does not act on that and
    // presents the old one again. The 401 therefore shows that the session has ended on the
    // server.
    EXPECT_EQ(Send("GET", "/api/me", cookie).status, 401);
    EXPECT_EQ(Send("GET", "/api/tables", cookie).status, 401);

    // Neither the password, its hash nor the token reaches the log.
    server_->Stop();
    const std::string log = server_->ErrorText();
    // Finding the login line first shows that the log did record this login, which gives the three
    // searches after it their meaning. Stopping the server beforehand ends its output before it is
    // read.
    EXPECT_NE(log.find("login: editor from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find(Password("editor")), std::string::npos) << log;
    EXPECT_EQ(log.find(cookie.substr(cookie.find('=') + 1)), std::string::npos) << log;
    EXPECT_EQ(log.find("argon2"), std::string::npos) << log;
  }
}

// A wrong password and a name no account has get the same answer; a bad
// request says what is wrong.
TEST_F(LoginServe, RefusedLoginsSayNothingOfTheName) {
  AddAccounts();
  Start();
  Reply wrong = Login("editor", "not it");
  Reply unknown = Login("nobody", "not it");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  // The complete body is compared, and the unknown name must get the same one, so the answer does
  // not reveal which names have accounts. A request without a password is 400, not a failed login.
  EXPECT_EQ(wrong.body, (Json{{"error", "wrong name or password"}}));
  EXPECT_EQ(unknown.body, wrong.body);
  EXPECT_EQ(wrong.cookie, "");
  Reply malformed = Send("POST", "/api/login", "", R"({"name": "editor"})");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(Send("POST", "/api/login", "", "[").status, 400);
}

TEST_F(LoginServe, FailedLoginsAreLimitedPerNameAndPerAddress) {
  AddAccounts();
  Start();
  // The fifth failure is still answered 401; the limit shows from the sixth try on, even when that
  // try has the right password.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Login("viewer", "guess " + std::to_string(i)).status, 401);
  Reply limited = Login("viewer", Password("viewer"));
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_EQ(limited.cookie, "");
  // A name no account has is counted the same way.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Login("nobody", "guess").status, 401);
  EXPECT_EQ(Login("nobody", "guess").status, 429);
  // Other names still log in from this address, until it has had 20
  // failures.
  EXPECT_EQ(Login("editor", Password("editor")).status, 200);
  // Five failures for viewer, five for nobody and these ten make 20 for the address. The names
  // differ, so the limit per name plays no part. The sum works only if tries answered 429 are not
  // counted and editor's successful login in between does not reset the count.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Login("someone" + std::to_string(i), "guess").status, 401);
  EXPECT_EQ(Login("editor", Password("editor")).status, 429);
}

// Every API request needs a session (401), and a write a role that may
// save (403); pages lead to the login page.  Refused writes change nothing.
TEST_F(LoginServe, WhatEachRoleMay) {
  AddAccounts();
  ASSERT_FALSE(db_->pool()->Exec(
      "INSERT INTO config_boss (\"createTime\", \"updateTime\", lv, mon_id, map_id) "
      "VALUES (now(), now(), 1, 501, 12)"));
  Start();
  const std::string viewer = SessionOf("viewer");
  const std::string editor = SessionOf("editor");
  const std::string publisher = SessionOf("publisher");
  const std::string rows = "/api/tables/config_boss/rows";
  Json boss = Send("GET", rows, viewer).body["rows"][0];
  const std::string row = rows + "/" + boss["id"].dump();
  const std::string script = "/api/bosses/" + boss["id"].dump() + "/script";
  // An updateTime that cannot match the row's. A role that may save gets past the role check and
  // then 409, so even the permitted writes in the table leave the row as it was.
  const std::string stale = Json{{"updateTime", "2001-01-01T00:00:00Z"}, {"lv", 2}}.dump();
  // Has the form of a real session cookie but belongs to no session.
  const std::string forged = "velmora_session=" + std::string(64, 'a');
  struct Case {
    // `who` is the Cookie header to send, not an account name; empty means no cookie. `error` is a
    // part of the message.
    std::string who, method, path, body;
    int status;
    std::string error;
  } cases[] = {
      {"", "GET", "/api/tables", "", 401, "not logged in"},
      {"", "GET", "/api/info", "", 401, "not logged in"},
      {forged, "GET", "/api/tables", "", 401, "not logged in"},
      {"", "POST", rows, R"({"map_id": 12})", 401, "not logged in"},
      {viewer, "POST", rows, R"({"map_id": 12})", 403, "account viewer (viewer) may not save"},
      {viewer, "PUT", row, stale, 403, "may not save"},
      {viewer, "DELETE", row, "{}", 403, "may not save"},
      {viewer, "POST", row + "/restore", "{}", 403, "may not save"},
      {viewer, "PUT", script, R"({"script": "1"})", 403, "may not save"},
      {viewer, "POST", row + "/history/1/revert", stale, 403, "may not save"},
      {viewer, "POST", "/api/tables/config_boss/import", R"({"csv": "id\r\n"})", 403,
       "may not save"},
      {viewer, "POST", "/api/release/publish", "{}", 403,
       "account viewer (viewer) may not publish"},
      {editor, "POST", "/api/release/publish", "{}", 403,
       "account editor (editor) may not publish"},
      // Past the role, the usual checks.
      {editor, "PUT", row, stale, 409, "changed since loaded"},
      {publisher, "PUT", row, stale, 409, "changed since loaded"},
  };
  const std::string before = Dump("config_boss");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who + " " + c.method + " " + c.path);
    Reply r = Send(c.method, c.path, c.who, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.value("error", "").find(c.error), std::string::npos) << r.body;
  }
  // Compares the whole table after all cases, so a write that was refused in its answer but still
  // carried out would show here.
  EXPECT_EQ(Dump("config_boss"), before);
  EXPECT_EQ(Releases(), 0);
  EXPECT_EQ(Send("GET", rows, viewer).status, 200);
  EXPECT_EQ(Send("GET", row + "/history", viewer).status, 200);

  // The pages: the login page for anyone, the others after a login.
  EXPECT_EQ(Send("GET", "/login.html").status, 200);
  // The script file is served without a session, unlike the pages that follow.
  EXPECT_EQ(Send("GET", "/tables.js").status, 200);
  for (const char* page : {"/", "/tables.html"}) {
    Reply r = Send("GET", page);
    // The client does not follow redirects unless told to, so the 303 and its Location can be
    // checked themselves.
    EXPECT_EQ(r.status, 303) << page;
    EXPECT_EQ(r.location, "/login.html") << page;
    EXPECT_EQ(Send("GET", page, viewer).status, 200) << page;
  }
  // A write from another site's page is refused whatever the cookie.
  Reply cross =
      Send("POST", rows, editor, R"({"map_id": 12})", {{"Origin", "http://elsewhere.example"}});
  EXPECT_EQ(cross.status, 403) << cross.body;
  EXPECT_EQ(Dump("config_boss"), before);
  // Same cookie and body as the refused request; only the Origin differs, now the server's own
  // address and port. This write adds a row, so it must come after the comparison with `before`.
  Reply own = Send("POST", rows, editor, R"({"map_id": 12})",
                   {{"Origin", "http://127.0.0.1:" + std::to_string(server_->port())}});
  EXPECT_EQ(own.status, 200) << own.body;
}

TEST_F(LoginServe, HistoryNamesTheAccount) {
  AddAccounts();
  Start();
  const std::string editor = SessionOf("editor");
  const std::string publisher = SessionOf("publisher");
  Reply created = Send("POST", "/api/tables/config_boss/rows", editor, R"({"map_id": 12})");
  ASSERT_EQ(created.status, 200) << created.body;
  // Refers into created.body, so `created` has to stay alive and unchanged while boss is used.
  const Json& boss = created.body["row"];
  const std::string row = "/api/tables/config_boss/rows/" + boss["id"].dump();
  // Sends back the updateTime that the create returned; a different one would be refused with 409
  // as changed since loaded.
  Reply edited =
      Send("PUT", row, publisher, Json{{"updateTime", boss["updateTime"]}, {"remark", "b"}}.dump());
  ASSERT_EQ(edited.status, 200) << edited.body;
  Json history = Send("GET", row + "/history", editor).body["history"];
  ASSERT_EQ(history.size(), 2u) << history;
  // The history runs from oldest to newest: the create by editor, then the edit by publisher. Two
  // accounts are used so that a name taken from the wrong request would show.
  EXPECT_EQ(history[0]["account"], "editor");
  EXPECT_EQ(history[1]["account"], "publisher");
  server_->Stop();
  EXPECT_NE(server_->ErrorText().find("edited by publisher"), std::string::npos)
      << server_->ErrorText();
}

// A publisher publishes from the page: the diff against the current
// release first, then the release under the account's name with its
// history entry; the rules refuse a set with an error, storing nothing.
TEST_F(LoginServe, PublishFromThePage) {
  AddAccounts();
  Start();
  const std::string publisher = SessionOf("publisher");
  Reply overview = Send("GET", "/api/release", publisher);
  ASSERT_EQ(overview.status, 200) << overview.body;
  // With no release yet, everything in the tables counts as added. Only config_map has a row, the
  // one from SetUp, and empty tables do not appear in the diff.
  EXPECT_TRUE(overview.body["current"].is_null());
  ASSERT_EQ(overview.body["diff"].size(), 1u) << overview.body;
  EXPECT_EQ(overview.body["diff"][0]["table"], "config_map");
  EXPECT_EQ(overview.body["diff"][0]["added_count"], 1);

  Reply published = Send("POST", "/api/release/publish", publisher, R"({"message": "first"})");
  ASSERT_EQ(published.status, 200) << published.body;
  EXPECT_EQ(published.body["status"], "published");
  EXPECT_EQ(published.body["release"]["author"], "publisher");
  EXPECT_EQ(published.body["release"]["message"], "first");
  overview = Send("GET", "/api/release", publisher);
  EXPECT_EQ(overview.body["current"]["number"], 1);
  // The tables now equal release 1, so nothing is left to publish.
  EXPECT_EQ(overview.body["diff"].size(), 0u) << overview.body;
  auto history = db_->pool()->Query(
      "SELECT account || ' ' || action || ' ' || row_id FROM velmora_history "
      "WHERE table_name = 'velmora_release'");
  ASSERT_FALSE(history.err) << history.err.message();
  ASSERT_EQ(history.value.rows.size(), 1u);
  // The row_id in the history is the number of the release, and the account matches the author in
  // the answer.
  EXPECT_EQ(history.value.rows[0][0], "publisher publish 1");

  // No config_map row has map_id 9999. Direct SQL puts the bad reference in place, and the
  // database accepts it, so it is left to the publishing rules to find.
  ASSERT_FALSE(db_->pool()->Exec(
      "INSERT INTO config_boss (\"createTime\", \"updateTime\", lv, mon_id, map_id) "
      "VALUES (now(), now(), 1, 501, 9999)"));
  ASSERT_EQ(Releases(), 1);
  Reply refused = Send("POST", "/api/release/publish", publisher, R"({"message": "bad"})");
  EXPECT_EQ(refused.status, 422) << refused.body;
  EXPECT_NE(refused.body.value("error", "").find("nothing stored"), std::string::npos);
  // Other violations may be listed as well; the test needs only one that names map_id.
  bool named = false;
  for (const Json& v : refused.body["violations"]) named = named || v["column"] == "map_id";
  EXPECT_TRUE(named) << refused.body;
  EXPECT_EQ(Releases(), 1);
}

}  // namespace
}  // namespace velmora::cli::testing
