// velmora hook serve, end to end: the server in a child process, asked over
// HTTP as the workbench page asks it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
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

// Everything but the times, which differ from run to run.
Json WithoutTimes(Json doc) {
  // Times stand both on the whole document and on each entry of "runs", so both levels are
  // stripped. The parameter is a copy, and the caller's document keeps its times.
  doc.erase("elapsed_us");
  for (Json& run : doc["runs"]) run.erase("elapsed_us");
  return doc;
}

// The server starts in Start rather than in SetUp, so each test picks its own arguments and can
// write files first. dir_ is declared before server_, so the child is stopped before its working
// directory goes away.
class Workbench : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args = {}) {
    server_ = std::make_unique<ServeProcess>(args, dir_.path());
    ASSERT_TRUE(server_->started());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // After 60 s of silence a request comes back without a result, so a hung server fails the
    // test's ASSERT_TRUE(res) instead of blocking it for good.
    client_->set_read_timeout(60, 0);
  }

  httplib::Result PostJson(const std::string& path, const Json& body) {
    return client_->Post(path.c_str(), body.dump(), "application/json");
  }

  TempDir dir_;
  std::unique_ptr<ServeProcess> server_;
  std::unique_ptr<httplib::Client> client_;
};

// Unknown paths must answer a JSON 404 wherever they lie, among the page's files, the editor's or
// the API, so the content type is checked for the failures as well as for the hits.
TEST_F(Workbench, ServesThePageAndItsFilesWithTheirTypes) {
  Start();
  struct Case {
    std::string path;
    int status;
    std::string type;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/workbench.js", 200, "text/javascript; charset=utf-8"},
      {"/workbench.css", 200, "text/css; charset=utf-8"},
      {"/codemirror/lib/codemirror.js", 200, "text/javascript; charset=utf-8"},
      {"/codemirror/addon/lint/lint.css", 200, "text/css; charset=utf-8"},
      {"/api/context/example", 200, "application/json; charset=utf-8"},
      {"/no-such-file.js", 404, "application/json; charset=utf-8"},
      {"/codemirror/lib/no-such-file.js", 404, "application/json; charset=utf-8"},
      {"/api/nothing/here", 404, "application/json; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client_->Get(c.path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    // Without this header a browser keeps pages of other origins from reading the replies.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  // Nothing from elsewhere: the page's policy allows its own files only.
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
  // The search is for the bare letters "http" anywhere in the body, so even a link in an HTML
  // comment in the page would fail here.
  EXPECT_EQ(page->body.find("http"), std::string::npos) << "the page refers to another site";
  // Every file the page names (its own and the editor's) is built in.
  const std::regex named(R"re((?:src|href)="(/[^"]*)")re");
  int files = 0;
  // The iterator points into page->body, so page has to stay alive and unchanged through the loop.
  for (auto it = std::sregex_iterator(page->body.begin(), page->body.end(), named);
       it != std::sregex_iterator(); ++it, ++files) {
    SCOPED_TRACE((*it)[1].str());
    auto res = client_->Get((*it)[1].str().c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_GE(files, 2);  // at least its own script and style
  // Stop gives a negative status for a process killed by the signal, so 0 shows that the server
  // caught SIGTERM and exited by itself.
  EXPECT_EQ(server_->Stop(), 0) << server_->ErrorText();
}

// The command line tool serves as the reference: the same script, name and context go through a
// command and through the API, and the two JSON documents must be equal. A change to the output of
// one side has to be made on the other too.
TEST_F(Workbench, RunAndCheckAnswerWhatTheCommandsPrint) {
  Start();
  const std::string script =
      "function hookAction(ctx) {\n"
      "  ctx.round = ctx.round + 1;\n"
      "  useSkill(ctx.skills[0].skill_id);\n"
      "  if (ctx.round > 3) missing();\n"
      "  return true;\n"
      "}\n";
  std::string path = dir_.Write("boss.js", script);
  // The fields the page completes are those hook context lists.
  EXPECT_EQ(ParseBody(client_->Get("/api/context")), RunTool({"hook", "context"}).json());
  Json example = ParseBody(client_->Get("/api/context/example"));
  ASSERT_TRUE(example.is_object());
  std::string context_path = dir_.Write("ctx.json", example.dump());

  for (int round : {1, 5}) {  // a clean run, then one that fails at line 4
    SCOPED_TRACE(round);
    example["round"] = round;
    // This rewrites the file that context_path names, so the command reads the same round that the
    // request below carries.
    dir_.Write("ctx.json", example.dump());
    ToolRun cli = RunTool({"hook", "run", path, "--context", context_path, "--repeat", "2"},
                          {.cwd = dir_.path()});
    // The file's path is sent as the name, because the two outputs are compared whole and have to
    // call the script the same thing.
    auto res = PostJson("/api/run",
                        {{"script", script}, {"name", path}, {"context", example}, {"repeat", 2}});
    ASSERT_TRUE(res);
    // A script that fails is still a request that succeeded: round 5 answers 200 too, with the
    // failure told in the body.
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(WithoutTimes(ParseBody(res)), WithoutTimes(cli.json()));
  }

  // "var = 1;" has no variable name, so the script fails to parse on its second line, the number
  // checked at the end.
  const std::string broken = "function hookAction() {\n  var = 1;\n}\n";
  std::string broken_path = dir_.Write("broken.js", broken);
  ToolRun cli = RunTool({"hook", "check", broken_path}, {.cwd = dir_.path()});
  auto res = PostJson("/api/check", {{"script", broken}, {"name", broken_path}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  Json check = ParseBody(res);
  EXPECT_EQ(check, cli.json());
  EXPECT_EQ(check["scripts"][0]["error"]["line"], 2);
}

// Each case breaks one rule and names a part of the message that must come back, so a request
// refused for some other reason does not pass. The texts matched here are fragments of server
// messages and have to follow them when they are reworded.
TEST_F(Workbench, RefusesBadRequestsWithAReason) {
  Start();
  struct Case {
    std::string name;
    std::string path;
    std::string body;
    std::string content_type;
    int status;
    std::string error_part;
  } cases[] = {
      {"not JSON", "/api/run", "{", "application/json", 400, "request body"},
      {"not an object", "/api/run", "[1]", "application/json", 400, "expected a JSON object"},
      {"script not text", "/api/run", R"({"script": 7})", "application/json", 400, "\"script\""},
      {"context not object", "/api/run", R"({"script": "", "context": [1]})", "application/json",
       400, "\"context\""},
      {"context and arg", "/api/run", R"({"script": "", "context": {}, "arg": 1})",
       "application/json", 400, "cannot be used together"},
      {"bad arg", "/api/run", R"({"script": "", "arg": "maybe"})", "application/json", 400,
       "--arg"},
      {"unknown context field", "/api/run", R"({"script": "", "context": {"rounds": 1}})",
       "application/json", 400, "rounds"},
      {"repeat zero", "/api/run", R"({"script": "", "repeat": 0})", "application/json", 400,
       "\"repeat\""},
      {"repeat too many", "/api/run", R"({"script": "", "repeat": 10001})", "application/json", 400,
       "10000"},
      {"unset unknown", "/api/run", R"({"script": "", "unset": ["jump"]})", "application/json", 400,
       "use-skill or switch-pet"},
      {"deep JSON", "/api/run", std::string(100000, '[') + std::string(100000, ']'),
       "application/json", 400, "request body"},
      {"check without script", "/api/check", "{}", "application/json", 400, "\"script\""},
      {"form post", "/api/run", "script=1", "application/x-www-form-urlencoded", 415,
       "application/json"},
      {"plain text post", "/api/run", R"({"script": ""})", "text/plain", 415, "application/json"},
      {"body over the cap", "/api/run", std::string((1 << 20) + 1, ' '), "application/json", 413,
       "1 MiB"},
      {"bosses without a database", "/api/bosses/1/script", "{}", "application/json", 404,
       "no database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Paths with "/script" are sent with PUT, the others with POST. A new case whose path contains
    // that text would change method as well.
    auto res = c.path.find("/script") != std::string::npos
                   ? client_->Put(c.path.c_str(), c.body, c.content_type.c_str())
                   : client_->Post(c.path.c_str(), c.body, c.content_type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    Json body = ParseBody(res);
    // The key is checked first with an ASSERT, because reading a missing "error" as a string would
    // throw and end the remaining cases.
    ASSERT_TRUE(body.contains("error")) << res->body;
    EXPECT_NE(body["error"].get<std::string>().find(c.error_part), std::string::npos) << res->body;
  }
  // A page reached through another host name (DNS rebinding) gets nothing.
  auto res = client_->Get("/api/context/example",
                          {{"Host", "evil.example:" + std::to_string(server_->port())}});
  // The port in the Host header is the right one, so the host name alone is what gets the request
  // refused.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 421);
  // And the server still answers.
  res = PostJson("/api/run", {{"script", "function hookAction() { return 1; }"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(ParseBody(res)["decision"], true);
}

// The five scripts cover an endless loop, memory that keeps growing, endless recursion, a loop
// that catches whatever would interrupt it, and a thrown object whose conversion to text never
// ends. Each must yield an ordinary answer, and the server must still work afterwards.
TEST_F(Workbench, HostileScriptsNeverStopTheServerFromAnswering) {
  Start();
  const std::vector<std::string> hostile = {
      "function hookAction() { for (;;) {} }",
      "function hookAction() { const a = []; for (;;) a.push(new Array(1e6).fill(1)); }",
      "function hookAction() { return hookAction(); }",
      "function hookAction() { while (true) { try { for (;;) {} } catch (e) {} } }",
      "function hookAction() { throw { toString() { for (;;) {} } }; }",
  };
  // Two at a time: one client address has at most two runs going.
  for (size_t first = 0; first < hostile.size(); first += 2) {
    // Five scripts make batches of 2, 2 and 1. The futures are all collected before the next batch
    // starts, which keeps the count of runs in flight at two or below.
    std::vector<std::future<httplib::Result>> pending;
    // The bound is clamped for the odd last batch: with first at 4, min(6, 5) stops after index 4.
    for (size_t i = first; i < std::min(first + 2, hostile.size()); ++i) {
      // The script is copied into the lambda, and every request has a client of its own so that
      // the two really overlap.
      pending.push_back(std::async(std::launch::async, [this, script = hostile[i]] {
        httplib::Client client("127.0.0.1", server_->port());
        client.set_read_timeout(60, 0);
        return client.Post("/api/run", Json{{"script", script}}.dump(), "application/json");
      }));
    }
    for (auto& f : pending) {
      httplib::Result res = f.get();
      ASSERT_TRUE(res) << "no answer to a hostile script";
      EXPECT_EQ(res->status, 200);
      Json out = ParseBody(res);
      EXPECT_EQ(out["decision"], false);
      EXPECT_TRUE(out["error"].is_string()) << res->body;
    }
  }
  // One healthy run after the hostile ones shows that the server can still run scripts, and that
  // calls are recorded from a fresh start.
  auto res = PostJson("/api/run", {{"script", "function hookAction() { useSkill(4); return 1; }"}});
  ASSERT_TRUE(res);
  Json out = ParseBody(res);
  EXPECT_EQ(out["decision"], true);
  EXPECT_EQ(out["calls"], Json::parse(R"([{"fn": "useSkill", "arg": 4}])"));
  EXPECT_EQ(server_->Stop(), 0) << server_->ErrorText();
}

// Resident memory of process `pid` in MiB, from /proc.
size_t ResidentMiB(int pid) {
  // The file is read word by word until the "VmRSS:" label, whose next word is the size in KiB.
  // Shifting by 10 turns 204800 into 200. A process that is gone, or one without that label, gives
  // 0.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  size_t kib = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> kib;
      break;
    }
  }
  return kib >> 10;
}

// The processes `pid` started, from /proc.
std::vector<int> ChildrenOf(int pid) {
  // Linux lists children under the thread that started them, so every entry of the task directory
  // is read. Looking at the main thread alone would miss workers started from a thread that
  // handles requests.
  std::vector<int> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    // A thread that ends meanwhile leaves a file that cannot be opened, and the inner loop then
    // adds nothing.
    std::ifstream list(task.path() / "children");
    for (int child; list >> child;) children.push_back(child);
  }
  return children;
}

// A run the runner cannot stop: no script known escapes its checks any
// more, so the test stands in for a native that never reaches an interrupt
// point with a worker that does not answer (stopped with SIGSTOP).  The
// worker is killed when the run overruns its time limit by the grace
// period, the run is answered with the limit, and the next run normally.
TEST_F(Workbench, RunsThatEscapeTheRunnersChecksEndAtTheWorkersWall) {
  Start();
  const std::string healthy = "function hookAction() { useSkill(4); return 1; }";
  // A worker to take the run: the one started for this, now idle.
  auto res = PostJson("/api/run", {{"script", healthy}});
  ASSERT_TRUE(res);
  ASSERT_EQ(ParseBody(res)["decision"], true) << res->body;
  std::vector<int> workers = ChildrenOf(server_->pid());
  ASSERT_FALSE(workers.empty());
  // The run goes to the idle worker, stopped before it arrives.
  for (int pid : workers) kill(pid, SIGSTOP);
  // The endless loop would reach its limit in a live worker too, so the answer alone does not
  // prove the kill; the search for "killed" in standard error below does.
  res = PostJson("/api/run", {{"script", "function hookAction() { for (;;) {} }"}});
  // The workers are resumed before the ASSERT that follows, so that a missing answer does not
  // leave stopped processes behind. For a worker already killed the signal finds no process and
  // does nothing.
  for (int pid : workers) kill(pid, SIGCONT);
  ASSERT_TRUE(res) << "no answer";
  EXPECT_EQ(res->status, 200);
  Json out = ParseBody(res);
  EXPECT_EQ(out["decision"], false);
  EXPECT_NE(out.value("error", "").find("time limit of 1000 ms exceeded"), std::string::npos)
      << res->body;
  res = PostJson("/api/run", {{"script", healthy}});
  ASSERT_TRUE(res);
  EXPECT_EQ(ParseBody(res)["decision"], true) << res->body;
  EXPECT_NE(server_->ErrorText().find("killed"), std::string::npos) << server_->ErrorText();
  // The figure covers the server process itself; memory held by its workers is not counted.
  EXPECT_LT(ResidentMiB(server_->pid()), 200u);

  // Idle workers killed from outside are replaced, not taken for runs that
  // died at the wall.
  workers = ChildrenOf(server_->pid());
  ASSERT_FALSE(workers.empty());
  for (int pid : workers) kill(pid, SIGKILL);
  // The request comes right after the kills, so the server may still believe in a worker that is
  // dead. The client must not notice.
  res = PostJson("/api/run", {{"script", "function hookAction() { return 1; }"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(ParseBody(res)["decision"], true) << res->body;
  EXPECT_EQ(server_->Stop(), 0) << server_->ErrorText();
}

// A long run is stopped by its id; one client has at most two runs going.
TEST_F(Workbench, RunsCanBeStoppedAndOneClientHoldsFewAtOnce) {
  Start();
  // Each call ends at the time limit; ten thousand of them last until the
  // run's time budget is spent, seconds after the stops below.
  auto long_run = [this](const std::string& id) {
    return std::async(std::launch::async, [this, id] {
      // Each run blocks its client until the answer comes, so it cannot share client_, which the
      // test needs for listing and stopping meanwhile.
      httplib::Client client("127.0.0.1", server_->port());
      client.set_read_timeout(60, 0);
      Json body = {
          {"script", "function hookAction() { for (;;) {} }"}, {"repeat", 10000}, {"run_id", id}};
      return client.Post("/api/run", body.dump(), "application/json");
    });
  };
  auto first = long_run("a");
  auto second = long_run("b");
  Json going;
  // This waits up to 300 times 100 ms, or 30 s, for both runs to be listed. The refusals below
  // depend on it: with one run still on its way, "c" would find a free place and be accepted.
  for (int i = 0; i < 300 && going != Json::parse(R"(["a", "b"])"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto res = client_->Get("/api/runs");
    ASSERT_TRUE(res);
    going = ParseBody(res)["runs"];
  }
  ASSERT_EQ(going, Json::parse(R"(["a", "b"])"));

  // For "a" both grounds hold, two runs going and an id in use, and the expected answer is 409.
  // The check of the id therefore has to come before the count.
  const struct {
    Json body;
    int status;
    std::string error_part;
  } refused[] = {
      {{{"script", "function hookAction() { return 1; }"}, {"run_id", "c"}}, 429, "too many runs"},
      {{{"script", "function hookAction() { return 1; }"}, {"run_id", "a"}}, 409, "is going on"},
  };
  for (const auto& r : refused) {
    auto res = PostJson("/api/run", r.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status) << r.body;
    EXPECT_NE(ParseBody(res).value("error", "").find(r.error_part), std::string::npos) << res->body;
  }

  // Futures cannot be copied, so the loop goes over pointers to them, and comparing the pointer
  // tells which id belongs to the run.
  for (auto* run : {&first, &second}) {
    std::string id = run == &first ? "a" : "b";
    auto res = PostJson("/api/run/stop", {{"run_id", id}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    // The stop request is answered with 200, while the client that started the run gets its own
    // answer here, a 409. Waiting for it also makes certain that "a" has ended before it is
    // stopped again below.
    httplib::Result stopped = run->get();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 409);
    EXPECT_EQ(ParseBody(stopped)["error"], "run stopped");
  }
  const struct {
    Json body;
    int status;
  } stops[] = {
      {{{"run_id", "a"}}, 404},  // already ended
      {{{"run_id", 5}}, 400},
      {Json::object(), 400},
  };
  for (const auto& s : stops) {
    auto res = PostJson("/api/run/stop", s.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, s.status) << s.body;
  }
  // Both places were taken before, so a run accepted now shows that stopped runs give theirs back.
  auto res = PostJson("/api/run", {{"script", "function hookAction() { return 1; }"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(ParseBody(res)["decision"], true) << res->body;
  EXPECT_EQ(server_->Stop(), 0) << server_->ErrorText();
}

TEST_F(Workbench, WarnsWhenListeningBeyondThisMachine) {
  Start({"--bind", "0.0.0.0"});
  // Standard error is read as soon as the URL has arrived, so the server has to write the warning
  // before it prints the URL.
  EXPECT_NE(server_->ErrorText().find("the page has no login"), std::string::npos)
      << server_->ErrorText();
  auto info = ParseBody(client_->Get("/api/info"));
  // This fixture writes no config.toml, unlike WorkbenchBosses, whose server reports true here.
  EXPECT_EQ(info["database"], false);
}

TEST(WorkbenchOptions, RefusesABadPortOrABusyOne) {
  TempDir dir;
  // Ports end at 65535, so 70000 has to be refused while the options are read.
  ToolRun bad = RunTool({"hook", "serve", "--port", "70000"}, {.cwd = dir.path()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--port"), std::string::npos) << bad.err;

  // The first server stays up to the end of the test and holds the port that the next command asks
  // for. It is declared after dir, so it is stopped before its working directory is removed.
  ServeProcess first({}, dir.path());
  ASSERT_TRUE(first.started());
  ToolRun busy =
      RunTool({"hook", "serve", "--port", std::to_string(first.port())}, {.cwd = dir.path()});
  EXPECT_EQ(busy.status, 2);
  EXPECT_NE(busy.err.find("cannot listen"), std::string::npos) << busy.err;

  // A page without logins saves only for this machine.
  ToolRun open_save = RunTool({"hook", "serve", "--bind", "0.0.0.0", "--port", "0", "--allow-save"},
                              {.cwd = dir.path()});
  EXPECT_EQ(open_save.status, 2);
  EXPECT_NE(open_save.err.find("use `velmora serve`"), std::string::npos) << open_save.err;
}

// With the test PostgreSQL: the boss list, loading and saving.
class WorkbenchBosses : public Workbench {
 protected:
  // The steps depend on each other: the database must exist before config.toml can name it, the
  // migrate command finds it through that file, and the rows need the migrated tables.
  void SetUp() override {
    VELMORA_REQUIRE_PG(pg);
    auto db = ::velmora::testing::ScratchDatabase::Create(pg, "velmora_workbench");
    ASSERT_FALSE(db.err) << db.err.message();
    db_ = std::move(db.value);
    dir_.Write("config.toml", pg.ConfigToml(db_->name()));
    ToolRun migrate = RunTool({"schema", "migrate"}, {.cwd = dir_.path()});
    ASSERT_EQ(migrate.status, 0) << migrate.err;
    auto rows = db_->pool()->Query(
        "INSERT INTO config_boss (\"createTime\", \"updateTime\", lv, mon_id, map_id, script) "
        "VALUES (now(), now(), 1, 501, 12, $1), (now(), now(), 1, 502, 13, '') RETURNING id",
        {std::string(kStoredScript)});
    ASSERT_FALSE(rows.err) << rows.err.message();
    // Two bosses are inserted and the id of the first, the one with a script, is kept. It stays
    // text because it goes into URLs and query parameters.
    boss_id_ = *rows.value.rows[0][0];
  }

  void TearDown() override {
    // Members of this class are destroyed before those of Workbench, so without this the database
    // would go while the server was still using it. server_ is null when a test ends before Start.
    if (server_) (void)server_->Stop();
    db_.reset();
  }

  // Reads the row straight from the database, so a check does not rest on what the server says it
  // saved. A NULL script reads as an empty string.
  std::string StoredScript() {
    auto rows = db_->pool()->Query("SELECT script FROM config_boss WHERE id = $1", {boss_id_});
    EXPECT_FALSE(rows.err) << rows.err.message();
    return rows.err ? "" : rows.value.rows[0][0].value_or("");
  }

  // The time is passed as JSON and sent back exactly as the server gave it, which also lets a test
  // send text that is no time.
  httplib::Result Save(const std::string& script, const Json& update_time) {
    return client_->Put(("/api/bosses/" + boss_id_ + "/script").c_str(),
                        Json{{"script", script}, {"updateTime", update_time}}.dump(),
                        "application/json");
  }

  static constexpr const char* kStoredScript =
      "// stored\nfunction hookAction(ctx) { useSkill(1); return true; }";
  std::unique_ptr<::velmora::testing::ScratchDatabase> db_;
  std::string boss_id_;
};

TEST_F(WorkbenchBosses, ListsLoadsAndSavesOnlyOverTheLoadedRow) {
  Start({"--allow-save"});
  Json list = ParseBody(client_->Get("/api/bosses"));
  ASSERT_EQ(list["bosses"].size(), 2u) << list;
  EXPECT_EQ(list["bosses"][0]["map_id"], 12);
  EXPECT_EQ(list["bosses"][0]["mon_id"], 501);
  // The list carries the stored script up to its first line break, which is why kStoredScript
  // begins with a comment line.
  EXPECT_EQ(list["bosses"][0]["first_line"], "// stored");

  Json boss = ParseBody(client_->Get(("/api/bosses/" + boss_id_).c_str()));
  EXPECT_EQ(boss["script"], kStoredScript);
  ASSERT_TRUE(boss["updateTime"].is_string()) << boss;

  const std::string edited = "function hookAction(ctx) { useSkill(2); return true; }";
  auto res = Save(edited, boss["updateTime"]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  Json saved = ParseBody(res);
  EXPECT_EQ(saved["script"], edited);
  // The time has to move with every save, because it is what tells a later save that the row is no
  // longer the one that was loaded.
  EXPECT_NE(saved["updateTime"], boss["updateTime"]);
  EXPECT_EQ(StoredScript(), edited);
  EXPECT_NE(server_->ErrorText().find("boss " + boss_id_ + ": script saved"), std::string::npos)
      << server_->ErrorText();

  // A second page that loaded the same row before the save is refused.
  res = Save("function hookAction() { return false; }", boss["updateTime"]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(ParseBody(res)["error"], "changed since loaded");
  EXPECT_EQ(StoredScript(), edited);
}

TEST_F(WorkbenchBosses, RefusesScriptsThatCannotBeStoredAndChangesNothing) {
  Start({"--allow-save"});
  Json boss = ParseBody(client_->Get(("/api/bosses/" + boss_id_).c_str()));
  struct Case {
    std::string name;
    std::string script;
    int status;
    std::string error_part;
  } cases[] = {
      {"syntax error", "function hookAction() {\n  return (;\n}", 422, "SyntaxError"},
      {"too long", "function hookAction() {}\n//" + std::string(1100, 'x'), 422, "too long"},
      {"NUL", std::string("function hookAction() { return '") + '\0' + "'; }", 422, "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Save(c.script, boss["updateTime"]);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_NE(ParseBody(res)["error"].get<std::string>().find(c.error_part), std::string::npos)
        << res->body;
    EXPECT_EQ(StoredScript(), kStoredScript);
  }
  auto res = Save("function hookAction() { return 1; }", "not a time");
  ASSERT_TRUE(res);
  // Text that is not a time is treated like an outdated one: it matches no loaded row, so the
  // answer is 409 rather than 400.
  EXPECT_EQ(res->status, 409) << res->body;
  res = client_->Put("/api/bosses/999999/script",
                     Json{{"script", ""}, {"updateTime", nullptr}}.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404) << res->body;
  EXPECT_EQ(ParseBody(client_->Get("/api/bosses/abc"))["error"], "no boss with id abc");
  EXPECT_EQ(StoredScript(), kStoredScript);
}

TEST_F(WorkbenchBosses, SavesOnlyWhenAskedTo) {
  Start();
  Json info = ParseBody(client_->Get("/api/info"));
  EXPECT_EQ(info["database"], true);
  EXPECT_EQ(info["save"], false);
  Json boss = ParseBody(client_->Get(("/api/bosses/" + boss_id_).c_str()));
  // The script is valid and the time is current, so the missing --allow-save is the one thing left
  // to refuse.
  auto res = Save("function hookAction() { return 1; }", boss["updateTime"]);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(StoredScript(), kStoredScript);
}

}  // namespace
}  // namespace velmora::cli::testing
