/*
 * Checks two start-up pieces inside the test process, the ID generator and the local time zone,
 * and then whole start-ups in a child process. StartUp() runs the probe executable in a temporary
 * directory with its own configuration and word-list directories. Its standard output holds the
 * log lines and its standard error the probe's report, so the two are captured separately. A child
 * is used because start-up sets process-wide state and can end the process with status 2.
 * ExpectLine() and ExpectStartLines() then check the log lines in order.
 */
#include "common/zovi/zovi.h"

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/zovi/global.h"
#include "platform/config/test_support.h"
#include "platform/wordfilter/wordlists.h"
#include "testing/child_process.h"
#include "testing/services.h"

namespace velmora::zovi {
namespace {
namespace fs = std::filesystem;

using config::testing::TempDir;

// The node is GameOnlineID modulo 256, and a result above 31 panics rather than being folded into
// range. So 287 = 256 + 31 gives node 31, while 288 = 256 + 32 gives 32 and panics.
TEST(ZoviGenerator, NodeIsTheLowByteOfGameOnlineID) {
  struct Case {
    uint32_t game_online_id;
    int node;  // -1: panic
  };
  const Case cases[] = {{0, 0}, {31, 31}, {32, -1}, {256, 0}, {287, 31}, {288, -1}};
  for (const Case& c : cases) {
    if (c.node < 0) {
      try {
        NewDefaultGenerator(c.game_online_id);
        // Reached only when the constructor returned normally, since a panic arrives here as a C++
        // exception of type Panic.
        ADD_FAILURE() << c.game_online_id << ": no panic";
      } catch (const Panic& p) {
        EXPECT_EQ(p.error().message(), "node ID must be between 0 and 31");
      }
      continue;
    }
    auto gen = NewDefaultGenerator(c.game_online_id);
    EXPECT_EQ(gen->GetNodeID(), c.node) << c.game_online_id;
    EXPECT_EQ(gen->Epoch, std::chrono::system_clock::from_time_t(1735689600));
  }
}

// Sets TZ and TZDIR for one scope, where a null pointer means unset. The destructor unsets both
// instead of restoring earlier values, so code that runs later in this process sees neither
// variable.
class ZoneEnv {
 public:
  ZoneEnv(const char* tz, const char* tzdir) {
    Set("TZ", tz);
    Set("TZDIR", tzdir);
    tzset();  // as if the process had started with these
  }
  ~ZoneEnv() {
    unsetenv("TZDIR");
    unsetenv("TZ");
    // The C library caches the zone, so it has to reread the environment after the variables are
    // gone.
    tzset();
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
};

TEST(ZoviTimeZone, SetOnceFromTheZoneDatabase) {
  TempDir upper;  // a zone database whose only zone is spelled in capitals
  fs::create_directories(upper / "ASIA");
  fs::copy_file("/usr/share/zoneinfo/Asia/Shanghai", upper / "ASIA/SHANGHAI");
  // Serves as a zone database without any zone, to make the lookup fail.
  TempDir empty;
  struct Case {
    const char* name;
    const char* tz;
    std::string tzdir;
    bool ok;
    const char* tz_after;
  };
  // The accepted spelling depends on the files present. "ASIA/SHANGHAI" is kept when the database
  // has a file of that name, while "asia/shanghai" has none in the system database and is replaced
  // by "Asia/Shanghai".
  const Case cases[] = {
      {"unset", nullptr, "", true, "Asia/Shanghai"},
      {"from UTC", "UTC", "", true, "Asia/Shanghai"},
      {"already set", "Asia/Shanghai", "", true, "Asia/Shanghai"},
      {"already set, other spelling", "ASIA/SHANGHAI", upper.path(), true, "ASIA/SHANGHAI"},
      {"a spelling with no zone file is not the zone", "asia/shanghai", "", true, "Asia/Shanghai"},
      {"no zone database", "UTC", empty.path(), false, "UTC"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so its destructor clears the variables before the next one. An
    // empty tzdir becomes a null pointer, which leaves TZDIR unset and selects the system's
    // database.
    ZoneEnv env(c.tz, c.tzdir.empty() ? nullptr : c.tzdir.c_str());
    Error err = SetLocalZone(kTimeZone);
    EXPECT_EQ(err.ok(), c.ok) << c.name << ": " << err.message();
    if (err) {
      EXPECT_NE(err.message().find("Asia/Shanghai"), std::string::npos) << err.message();
    }
    // Checked on failure too: with no zone database, TZ must still be "UTC" and not a half-applied
    // new value.
    const char* tz = getenv("TZ");
    EXPECT_STREQ(tz ? tz : "(unset)", c.tz_after) << c.name;
    if (c.ok) {
      // 04:00 UTC at offset +08:00 is 12:00, so the hour shows that the zone is really in force
      // and not merely named in TZ.
      time_t t = 1748750400;  // 2025-06-01 04:00 UTC
      struct tm local {};
      localtime_r(&t, &local);
      EXPECT_EQ(local.tm_hour, 12) << c.name;
    }
  }
}

// One start-up in a child process.
struct StartUpRun {
  int status = -1;
  std::string out, err;
  std::vector<std::string> lines;  // standard output, line by line
};

// The nine word lists with one word each, but for the last, which is missing.
void WriteWordLists(const TempDir& dir) {
  // The loop stops one short of the end, which leaves the last list missing. The first list is
  // then written again, so its word is "probe-word" and not "probe-word0".
  const std::vector<std::string>& files = wordfilter::BuiltinListFiles();
  for (size_t i = 0; i + 1 < files.size(); ++i)
    dir.Write("words/" + files[i], "probe-word" + std::to_string(i) + "\n");
  dir.Write("words/" + files[0], "probe-word\n");
}

// `env`: variables set for this run on top of the fixed ones.
StartUpRun StartUp(const TempDir& dir, testing::ChildOptions::Env env = {}) {
  testing::ChildOptions options;
  options.cwd = dir.path();
  // Log lines are matched by index in standard output, so the probe's report on standard error
  // must not be mixed in.
  options.separate_stderr = true;
  options.env = {{"TRACEPARENT", std::nullopt},
                 {"TZ", std::nullopt},
                 {"ZOVI_CONFIG_DIR", dir / "conf"},
                 {"VELMORA_WORDS_DIR", dir / "words"}};
  options.env.insert(options.env.end(), env.begin(), env.end());
  testing::ChildRun child = testing::RunChild({ZOVI_PROBE_PATH}, options);
  StartUpRun run{child.status, std::move(child.output), std::move(child.error), {}};
  // Reads run.out and not child.output, whose text has been moved away by now.
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

// The offset is fixed at +08:00, so a matching line also shows that the zone was already set when
// that line was logged.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+08:00 )";

// The pattern has to cover the whole line after the time stamp, since regex_match allows nothing
// left over. A failed ASSERT here leaves only this helper, so the calling test goes on.
void ExpectLine(const StartUpRun& run, size_t index, const std::string& pattern) {
  ASSERT_LT(index, run.lines.size()) << run.out << run.err;
  EXPECT_TRUE(std::regex_match(run.lines[index], std::regex(kStamp + pattern)))
      << "line " << index << ": " << run.lines[index] << "\nexpected: " << pattern;
}

// `mode` is the text "true" or "false" expected in the third line. It is placed in the pattern
// unescaped.
void ExpectStartLines(const StartUpRun& run, const char* mode) {
  ExpectLine(run, 0, R"(\[DEBU\] module zovi init start \.\.\. \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  ExpectLine(run, 1, R"(\[DEBU\] 当前实例ID: [0-9a-z]{32})");
  ExpectLine(run, 2, std::string(R"(\[DEBU\] 是否缓存模式: )") + mode);
  ExpectLine(run, 3, R"(\[DEBU\] module zovi init finished \.\.\.)");
}

TEST(ZoviStartUp, MemoryModeWithoutOrWithAnEmptyRedisSection) {
  // Three ways to have no Redis settings: no section at all, an empty section, and empty text
  // where a section is expected. Each must select memory mode without an error.
  for (const char* config :
       {"[server]\nname = \"probe\"\n", "[redis.zovi]\n", "[redis]\nzovi = \"\"\n"}) {
    SCOPED_TRACE(config);
    TempDir dir;
    dir.Write("conf/config.toml", config);
    WriteWordLists(dir);
    StartUpRun run = StartUp(dir);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ExpectStartLines(run, "false");
    // After step C: the caller's path and line; the missing list is a warning.
    std::string out_rest = run.out.substr(run.out.find("init finished"));
    EXPECT_TRUE(std::regex_search(
        out_rest,
        std::regex(R"(\[WARN\] /\S+/common/zovi/zovi\.cc:\d+: word list not loaded: .*temp)")))
        << run.out;
    EXPECT_TRUE(std::regex_search(
        out_rest, std::regex(R"(\[INFO\] /\S+/common/zovi/zovi_probe\.cc:\d+: after start-up\n$)")))
        << run.out;
    EXPECT_NE(run.err.find("redis_mode=false redis_client=absent eps_in_memory=true"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("cache_roundtrip=ok"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("TZ=Asia/Shanghai"), std::string::npos) << run.err;
    // Node 0 follows from GameOnlineID, which keeps its default 0. The count of 8 is nine lists of
    // one word each, less the missing one.
    EXPECT_NE(run.err.find("node=0 cron_running=true filter_words=8"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("filter_blocks=true"), std::string::npos) << run.err;
  }
}

// No word lists are written here, and start-up must still succeed. Only the debug lines disappear;
// the probe's closing message must remain.
TEST(ZoviStartUp, DebugSwitchHidesTheStartLines) {
  TempDir dir;
  dir.Write("conf/config.toml", "[server]\nname = \"probe\"\n");
  StartUpRun run = StartUp(dir, {{"VELMORA_LOG_DEBUG", "false"}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("[DEBU]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("after start-up"), std::string::npos) << run.out;
}

// The configuration directory exists but holds no file, so start-up gets as far as its first debug
// line and then panics with exit status 2.
TEST(ZoviStartUp, MissingConfigurationFileStopsAfterTheFirstLine) {
  TempDir dir;
  fs::create_directories(dir / "conf");
  StartUpRun run = StartUp(dir);
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  ExpectLine(run, 0, R"(\[DEBU\] module zovi init start \.\.\. .*)");
  ExpectLine(run, 1, R"(\[ERRO\] 初始化缓存失败,请检查配置文件)");
  ASSERT_GE(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[2], "Stack:");
  EXPECT_TRUE(std::regex_match(run.lines[3], std::regex(R"(1\.  \S.*)"))) << run.out;
  EXPECT_NE(run.out.find("/common/zovi/zovi_probe.cc:"), std::string::npos) << run.out;
  // The stack should lead the reader to the calling code, so the probe's frame must be there and
  // the platform's own frames must not.
  EXPECT_EQ(run.out.find("/platform/"), std::string::npos)
      << "platform frames should be left out:\n"
      << run.out;
  EXPECT_EQ(run.out.find("当前实例ID:"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("panic: possible config files \"config\""), std::string::npos) << run.err;
}

TEST(ZoviStartUp, RedisMode) {
  VELMORA_REQUIRE_REDIS(redis);
  TempDir dir;
  dir.Write("conf/config.toml", "[redis.zovi]\naddress = \"" + redis.addr + "\"\npass = \"" +
                                    redis.pass + "\"\ndialTimeout = \"2s\"\n");
  WriteWordLists(dir);
  StartUpRun run = StartUp(dir);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ExpectStartLines(run, "true");
  // The eps value stays in memory in Redis mode too; only the cache moves to Redis.
  EXPECT_NE(run.err.find("redis_mode=true redis_client=present eps_in_memory=true"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("cache_roundtrip=ok"), std::string::npos) << run.err;
}

// Port 1 on the loopback address is expected to have no listener, and dialTimeout bounds the wait.
// The error must name the address, but the password must appear in neither output stream. Start-up
// has to stop before the instance ID and the cache mode are logged.
TEST(ZoviStartUp, UnreachableRedisStopsStartUp) {
  TempDir dir;
  dir.Write(
      "conf/config.toml",
      "[redis.zovi]\naddress = \"127.0.0.1:1\"\npass = \"s3cret-pass\"\ndialTimeout = \"1s\"\n");
  StartUpRun run = StartUp(dir);
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  ExpectLine(run, 0, R"(\[DEBU\] module zovi init start \.\.\. .*)");
  EXPECT_EQ(run.out.find("当前实例ID:"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("是否缓存模式:"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("panic: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("127.0.0.1:1"), std::string::npos) << run.err;
  EXPECT_EQ((run.out + run.err).find("s3cret-pass"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace velmora::zovi
