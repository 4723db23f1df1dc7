/*
 * Checks how the configuration record is filled and how it is written as JSON. The fixture unsets
 * the variables of the framework's keys and gives each test a temporary directory; Load() builds a
 * record through a private facility that searches only there. Most cases therefore leave the
 * process-wide facility and `Config` alone, and only InitBuildsConfigOnce goes through Init(). The
 * remaining tests need no files and work on records built by hand.
 */
#include "common/zovi/zoviconfig/config.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"

namespace velmora::zoviconfig {
namespace {

using config::Facility;
using config::FacilityOptions;
using config::testing::ScopedEnv;
using config::testing::TempDir;

// Each name is the key in capitals with its dots turned into underscores, so
// velmora.file.oss.useSSL becomes VELMORA_FILE_OSS_USESSL. A key added to the record's table needs
// its variable here, or a value set on the machine could reach the tests.
constexpr const char* kKeyVariables[] = {
    "VELMORA_AUTOMIGRATE",
    "SERVER_NAME",
    "VELMORA_EPS",
    "SERVER_ADDRESS",
    "VELMORA_FILE_MODE",
    "VELMORA_FILE_DOMAIN",
    "VELMORA_FILE_OSS_ENDPOINT",
    "VELMORA_FILE_OSS_ACCESSKEYID",
    "VELMORA_FILE_OSS_SECRETACCESSKEY",
    "VELMORA_FILE_OSS_USESSL",
    "VELMORA_FILE_OSS_BUCKETNAME",
    "VELMORA_FILE_OSS_LOCATION",
};

// Unsets every variable derived from a framework key for one test, so the
// machine's environment cannot leak in.
class ConfigTest : public ::testing::Test {
 protected:
  // The guards are kept in a member so that the variables stay unset for the whole test and not
  // just during construction.
  ConfigTest() {
    for (const char* name : kKeyVariables)
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

  // newConfig() over a facility that searches only `dirs` below tmp_.
  sConfig Load(std::vector<std::string> dirs = {"wd"}) {
    // The directories are passed on in the order given, which WhichFileIsRead relies on.
    FacilityOptions options;
    for (const auto& dir : dirs) options.search_dirs.push_back(tmp_ / dir);
    // The facility lives only for this call, and the returned record holds its own values, so
    // there is nothing to watch for.
    options.watch = false;
    Facility facility(options);
    return newConfig(facility);
  }

  TempDir tmp_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// The server's expire_time is written as in every record's JSON: RFC 3339
// in the local zone.
const std::string kDefaultsJson =
    R"({"file":{"mode":"none","domain":"http://127.0.0.1:8300","oss":{"endpoint":"127.0.0.1:9000",)"
    R"("accessKeyID":"","secretAccessKey":"","useSSL":false,"bucketName":"velmora","location":"us-east-1"}},)"
    R"("name":"","game_online_id":0,"ServerInfo":{"online_id":0,"name":"","ip":"","port":0,"is_open":0,)"
    R"("login_addr":"","account":"","password":"","can_port":[],"is_vip":0,"is_debug":0,"owner":0,"desc":"",)"
    R"("old_screen":"","expire_time":")" +
    schema::FormatTimeJson(schema::TimePoint{}) + R"("},"Address":"8080"})";

// The "wd" directory is not even created here, so a missing search directory must be as harmless
// as a missing file. Comparing the full text also fixes the order of the JSON keys.
TEST_F(ConfigTest, NoFileGivesEveryDefault) {
  sConfig c = Load();
  ASSERT_NE(c.File, nullptr);
  ASSERT_NE(c.File->Oss, nullptr);
  EXPECT_EQ(ToJson(c), kDefaultsJson);
}

