// velmora config show / config get, end to end, over files and variables in
// a temporary directory.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

// Runs config show and config get on files written to temporary directories, with chosen
// variables, and reads the JSON they print. The tests pin down where a value comes from: normally
// a variable outranks the file and the file outranks the default, but variables for the database
// and redis sections are reported and ignored. They also check that secrets come out as ***, that
// a missing or broken file still yields a document, and that unread keys and unusable values cause
// warnings. This YAML text serves both the first show test and the first get test.
constexpr const char* kYaml =
    "server:\n  name: alpha\n  address: 9000\n"
    "velmora:\n  autoMigrate: true\n  file:\n    oss:\n      secretAccessKey: s3cr3t\n";

TEST(ConfigShow, FileFoundAsStartUpFindsIt) {
  TempDir dir;
  std::string path = dir.Write("config.yaml", kYaml);
  // No option names a file, so config.yaml has to be found by searching the working directory.
  ToolRun run = RunTool({"config", "show"}, {.cwd = dir.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  Json out = run.json();
  EXPECT_EQ(out["file"], path);
  EXPECT_TRUE(out["error"].is_null());
  EXPECT_EQ(out["config"]["name"], "alpha");
  // The file has the number 9000, but the record holds addresses as text. config get, in
  // ValueAndSource, returns the number as written.
  EXPECT_EQ(out["config"]["Address"], "9000");
  EXPECT_EQ(out["config"]["auto_migrate"], true);
  EXPECT_EQ(out["config"]["file"]["oss"]["secretAccessKey"], "***");
  // Searches the whole output, since a masked value in the record says nothing about the other
  // parts of the document.
  EXPECT_EQ(run.out.find("s3cr3t"), std::string::npos);

  // The environment outranks the file, an empty variable included.
  run = RunTool({"config", "show"},
                {.env = {{"SERVER_NAME", "beta"}, {"VELMORA_AUTOMIGRATE", ""}}, .cwd = dir.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.json()["config"]["name"], "beta");
  // The empty variable beats the true in the file. The switch is then off, and the record leaves
  // it out instead of showing false.
  EXPECT_FALSE(run.json()["config"].contains("auto_migrate"));
}

TEST(ConfigShow, FacilityOptionsChooseTheFile) {
  TempDir dir;
  // A decoy: no case expects this file, so a run that fell back to the working directory would
  // show the name in-cwd.
  dir.Write("config.yaml", "server:\n  name: in-cwd\n");
  std::string other = dir.Write("etc/other.toml", "[server]\nname = \"other\"\n");
  std::string in_dir = dir.Write("conf/config.json", R"({"server": {"name": "in-dir"}})");
  // The first four rows each use one way of choosing a file. The last sets two at once, and the
  // file option has to win over the directory variable.
  struct Case {
    std::vector<std::string> args;
    ToolInput::Env env;
    std::string file, name;
  } cases[] = {
      {{"--config-file", other}, {}, other, "other"},
      {{"--config-file=" + other}, {}, other, "other"},
      {{"--config-dir", dir / "conf"}, {}, in_dir, "in-dir"},
      {{}, {{"ZOVI_CONFIG_DIR", dir / "conf"}}, in_dir, "in-dir"},
      {{"--config-file", other}, {{"ZOVI_CONFIG_DIR", dir / "conf"}}, other, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"config", "show"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunTool(args, {.env = c.env, .cwd = dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The path is compared as well as the name, so the reported file and the file actually read
    // must agree.
    EXPECT_EQ(run.json()["file"], c.file);
    EXPECT_EQ(run.json()["config"]["name"], c.name);
  }
}

TEST(ConfigShow, MissingOrBrokenFileStillShowsTheRecord) {
  TempDir empty, broken;
  std::string broken_path = broken.Write("config.json", R"({"server": {"name": )");
  // file is Json and not a string so that the row without any file can expect null. The broken row
  // expects its path, because that file was found and only failed to load.
  struct Case {
    std::string cwd;
    Json file;
    std::string error_start;
  } cases[] = {
      {empty.path(), nullptr, "possible config files \"config\" or \"config.toml/"},
      {broken.path(), broken_path, "load config file \"" + broken_path + "\" failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_start);
    ToolRun run = RunTool({"config", "show"}, {.env = {{"SERVER_NAME", "from-env"}}, .cwd = c.cwd});
    // The status reports the failure even though a complete document follows on standard output.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.one_error_line()) << run.err;
    Json out = run.json();
    EXPECT_EQ(out["file"], c.file);
    // rfind with position 0 matches only at the start, so this is a prefix test and the rest of
    // the message is left open.
    EXPECT_EQ(out["error"].get<std::string>().rfind(c.error_start, 0), 0u) << out["error"];
    // The variable still applies without a usable file, and the two settings below fall back to
    // their defaults.
    EXPECT_EQ(out["config"]["name"], "from-env");
    EXPECT_EQ(out["config"]["Address"], "8080");
    EXPECT_EQ(out["config"]["file"]["oss"]["bucketName"], "velmora");
  }
}

TEST(ConfigGet, ValueAndSource) {
  TempDir dir;
  std::string path = dir.Write("config.yaml", kYaml);
  // value is Json so that types count: server.address gives the number 9000 from YAML, while
  // --default 8080 gives the text "8080". In the row with an empty SERVER_NAME the variable hides
  // alpha from the file but supplies no value itself, so --default x wins and the source is
  // default.
  struct Case {
    std::string key;
    std::vector<std::string> options;
    ToolInput::Env env;
    Json value;
    std::string source;
  } cases[] = {
      {"server.name", {}, {}, "alpha", "file:" + path},
      {"server.address", {}, {}, 9000, "file:" + path},
      {"server.name", {}, {{"SERVER_NAME", "beta"}}, "beta", "env:SERVER_NAME"},
      {"server.name", {"--default", "x"}, {{"SERVER_NAME", ""}}, "x", "default"},
      {"server.missing", {"--default", "8080"}, {}, "8080", "default"},
      {"server.missing", {}, {}, nullptr, "default"},
      {"Server.Name", {}, {}, nullptr, "default"},  // keys are case-sensitive in the file
      {"velmora.file.oss.secretAccessKey", {}, {}, "***", "file:" + path},
      {"velmora.file.oss", {}, {}, Json::parse(R"({"secretAccessKey": "***"})"), "file:" + path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<std::string> args = {"config", "get", c.key};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun run = RunTool(args, {.env = c.env, .cwd = dir.path()});
    // A key without a value is no failure: the status stays 0, the value is null and the source is
    // default.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["value"], c.value);
    EXPECT_EQ(run.json()["source"], c.source);
  }
}

// Nobody named a file here, so finding none costs only a warning and the status stays 0.
// NamedMissingOrBrokenFileFails covers the stricter case.
TEST(ConfigGet, WithoutAFileTheVariableStillCounts) {
  ToolRun run = RunTool({"config", "get", "server.name"}, {.env = {{"SERVER_NAME", "beta"}}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.json()["value"], "beta");
  EXPECT_EQ(run.json()["source"], "env:SERVER_NAME");
  EXPECT_NE(run.err.find("warning: possible config files"), std::string::npos) << run.err;

  // config get needs a key and config show takes no argument, so both lines are refused as wrong
  // usage.
  EXPECT_EQ(RunTool({"config", "get"}).status, 2);
  EXPECT_EQ(RunTool({"config", "show", "extra"}).status, 2);
}

// Secrets under every spelling the readers accept, in sections, lists and
// links, and in the Redis section.
constexpr const char* kLeaky =
    "[database.default]\ntype = \"pgsql\"\nhost = \"127.0.0.1\"\npa_ss = \"HUNTER2-loose\"\n"
    "[database.other]\nli_nk = \"pgsql:u:HUNTER3-link@tcp(127.0.0.1:1)/db\"\n"
    "[database.third]\nlink = \"pgsql:u:HUNTER4@tcp(127.0.0.1:1)/db\"\npass = [\"HUNTER5-list\"]\n"
    "[database.fourth]\nhost = \"h\"\nextra = \"sslmode=disable&password=HUNTER7-extra\"\n"
    "[redis.zovi]\naddress = \"127.0.0.1:1\"\nP-A-S-S = \"HUNTER6-redis\"\n"
    "Sentinel_Pass = \"HUNTER8-sentinel\"\n";

TEST(ConfigSecrets, MaskedUnderEveryLooseSpelling) {
  TempDir dir;
  dir.Write("config.toml", kLeaky);
  // The first element spells out its type because the list's element type is deduced from it; the
  // bare braces after it have none of their own.
  for (std::vector<std::string> args : {std::vector<std::string>{"config", "get", "database"},
                                        {"config", "get", "redis.zovi"},
                                        {"config", "get", "database.default.pa_ss"},
                                        {"config", "show"}}) {
    SCOPED_TRACE(args.back());
    ToolRun run = RunTool(args, {.cwd = dir.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    // Every planted secret begins with HUNTER, so one search covers them all. Standard error is
    // searched too, since a warning could quote a value.
    EXPECT_EQ(run.out.find("HUNTER"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("HUNTER"), std::string::npos) << run.err;
  }
  Json db = RunTool({"config", "get", "database"}, {.cwd = dir.path()}).json()["value"];
  EXPECT_EQ(db["default"]["pa_ss"], "***");
  // A list keeps its shape and is masked element by element, so one secret becomes a list holding
  // one ***.
  EXPECT_EQ(db["third"]["pass"], Json::parse(R"(["***"])"));
  EXPECT_EQ(db["default"]["host"], "127.0.0.1");  // only secrets are masked
}

TEST(ConfigGet, SourceIsWhereTheFrameworkReadsIt) {
  TempDir dir;
  std::string path = dir.Write("config.toml",
                               "[server]\nports = [6, 7]\n"
                               "[database.default]\npass = \"from-file\"\n"
                               "[redis.zovi]\naddress = \"127.0.0.1:1\"\n");
  // An empty note_start means that no note may appear at all. For server.ports.1 the last part is
  // a list index counted from zero, so [6, 7] gives 7, and the matching variable is
  // SERVER_PORTS_1. Server.Name maps to SERVER_NAME just as server.name does, so the variable is
  // found although the key's spelling is not one the framework reads.
  struct Case {
    std::string key;
    ToolInput::Env env;
    Json value;
    std::string source, note_start;
  } cases[] = {
      // Read from the file only: a variable is reported as ignored.
      {"database.default.pass",
       {{"DATABASE_DEFAULT_PASS", "wrong"}},
       "***",
       "file:" + path,
       "DATABASE_DEFAULT_PASS is set but ignored"},
      {"redis.zovi.address",
       {{"REDIS_ZOVI_ADDRESS", "x:1"}},
       "127.0.0.1:1",
       "file:" + path,
       "REDIS_ZOVI_ADDRESS is set but ignored"},
      {"database.default.pass", {}, "***", "file:" + path, ""},
      // The framework's own default when nothing else gives a value.
      {"server.address", {}, "8080", "default", ""},
      {"velmora.file.oss.bucketName", {}, "velmora", "default", ""},
      {"velmora.autoMigrate",
       {{"VELMORA_AUTOMIGRATE", "yes"}},
       "yes",
       "env:VELMORA_AUTOMIGRATE",
       ""},
      // Read by start-up only when it migrates, and known all the same.
      {"velmora.database.migrationLockWait", {}, "5m", "default", ""},
      // A key no framework code reads: what game code's lookup gives,
      // environment first, whatever the spelling of the key.
      {"server.port", {}, nullptr, "default", "nothing in the framework reads this key"},
      {"server.port",
       {{"SERVER_PORT", "1"}},
       "1",
       "env:SERVER_PORT",
       "nothing in the framework reads this key"},
      {"server.ports.1", {}, 7, "file:" + path, "nothing in the framework reads this key"},
      {"server.ports.1",
       {{"SERVER_PORTS_1", "9"}},
       "9",
       "env:SERVER_PORTS_1",
       "nothing in the framework reads this key"},
      {"Server.Name",
       {{"SERVER_NAME", "beta"}},
       "beta",
       "env:SERVER_NAME",
       "nothing in the framework reads this key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ToolRun run = RunTool({"config", "get", c.key}, {.env = c.env, .cwd = dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    Json out = run.json();
    EXPECT_EQ(out["value"], c.value);
    EXPECT_EQ(out["source"], c.source);
    // The empty case needs a branch of its own: every text starts with the empty string, so the
    // prefix test below would accept any note.
    if (c.note_start.empty()) {
      EXPECT_FALSE(out.contains("note")) << out;
    } else {
      // value gives an empty text when the note is absent, so a missing note fails the comparison
      // instead of throwing.
      EXPECT_EQ(out.value("note", "").rfind(c.note_start, 0), 0u) << out;
    }
  }
}

TEST(ConfigGet, NamedMissingOrBrokenFileFails) {
  TempDir dir;
  std::string broken = dir.Write("bad/config.toml", "[server\nname = 1\n");
  // The rows cover missing and unparsable files, named by option or by variable. They carry no
  // expected values because all of them must fail in the same way.
  struct Case {
    std::vector<std::string> options;
    ToolInput::Env env;
  } cases[] = {
      {{"--config-file", dir / "nowhere.toml"}, {}},
      {{"--config-dir", dir / "nowhere"}, {}},
      {{}, {{"ZOVI_CONFIG_FILE", dir / "nowhere.toml"}}},
      {{"--config-dir", dir / "bad"}, {}},
      {{}, {{"ZOVI_CONFIG_FILE", broken}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"config", "get", "server.name"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(args.back());
    ToolRun run = RunTool(args, {.env = c.env});
    // A file or directory that was asked for must load, so this is status 1 where an unsuccessful
    // search would only warn.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(run.one_error_line()) << run.err;
    // The document is printed even so, with the value treated as if no file existed.
    EXPECT_EQ(run.json()["source"], "default");
  }
}

TEST(ConfigShow, LayeredView) {
  TempDir dir;
  // The file mixes good settings with five keys nothing reads: automigrate outside its section,
  // the section Server, pasword, maxIdle and adress. The warnings at the end are checked against
  // these five.
  std::string path = dir.Write("config.toml",
                               "automigrate = true\n"
                               "[Server]\nname = \"typo\"\n"
                               "[server]\naddress = \"9000\"\n"
                               "[database.default]\ntype = \"pgsql\"\nhost = \"db\"\n"
                               "pasword = \"x\"\npass = \"secret-pass\"\nmaxIdle = 5\n"
                               "[redis.zovi]\naddress = \"r:6379\"\npass = \"redis-pass\"\n"
                               "adress = \"r\"\n");
  ToolRun run =
      RunTool({"config", "show"}, {.env = {{"SERVER_NAME", "env-name"}}, .cwd = dir.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Both passwords end in -pass, so one search finds either. Searching for pass alone would hit
  // the key names.
  EXPECT_EQ(run.out.find("-pass"), std::string::npos);
  Json out = run.json();

  std::map<std::string, Json> keys;
  for (const Json& k : out["keys"]) keys[k["key"]] = k;
  // Counted before the lookups below, because operator[] on a map adds an entry for a key it
  // lacks. A setting added to or dropped from the listing changes this number.
  EXPECT_EQ(keys.size(), 18u);
  // The misplaced automigrate = true has no effect, so the switch keeps its default of false.
  EXPECT_EQ(keys["velmora.autoMigrate"],
            Json::parse(R"j({"key": "velmora.autoMigrate", "value": false, "source": "default",
                             "default": false, "env": "VELMORA_AUTOMIGRATE",
                             "read_by": "start-up (the framework record Config)"})j"));
  EXPECT_EQ(keys["server.address"]["value"], "9000");
  EXPECT_EQ(keys["server.address"]["source"], "file:" + path);
  // The name under Server is not read, and the variable supplies the value.
  EXPECT_EQ(keys["server.name"]["source"], "env:SERVER_NAME");
  EXPECT_EQ(keys["velmora.file.oss.bucketName"]["value"], "velmora");

  EXPECT_EQ(out["cache"]["mode"], "redis");
  EXPECT_EQ(out["cache"]["redis"]["pass"], "***");
  // Stops the test if the group is missing, since the next lines index into the list.
  ASSERT_EQ(out["database"].size(), 1u);
  EXPECT_EQ(out["database"][0]["group"], "default");
  EXPECT_EQ(out["database"][0]["nodes"][0]["host"], "db");
  EXPECT_EQ(out["database"][0]["nodes"][0]["pass"], "***");

  std::map<std::string, Json> warnings;
  // The suggestion is a full key when the setting belongs elsewhere, as for automigrate, and only
  // the last part when the place was right, as pass for pasword.
  for (const Json& w : out["warnings"]) warnings[w["key"]] = w["did_you_mean"];
  EXPECT_EQ(warnings["automigrate"], "velmora.autoMigrate");
  EXPECT_EQ(warnings["Server"], "server");
  EXPECT_EQ(warnings["database.default.pasword"], "pass");
  EXPECT_EQ(warnings["redis.zovi.adress"], "address");
  // Only the presence of this warning is checked, not its suggestion. count is used because
  // operator[] would create the entry it is looking for.
  EXPECT_TRUE(warnings.count("database.default.maxIdle")) << out["warnings"];
  EXPECT_EQ(warnings.size(), 5u) << out["warnings"];
  EXPECT_NE(run.err.find("warning: automigrate: nothing reads this key; did you mean "
                         "velmora.autoMigrate?"),
            std::string::npos)
      << run.err;
}

// A suggestion looks where the key was written: a framework switch inside
// a database node, a misspelt section among the sections, a key that
// differs only in letter case.
TEST(ConfigShow, SuggestionsKnowSections) {
  // In the first row the section is right for a database node but the switch belongs under
  // velmora, so the suggestion leaves the section. The second row corrects the section name alone.
  // The third has the right section and the wrong case, which gets a message of its own.
  const struct {
    std::string file, key, did_you_mean, message_part;
  } cases[] = {
      {"[database.default]\nhost = \"db\"\nautomigrate = true\n", "database.default.automigrate",
       "velmora.autoMigrate", "nothing reads this key"},
      {"[databse]\nhost = \"db\"\n", "databse", "database", "nothing reads this key"},
      {"[velmora]\nautomigrate = true\n", "velmora.automigrate", "velmora.autoMigrate",
       "differs only in letter case"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh directory for each case keeps one case's file out of the next.
    TempDir dir;
    dir.Write("config.toml", c.file);
    ToolRun run = RunTool({"config", "show"}, {.cwd = dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Without this flag a run that printed no matching warning would pass, as the checks sit
    // inside the loop.
    bool found = false;
    const Json out = run.json();
    for (const Json& w : out["warnings"]) {
      if (w["key"] != c.key) continue;
      found = true;
      EXPECT_EQ(w["did_you_mean"], c.did_you_mean) << w;
      EXPECT_NE(w["message"].get<std::string>().find(c.message_part), std::string::npos) << w;
    }
    EXPECT_TRUE(found) << run.out;
  }
}

// Values start-up reads but cannot use leave their setting at zero, so the
// default applies: config show says so for each, and never falls over.
TEST(ConfigShow, WarnsAboutValuesThatDoNotFit) {
  // 400 digits exceed every built-in integer type and also the range of a double, which ends near
  // 1.8e308, so each numeric conversion overflows.
  const std::string nines(400, '9');
  // The bad value comes from file or from env, whichever the row fills in. For the long values
  // message_start stops after the first few nines, as where the quote is cut is left open.
  const struct {
    std::string name, file;
    ToolInput::Env env;
    std::string key, message_start;
  } cases[] = {
      {"long redis duration",
       "[redis.zovi]\naddress = \"r:1\"\ndialTimeout = \"" + nines + "s\"\n",
       {},
       "redis.zovi.dialTimeout",
       "duration \"999"},
      {"unreadable redis duration",
       "[redis.zovi]\naddress = \"r:1\"\nreadTimeout = \"soon\"\n",
       {},
       "redis.zovi.readTimeout",
       "invalid duration \"soon\"; the setting stays at zero"},
      {"redis number too large",
       "[redis.zovi]\naddress = \"r:1\"\ndb = \"" + nines + "\"\n",
       {},
       "redis.zovi.db",
       "the number does not fit an integer setting"},
      {"long lock wait",
       "",
       {{"VELMORA_DATABASE_MIGRATIONLOCKWAIT", nines}},
       "velmora.database.migrationLockWait",
       "duration \"999"},
      {"unreadable lock wait",
       "[velmora.database]\nmigrationLockWait = \"abc\"\n",
       {},
       "velmora.database.migrationLockWait",
       "invalid duration \"abc\"; the default 5m applies"},
      // A switch that is no boolean literal keeps its lenient meaning.
      {"misspelt switch",
       "",
       {{"VELMORA_AUTOMIGRATE", "ture"}},
       "velmora.autoMigrate",
       "\"ture\" is not a boolean (true, false, 1, 0, t, f); it counts as true"},
      {"word for false",
       "[velmora]\nautoMigrate = \"off\"\n",
       {},
       "velmora.autoMigrate",
       "\"off\" is not a boolean (true, false, 1, 0, t, f); it counts as false"},
      {"long switch", "", {{"VELMORA_AUTOMIGRATE", nines}}, "velmora.autoMigrate", "\"999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("config.toml", c.file);
    ToolRun run = RunTool({"config", "show"}, {.env = c.env, .cwd = dir.path()});
    // A value that does not fit is only worth a warning, so the status stays 0.
    ASSERT_EQ(run.status, 0) << run.err;
    std::string message;
    const Json out = run.json();
    for (const Json& w : out["warnings"])
      if (w["key"] == c.key) message = w["message"].get<std::string>();
    // If no warning names the key, message is still empty and fails here.
    EXPECT_TRUE(message.starts_with(c.message_start)) << run.out;
    // Quoting the 400 digits whole would already break this limit.
    EXPECT_LT(message.size(), 200u) << "long values are quoted cut short";
    // The same warning has to reach standard error, prefixed with the command and the key.
    EXPECT_NE(run.err.find("config show: warning: " + c.key + ": " + c.message_start),
              std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace velmora::cli::testing
