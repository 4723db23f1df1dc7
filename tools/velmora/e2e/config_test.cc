// velmora config show / config get, end to end, over files and variables in
// a temporary directory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

constexpr const char* kYaml =
    "server:\n  name: alpha\n  address: 9000\n"
    "velmora:\n  autoMigrate: true\n  file:\n    oss:\n      secretAccessKey: s3cr3t\n";

TEST(ConfigShow, FileFoundAsStartUpFindsIt) {
  TempDir dir;
  std::string path = dir.Write("config.yaml", kYaml);
  ToolRun run = RunTool({"config", "show"}, {.cwd = dir.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  Json out = run.json();
  EXPECT_EQ(out["file"], path);
  EXPECT_TRUE(out["error"].is_null());
  EXPECT_EQ(out["config"]["name"], "alpha");
  EXPECT_EQ(out["config"]["Address"], "9000");
  EXPECT_EQ(out["config"]["auto_migrate"], true);
  EXPECT_EQ(out["config"]["file"]["oss"]["secretAccessKey"], "***");
  EXPECT_EQ(run.out.find("s3cr3t"), std::string::npos);

  // The environment outranks the file, an empty variable included.
  run = RunTool({"config", "show"},
                {.env = {{"SERVER_NAME", "beta"}, {"VELMORA_AUTOMIGRATE", ""}}, .cwd = dir.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.json()["config"]["name"], "beta");
  EXPECT_FALSE(run.json()["config"].contains("auto_migrate"));
}

TEST(ConfigShow, FacilityOptionsChooseTheFile) {
  TempDir dir;
  dir.Write("config.yaml", "server:\n  name: in-cwd\n");
  std::string other = dir.Write("etc/other.toml", "[server]\nname = \"other\"\n");
  std::string in_dir = dir.Write("conf/config.json", R"({"server": {"name": "in-dir"}})");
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
    EXPECT_EQ(run.json()["file"], c.file);
    EXPECT_EQ(run.json()["config"]["name"], c.name);
  }
}

TEST(ConfigShow, MissingOrBrokenFileStillShowsTheRecord) {
  TempDir empty, broken;
  std::string broken_path = broken.Write("config.json", R"({"server": {"name": )");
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
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.one_error_line()) << run.err;
    Json out = run.json();
    EXPECT_EQ(out["file"], c.file);
    EXPECT_EQ(out["error"].get<std::string>().rfind(c.error_start, 0), 0u) << out["error"];
    EXPECT_EQ(out["config"]["name"], "from-env");
    EXPECT_EQ(out["config"]["Address"], "8080");
    EXPECT_EQ(out["config"]["file"]["oss"]["bucketName"], "velmora");
  }
}

TEST(ConfigGet, ValueAndSource) {
  TempDir dir;
  std::string path = dir.Write("config.yaml", kYaml);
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
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["value"], c.value);
    EXPECT_EQ(run.json()["source"], c.source);
  }
}

TEST(ConfigGet, WithoutAFileTheVariableStillCounts) {
  ToolRun run = RunTool({"config", "get", "server.name"}, {.env = {{"SERVER_NAME", "beta"}}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.json()["value"], "beta");
  EXPECT_EQ(run.json()["source"], "env:SERVER_NAME");
  EXPECT_NE(run.err.find("warning: possible config files"), std::string::npos) << run.err;

  EXPECT_EQ(RunTool({"config", "get"}).status, 2);
  EXPECT_EQ(RunTool({"config", "show", "extra"}).status, 2);
}

}  // namespace
}  // namespace velmora::cli::testing