TEST_F(ConfigTest, EnvironmentAndFileRules) {
  struct Case {
    const char* name;
    const char* file;  // config.toml in the working directory; nullptr: none
    std::vector<std::pair<const char*, const char*>> env;
    bool auto_migrate;
    const char* address;
  };
  // The cases cover which source wins and how text becomes a boolean. With true in the file, a
  // variable set to empty text or to "No" still gives false, because the file is not consulted
  // once the variable is set. In the broken file the autoMigrate line is valid by itself, yet it
  // gives false: a syntax error discards the whole file.
  const Case cases[] = {
      {"file true", "[velmora]\nautoMigrate = true\n", {}, true, "8080"},
      {"set-but-empty variable wins",
       "[velmora]\nautoMigrate = true\n",
       {{"VELMORA_AUTOMIGRATE", ""}},
       false,
       "8080"},
      {"yes", nullptr, {{"VELMORA_AUTOMIGRATE", "yes"}}, true, "8080"},
      {"on", nullptr, {{"VELMORA_AUTOMIGRATE", "on"}}, true, "8080"},
      {"2", nullptr, {{"VELMORA_AUTOMIGRATE", "2"}}, true, "8080"},
      {"No", "[velmora]\nautoMigrate = true\n", {{"VELMORA_AUTOMIGRATE", "No"}}, false, "8080"},
      {"OFF", nullptr, {{"VELMORA_AUTOMIGRATE", "OFF"}}, false, "8080"},
      {"0", nullptr, {{"VELMORA_AUTOMIGRATE", "0"}}, false, "8080"},
      {"lower-case key is another key", "[velmora]\nautomigrate = true\n", {}, false, "8080"},
      {"text true in the file", "[velmora]\nautoMigrate = \"on\"\n", {}, true, "8080"},
      {"address number 0", "[server]\naddress = 0\n", {}, false, "8080"},
      {"address empty text", "[server]\naddress = \"\"\n", {}, false, "8080"},
      {"address number 9000", "[server]\naddress = 9000\n", {}, false, "9000"},
      {"address with colon", "[server]\naddress = \":9000\"\n", {}, false, ":9000"},
      {"address from the environment",
       "[server]\naddress = 9000\n",
       {{"SERVER_ADDRESS", "7000"}},
       false,
       "7000"},
      {"broken file: defaults",
       "[server]\naddress = = 9000\n[velmora]\nautoMigrate = true\n",
       {},
       false,
       "8080"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(tmp_ / "wd");
    // Removes the file of the previous case, since a case without a file must not find the old
    // one.
    std::filesystem::remove_all(tmp_ / "wd/config.toml");
    if (c.file) tmp_.Write("wd/config.toml", c.file);
    // Declared inside the loop so that the guards end with the case and its variables do not reach
    // the next one.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    sConfig loaded = Load();
    EXPECT_EQ(loaded.AutoMigrate, c.auto_migrate) << c.name;
    EXPECT_EQ(loaded.Address, c.address) << c.name;
  }
}

TEST_F(ConfigTest, EveryFormatGivesTheSameConfig) {
  // Starts from the defaults and changes only what the sample files set, so a format that loses or
  // invents a setting shows up as a difference.
  sConfig want = Load();
  want.AutoMigrate = true;
  want.Name = "velmora-test";
  want.Address = "9000";
  want.File->Mode = "oss";
  want.File->Oss->UseSSL = true;
  want.File->Oss->SecretAccessKey = "s3cr3t";
  for (const auto& sample : config::testing::SampleFiles()) {
    // A new directory for each sample leaves exactly one candidate file; otherwise the search
    // order would decide which format is tested.
    TempDir tmp;
    tmp.Write("wd/config." + sample.extension, sample.content);
    FacilityOptions options;
    options.search_dirs = {tmp / "wd"};
    options.watch = false;
    Facility facility(options);
    EXPECT_EQ(ToJson(newConfig(facility)), ToJson(want)) << sample.extension;
  }
}

TEST_F(ConfigTest, WhichFileIsRead) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* want_name;
  };
  // The file's name outranks its directory. "wd" is searched before "exe", yet config.toml in
  // "exe" beats config.yaml in "wd". A plain "config" beats config.toml in the same directory, and
  // its YAML content is recognised without an extension.
  const Case cases[] = {
      {"TOML beside the executable beats YAML in the working directory",
       {{"wd/config.yaml", "server:\n  name: yaml\n"},
        {"exe/config.toml", "[server]\nname = \"toml\"\n"}},
       "toml"},
      {"the bare name beats every extension",
       {{"wd/config.toml", "[server]\nname = \"toml\"\n"},
        {"wd/config", "server:\n  name: bare\n"}},
       "bare"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tmp_ / "wd");
    std::filesystem::remove_all(tmp_ / "exe");
    for (const auto& [path, content] : c.files) tmp_.Write(path, content);
    EXPECT_EQ(Load({"wd", "exe"}).Name, c.want_name) << c.name;
  }
}

