/*
 * Checks where the configuration file is found, how flags and environment variables rank, what
 * broken files report and how a running facility notices changes. Many tests build a temporary
 * tree with the directories "wd" and "exe" and pass them as search directories through TwoDirs,
 * which turns the watcher off. The facility tests of the watcher turn it on or keep the default,
 * look a key up once to start it, then change files and poll, because the news arrives on another
 * thread. FileWatcher and DevelopmentSourceDir are also tested directly.
 */
#include "platform/config/facility.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/config/locate.h"
#include "platform/config/test_support.h"
#include "platform/config/watcher.h"
#include "testing/eventually.h"

namespace velmora::config {
namespace {

using testing::ScopedChdir;
using testing::ScopedEnv;
using testing::TempDir;

// A facility over the directories "wd" and "exe" of `tmp`, as if the
// program ran from "wd" with its executable in "exe".
FacilityOptions TwoDirs(const TempDir& tmp, std::string file_name = "config") {
  FacilityOptions options;
  options.file_name = std::move(file_name);
  options.search_dirs = {tmp / "wd", tmp / "exe"};
  // Without a watcher no tree is cached, so each lookup searches and reads the files as they are
  // at that moment, and no thread is started.
  options.watch = false;
  return options;
}

// Compares only the path from FilePath, which searches without parsing; that is why every file can
// hold the same TOML line whatever its extension.
TEST(LocateTest, SearchOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // below the temporary directory
    const char* file_name;
    const char* want;
  };
  // In the first case "config.toml" is tried in both directories before "config.yaml" in either,
  // so exe beats wd. In the case with .keep, wd/config is a folder in the way of the bare name and
  // has to be passed over. In the last, "app.json" already has a known extension, so
  // "app.json.toml" is never tried although wd comes first.
  const Case cases[] = {
      {"extension order outranks directory order",
       {"wd/config.yaml", "exe/config.toml"},
       "config",
       "exe/config.toml"},
      {"bare name wins over every extension",
       {"wd/config.toml", "exe/config.toml", "exe/config"},
       "config",
       "exe/config"},
      {"places in order: dir, config/, manifest/config/",
       {"wd/manifest/config/config.json", "wd/config/config.json"},
       "config",
       "wd/config/config.json"},
      {"directory order within one extension",
       {"exe/config.json", "wd/manifest/config/config.json"},
       "config",
       "wd/manifest/config/config.json"},
      {"yml after yaml, xml before properties",
       {"wd/config.properties", "exe/config.xml", "exe/config.yml"},
       "config",
       "exe/config.yml"},
      {"a directory is not a file",
       {"wd/config/.keep", "exe/config.ini"},
       "config",
       "exe/config.ini"},
      {"another base name", {"wd/config.toml", "exe/app.properties"}, "app", "exe/app.properties"},
      {"a name with an extension is taken as it is",
       {"wd/app.json.toml", "exe/app.json"},
       "app.json",
       "exe/app.json"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "wd");
    std::filesystem::create_directories(tmp / "exe");
    for (const char* file : c.files) tmp.Write(file, "a = 1\n");
    Facility facility(TwoDirs(tmp, c.file_name));
    Result<std::string> path = facility.FilePath();
    ASSERT_FALSE(path.err) << c.name << ": " << path.err.message();
    EXPECT_EQ(path.value, tmp / c.want) << c.name;
  }
}

TEST(LocateTest, NotFoundTexts) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "wd");
  FacilityOptions options = TwoDirs(tmp);
  // Repeats the first directory: the expected list still ends at 2, because Locate drops the
  // repeat before the search.
  options.search_dirs.push_back(tmp / "wd");  // listed once

  EXPECT_EQ(Facility(options).Get("server.name").err.message(),
            "possible config files \"config\" or \"config.toml/yaml/yml/json/ini/xml/properties\" "
            "not found in "
            "resource manager or following system searching paths:\n1. " +
                (tmp / "wd") + "\n2. " + (tmp / "exe"));

  // A known extension leaves one candidate name, so the message says "specified" and offers no
  // list of extensions.
  options.file_name = "config.yaml";
  EXPECT_EQ(Facility(options).Root().err.message(),
            "specified config file \"config.yaml\" not found in resource manager or following "
            "system searching "
            "paths:\n1. " +
                (tmp / "wd") + "\n2. " + (tmp / "exe"));
}

TEST(LocateTest, NamedDirectory) {
  TempDir tmp;
  // Placed in a sub-folder to show that a named directory is searched through the same places as
  // any other; the file in wd must not be picked.
  tmp.Write("fixed/manifest/config/config.toml", "[server]\nname = \"fixed\"\n");
  tmp.Write("wd/config.toml", "[server]\nname = \"wd\"\n");
  FacilityOptions options = TwoDirs(tmp);

  options.directory = tmp / "fixed";
  EXPECT_EQ(Facility(options).Get("server.name").value, Value::Text("fixed"));

  // A directory that is not there stops every lookup instead of falling
  // back to the search directories.
  options.directory = tmp / "missing";
  Result<Value> missing = Facility(options).Get("server.name");
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err.message(),
            "config directory \"" + (tmp / "missing") + "\" does not exist or is not a directory");
}

TEST(LocateTest, StandardDirsStartWithTheWorkingDirectory) {
  TempDir tmp;
  // Having no extension, this file gets its format from its content. The bare name is also the
  // first one tried, so it wins over files in later standard directories.
  tmp.Write("config", "[server]\nname = \"bare\"\n");
  ScopedChdir chdir(tmp.path());
  std::vector<std::string> dirs = StandardSearchDirs();
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs.front(), std::filesystem::canonical(tmp.path()).string());

  FacilityOptions options;
  options.watch = false;
  Facility facility(options);
  EXPECT_EQ(facility.Get("server.name").value, Value::Text("bare"));
}

TEST(LocateTest, DevelopmentSourceDir) {
  struct Case {
    const char* executable;
    std::optional<std::string> want;
  };
  // None of these paths needs to exist, since Canonical resolves only the part that does. For
  // "/b/selftest" the relative directory is ".", giving "/s" itself; "/usr/bin" lies outside "/b"
  // and gives nothing.
  const Case cases[] = {
      {"/b/modules/config/model/model_selftest", "/s/modules/config/model"},
      {"/b/selftest", "/s"},
      {"/usr/bin/selftest", std::nullopt},
      {"/build/selftest", std::nullopt},  // shares a prefix with /b only as text
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DevelopmentSourceDir(c.executable, "/b", "/s"), c.want) << c.executable;
}

TEST(FacilityTest, OptionsFromCommandLineAndEnvironment) {
  struct Case {
    std::vector<const char*> args;
    std::optional<std::string> env_file, env_dir;
    std::string want_file, want_dir;
  };
  // The flag's cli.ini beats env.toml from the environment, an empty variable leaves the default
  // "config", and other arguments, such as the gtest filter, are passed over.
  const Case cases[] = {
      {{"prog"}, std::nullopt, std::nullopt, "config", ""},
      {{"prog", "--gtest_filter=*", "--config-file", "app.yaml"},
       std::nullopt,
       std::nullopt,
       "app.yaml",
       ""},
      {{"prog", "--config-dir=/etc/velmora"}, std::nullopt, std::nullopt, "config", "/etc/velmora"},
      {{"prog"}, "env.toml", "/env", "env.toml", "/env"},
      {{"prog", "--config-file=cli.ini"}, "env.toml", "", "cli.ini", ""},
      {{"prog"}, "", std::nullopt, "config", ""},
      {{"prog", "--config-file"}, std::nullopt, std::nullopt, "config", ""},  // no value: ignored
  };
  for (const auto& c : cases) {
    ScopedEnv file(kConfigFileEnv, c.env_file);
    ScopedEnv dir(kConfigDirEnv, c.env_dir);
    std::vector<char*> argv;
    for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
    std::vector<char*> before = argv;
    FacilityOptions options = OptionsFromCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.file_name, c.want_file) << c.args.back();
    EXPECT_EQ(options.directory, c.want_dir) << c.args.back();
    EXPECT_EQ(argv, before);
  }
}