TEST(ServerListTest, GetIDWrapsInUnsigned32Bits) {
  struct Case {
    uint32_t online_id, port;
    const char* want;
  };
  // The cases sit on both sides of the 32-bit limit. 42949 * 100000 + 67295 is 4294967295, the
  // largest value, and one more wraps to 0. 42950 * 100000 is 4295000000, which less 2^32 leaves
  // 32704.
  const Case cases[] = {
      {0, 0, "0"},         {1, 8080, "108080"}, {42949, 67295, "4294967295"},
      {42950, 0, "32704"}, {42950, 1, "32705"}, {42949, 67296, "0"},
  };
  for (const auto& c : cases) {
    ServerList s;
    s.OnlineID = c.online_id;
    s.Port = c.port;
    EXPECT_EQ(s.GetID(), c.want) << c.online_id << "/" << c.port;
  }
}

TEST(SerialisationTest, OmitsFalseAndAbsentAndMasksSecrets) {
  sConfig c;
  c.Name = "n";
  // The 28 characters run from the opening brace through the key "game_online_id", so any optional
  // key written before or between them would break the match.
  EXPECT_EQ(ToJson(c).substr(0, 28), R"({"name":"n","game_online_id")")
      << "no auto_migrate, eps or file";

  c.AutoMigrate = true;
  c.File = std::make_shared<file>();
  // File is present but Oss is still null, so the "file" object must close right after "domain".
  EXPECT_EQ(ToJson(c).substr(0, 62),
            R"({"auto_migrate":true,"file":{"mode":"","domain":""},"name":"n")")
      << "file without oss";

  c.File->Oss = std::make_shared<oss>();
  c.File->Oss->SecretAccessKey = "s3cr3t";
  c.ServerInfo.Password = "hunter2";
  std::string display = ToDisplayJson(c);
  EXPECT_EQ(display.find("s3cr3t"), std::string::npos) << display;
  EXPECT_EQ(display.find("hunter2"), std::string::npos) << display;
  EXPECT_NE(display.find(R"("secretAccessKey":"***")"), std::string::npos) << display;
  EXPECT_NE(display.find(R"("password":"***")"), std::string::npos) << display;
  // The plain form must keep the secret; masking belongs to the display form only.
  EXPECT_NE(ToJson(c).find(R"("secretAccessKey":"s3cr3t")"), std::string::npos);

  // An empty secret must not show as "***", because the mask tells the reader that a secret is
  // set.
  c.File->Oss->SecretAccessKey.clear();
  EXPECT_NE(ToDisplayJson(c).find(R"("secretAccessKey":"")"), std::string::npos)
      << "an empty secret shows empty";
}

TEST(SerialisationTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // An environment variable can hold any bytes; the document must still be
  // written, with U+FFFD in place of each byte that is not UTF-8.
  sConfig c;
  // The byte 0xFF cannot occur in valid UTF-8. It is expected back as EF BF BD, the UTF-8 form of
  // U+FFFD.
  c.Address = ":80\xff";
  EXPECT_NE(ToJson(c).find("\":80\xEF\xBF\xBD\""), std::string::npos) << ToJson(c);
  EXPECT_NE(ToDisplayJson(c).find(":80\xEF\xBF\xBD"), std::string::npos);
}

// `Config` must still be null when this test begins, and it stays set afterwards. Another test in
// this program that needs the first call to Init() would therefore clash with this one.
TEST_F(ConfigTest, InitBuildsConfigOnce) {
  tmp_.Write("config.toml", "[server]\nname = \"first\"\n");
  config::testing::ScopedChdir chdir(tmp_.path());
  // The environment wins over the name "first" in the file.
  ScopedEnv name("SERVER_NAME", "from-env");
  Init();
  ASSERT_NE(Config, nullptr);
  EXPECT_EQ(Config->Name, "from-env");
  EXPECT_NE(Config->File, nullptr);
  sConfig* first = Config;
  // A second build would pick up "changed", so the unchanged name and pointer show that the later
  // call did nothing.
  ScopedEnv other("SERVER_NAME", "changed");
  Init();
  EXPECT_EQ(Config, first);
  EXPECT_EQ(Config->Name, "from-env");
}

}  // namespace
}  // namespace velmora::zoviconfig