TEST(FacilityTest, EnvironmentComesFirstOnlyWhenAsked) {
  TempDir tmp;
  tmp.Write("wd/config.toml", "[velmora.file]\nmode = \"oss\"\n");
  Facility facility(TwoDirs(tmp));
  EXPECT_EQ(Facility::EnvName("velmora.file.oss.useSSL"), "VELMORA_FILE_OSS_USESSL");

  // Set but empty is still an answer here: GetWithEnv returns empty text and not "oss". This
  // differs from the facility's own variables, where empty counts as unset.
  ScopedEnv env("VELMORA_FILE_MODE", "");
  EXPECT_EQ(facility.GetWithEnv("velmora.file.mode").value, Value::Text(""));
  EXPECT_EQ(facility.Get("velmora.file.mode").value, Value::Text("oss"));
  EXPECT_TRUE(facility.Get("velmora.file.missing").value.is_null());
  EXPECT_FALSE(facility.Get("velmora.file.missing").err);
}

// A broken file of every format: the error names the file and the line
// and no part of the file is served.
TEST(FacilityTest, BrokenFilesFailWithTheirLine) {
  struct Case {
    const char* file;
    const char* content;
    int line;
  };
  const Case cases[] = {
      {"config.toml", "[server]\nname = \"x\"\naddress = = 1\n", 3},
      {"config.yaml", "server:\n  name: x\n  bad: [1, 2\n", 4},
      {"config.yml", "server:\n  name: x\n - y\n", 3},
      {"config.json", "{\n  \"server\": {\n    \"name\": \"x\",\n  }\n}\n", 4},
      {"config.ini", "[server]\nname = x\n[broken\n", 3},
      {"config.xml", "<config>\n  <server>\n    <name>x</name>\n</config>\n", 4},
      {"config.properties", "server.name=x\nserver.port=\\u12G4\n", 2},
      {"config", "{\"server\": {\"name\": \"x\"}\n", 2},  // detected as JSON
  };
  for (const auto& c : cases) {
    TempDir tmp;
    std::string path = tmp.Write(std::string("wd/") + c.file, c.content);
    Facility facility(TwoDirs(tmp));
    Result<Value> name = facility.Get("server.name");
    ASSERT_TRUE(name.err) << c.file;
    std::string prefix =
        "load config file \"" + path + "\" failed: line " + std::to_string(c.line) + ": ";
    EXPECT_EQ(name.err.message().substr(0, prefix.size()), prefix) << name.err.message();
    // Several of the files hold a readable name before the mistake, and it must not come out of a
    // failed parse.
    EXPECT_TRUE(name.value.is_null()) << c.file;
  }
}

TEST(FacilityTest, ParseErrorsKeepValuesOutOfTheMessage) {
  TempDir tmp;
  // The string is cut off inside the value, so the error arises right where quoting the input
  // would reveal it.
  tmp.Write("wd/config.json", "{\"secretAccessKey\": \"hunter2");
  Result<Value> root = Facility(TwoDirs(tmp)).Root();
  ASSERT_TRUE(root.err);
  EXPECT_EQ(root.err.message().find("hunter2"), std::string::npos) << root.err.message();
}

// The watcher runs on its own thread.
using velmora::testing::Eventually;

TEST(FacilityTest, WatcherDropsTheCacheOnChange) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "exe");
  std::string path = tmp.Write("wd/config.toml", "[server]\nname = \"one\"\n");
  FacilityOptions options = TwoDirs(tmp);
  options.watch = true;
  Facility facility(options);
  auto name = [&] { return facility.Get("server.name"); };
  ASSERT_EQ(name().value, Value::Text("one"));

  tmp.Write("wd/config.toml", "[server]\nname = \"two\"\n");
  EXPECT_TRUE(Eventually([&] { return name().value == Value::Text("two"); })) << "edit";

  // With nothing left to find, Locate fails and no tree is cached, so each later lookup searches
  // again until a file turns up.
  std::filesystem::remove(path);
  EXPECT_TRUE(Eventually([&] { return bool(name().err); })) << "removal";

  // A file of a later extension appears: the search runs again.
  tmp.Write("exe/config.json", R"({"server": {"name": "three"}})");
  EXPECT_TRUE(Eventually([&] { return name().value == Value::Text("three"); }))
      << "creation elsewhere";

  std::filesystem::rename(tmp / "exe/config.json", tmp / "exe/config.json.bak");
  EXPECT_TRUE(Eventually([&] { return bool(name().err); })) << "rename";

  tmp.Write("exe/config.json", R"({"server": {"name": "four"}})");
  EXPECT_TRUE(Eventually([&] { return name().value == Value::Text("four"); })) << "creation";

  // A broken edit is not half-loaded, and its repair is seen.
  tmp.Write("exe/config.json", R"({"server": {"name": "five"})");
  // One closing brace is missing. Load caches nothing on a failed parse, so neither the old tree
  // nor part of the new one is kept, and the next lookup reads the file again.
  EXPECT_TRUE(Eventually([&] { return bool(name().err); })) << "broken edit";
  tmp.Write("exe/config.json", R"({"server": {"name": "six"}})");
  EXPECT_TRUE(Eventually([&] { return name().value == Value::Text("six"); })) << "repair";
}

// Container platforms publish configuration as config.toml -> ..data/config.toml
// and ..data -> ..v1, and update it by writing ..v2, renaming a new link over
// ..data and removing ..v1.
TEST(FacilityTest, WatcherFollowsALinkSwap) {
  namespace fs = std::filesystem;
  TempDir tmp;
  tmp.Write("mount/..v1/config.toml", "[server]\nname = \"one\"\n");
  fs::create_directory_symlink("..v1", tmp / "mount/..data");
  // Relative link targets resolve from the link's own directory, here mount, so config.toml goes
  // through ..data to ..v1.
  fs::create_symlink("..data/config.toml", tmp / "mount/config.toml");
  FacilityOptions options;
  options.directory = tmp / "mount";
  Facility facility(options);
  auto name = [&] { return facility.Get("server.name"); };
  ASSERT_EQ(name().value, Value::Text("one"));

  // The second round checks that changes are still noticed once the first target is gone: it
  // replaces ..vtwo, not the original ..v1.
  for (std::string version : {"two", "three"}) {
    std::string dir = "..v" + version;
    tmp.Write("mount/" + dir + "/config.toml", "[server]\nname = \"" + version + "\"\n");
    fs::create_directory_symlink(dir, tmp / "mount/..data_tmp");
    std::string old = fs::read_symlink(tmp / "mount/..data").string();
    // The rename replaces the link in one step, so config.toml resolves at every moment. The old
    // directory goes only afterwards, and its name had to be read before the swap.
    fs::rename(tmp / "mount/..data_tmp", tmp / "mount/..data");
    fs::remove_all(tmp / ("mount/" + old));
    EXPECT_TRUE(Eventually([&] { return name().value == Value::Text(version); })) << version;
  }
}

TEST(FacilityTest, WatcherSeesEditsOfALinkedFileElsewhere) {
  TempDir tmp;
  std::string real = tmp.Write("real/config.toml", "[server]\nname = \"before\"\n");
  std::filesystem::create_directories(tmp / "conf");
  // Nothing in conf changes when the real file is edited, so watching that directory alone would
  // miss it.
  std::filesystem::create_symlink(real, tmp / "conf/config.toml");
  FacilityOptions options;
  options.directory = tmp / "conf";
  Facility facility(options);
  auto name = [&] { return facility.Get("server.name"); };
  ASSERT_EQ(name().value, Value::Text("before"));
  tmp.Write("real/config.toml", "[server]\nname = \"after\"\n");
  EXPECT_TRUE(Eventually([&] { return name().value == Value::Text("after"); }));
}

TEST(FileWatcherTest, PermissionChangeCountsAndOtherFilesDoNot) {
  TempDir tmp;
  std::string path = tmp.Write("config.toml", "a = 1\n");
  std::atomic<int> calls{0};
  // Declared after calls, so the watcher is destroyed before the counter that its callback
  // increments.
  auto watcher = FileWatcher::Start(path, [&] { ++calls; });
  ASSERT_FALSE(watcher.err) << watcher.err.message();

  tmp.Write("other.toml", "b = 2\n");
  chmod((tmp / "other.toml").c_str(), 0600);
  // An event that must not come cannot be waited for; the pause gives a wrong one time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 0);

  chmod(path.c_str(), 0600);
  EXPECT_TRUE(Eventually([&] { return calls.load() > 0; }));
}

}  // namespace
}  // namespace velmora::config
