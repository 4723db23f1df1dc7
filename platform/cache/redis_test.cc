/*
 * Checks how a configuration section is bound to a settings record, which records are refused when
 * a client is created, and how the client, its pool and the cache adapter behave against a live
 * server. The binding, refusal and unreachable-server tests run without Redis. The others start
 * with VELMORA_REQUIRE_REDIS(server), and SettingsFor() turns that `server` into a record each
 * test then adjusts. An error tests true when set, so ASSERT_FALSE(client.err) means the client
 * was created, and `client.value` is used only after that check.
 */
#include "platform/cache/redis.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "testing/eventually.h"
#include "testing/services.h"

namespace velmora::cache {
namespace {

using namespace std::chrono_literals;
using config::Value;

// Db stays 0 here, which the database test relies on when it looks for its key from a second
// client.
RedisSettings SettingsFor(const testing::RedisServer& server) {
  RedisSettings s;
  s.Address = server.addr;
  s.Pass = server.pass;
  s.DialTimeout = 2s;
  return s;
}

// A loopback port with nothing listening on it.
int ClosedPort() {
  // The zeroed address asks for port 0, so bind() picks a free port and getsockname() writes it
  // back into `addr`. The socket is closed without listen(), so a connection attempt is refused at
  // once instead of timing out.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(RedisSettings, BindsConfigKeysAndLooseFieldNames) {
  // Key spellings and value types are mixed on purpose: exact configuration keys sit beside loose
  // ones such as "Sentinel-Pass" and "MAX_ACTIVE", and numbers arrive as text, integers and
  // floats. The "unknown" member matches no field.
  Value section = Value::MakeSection({
      {"address", Value::Text("10.0.0.1:6380")},
      {"DB", Value::Int(3)},
      {"pass", Value::Text("s3cret")},
      {"sentinel_user", Value::Text("watcher")},
      {"Sentinel-Pass", Value::Text("wp")},
      {"min_idle", Value::Text("2")},
      {"maxIdle", Value::Int(4)},
      {"MAX_ACTIVE", Value::Float(8)},
      {"maxConnLifetime", Value::Text("1m30s")},
      {"idle_timeout", Value::Int(10)},
      {"waitTimeout", Value::Float(0.5)},
      {"dialTimeout", Value::Text("200ms")},
      {"readTimeout", Value::Text("2")},
      {"write-timeout", Value::Text("1.5s")},
      {"masterName", Value::Text("mymaster")},
      {"tls", Value::Bool(true)},
      {"tls_skip_verify", Value::Text("yes")},
      {"slaveOnly", Value::Int(1)},
      {"cluster", Value::Text("true")},
      {"protocol", Value::Int(3)},
      {"unknown", Value::Text("ignored")},
  });
  RedisSettings s;
  BindRedisSettings(section, &s);
  EXPECT_EQ(s.Address, "10.0.0.1:6380");
  EXPECT_EQ(s.Db, 3);
  EXPECT_EQ(s.Pass, "s3cret");
  EXPECT_EQ(s.SentinelUser, "watcher");
  EXPECT_EQ(s.SentinelPass, "wp");
  EXPECT_EQ(s.MinIdle, 2);
  EXPECT_EQ(s.MaxIdle, 4);
  // A float is accepted for an integer field when it is whole, as 8.0 is here; the next test has
  // 1.5 refused.
  EXPECT_EQ(s.MaxActive, 8);
  EXPECT_EQ(s.MaxConnLifetime, 90s);
  EXPECT_EQ(s.IdleTimeout, 10s);
  // A bare number counts seconds, so 0.5 becomes 500ms. Text without a unit does too, which makes
  // "2" two seconds for ReadTimeout.
  EXPECT_EQ(s.WaitTimeout, 500ms);
  EXPECT_EQ(s.DialTimeout, 200ms);
  EXPECT_EQ(s.ReadTimeout, 2s);
  EXPECT_EQ(s.WriteTimeout, 1500ms);
  EXPECT_EQ(s.MasterName, "mymaster");
  EXPECT_TRUE(s.TLS);
  EXPECT_TRUE(s.TLSSkipVerify);
  EXPECT_TRUE(s.SlaveOnly);
  EXPECT_TRUE(s.Cluster);
  // Binding stores protocol 3 without complaint; only NewRedisClient() refuses it.
  EXPECT_EQ(s.Protocol, 3);
}

TEST(RedisSettings, UnbindableValuesLeaveFieldsAlone) {
  // No member here fits its field, so the number of warnings must equal the number of members.
  // 4294967297 is 2^32 + 1, which would turn into 1 if it were cut to 32 bits, and INT64_MAX
  // seconds overflows once multiplied by 1000 for milliseconds.
  Value section = Value::MakeSection({
      {"db", Value::Text("three")},
      {"dialTimeout", Value::Text("soon")},
      {"cluster", Value::Text("maybe")},
      {"address", Value::MakeList({Value::Text("a")})},
      {"maxActive", Value::Float(1.5)},
      {"readTimeout", Value::Int(-1)},
      // Numbers beyond the setting's type are not narrowed to another value.
      {"minIdle", Value::Int(4294967297)},
      {"maxIdle", Value::Float(1e300)},
      {"writeTimeout", Value::Float(1e300)},
      {"idleTimeout", Value::Int(INT64_MAX)},
      {"protocol", Value::Float(-1e300)},
      {"waitTimeout", Value::Text(std::string(400, '9') + "s")},
  });
  RedisSettings s;
  std::vector<std::string> skipped = BindRedisSettings(section, &s);
  // One warning per member, naming the key and why.
  ASSERT_EQ(skipped.size(), section.section().size());
  // Compares only the start of a warning, so a check can stop before the long tail, as with the
  // 400-digit duration below.
  auto warned = [&](const std::string& start) {
    for (const std::string& w : skipped)
      if (w.starts_with(start)) return true;
    return false;
  };
  EXPECT_TRUE(warned("db: not a whole number; the setting stays at zero"));
  EXPECT_TRUE(warned("dialTimeout: invalid duration \"soon\"; the setting stays at zero"));
  EXPECT_TRUE(warned("minIdle: the number does not fit an integer setting; the setting stays"));
  EXPECT_TRUE(warned("waitTimeout: duration \"999")) << ::testing::PrintToString(skipped);
  EXPECT_EQ(s.WaitTimeout, 0ms);
  EXPECT_EQ(s.Db, 0);
  EXPECT_EQ(s.DialTimeout, 0ms);
  EXPECT_FALSE(s.Cluster);
  EXPECT_EQ(s.Address, "");
  EXPECT_EQ(s.MaxActive, 0);
  EXPECT_EQ(s.ReadTimeout, 0ms);
  EXPECT_EQ(s.MinIdle, 0);
  EXPECT_EQ(s.MaxIdle, 0);
  EXPECT_EQ(s.WriteTimeout, 0ms);
  EXPECT_EQ(s.IdleTimeout, 0ms);
  // Cut to 32 bits, this number would silently select database 1.
  RedisSettings db_too_big;
  BindRedisSettings(Value::MakeSection({{"db", Value::Int(4294967297)}}), &db_too_big);
  EXPECT_EQ(db_too_big.Db, 0);

  RedisSettings untouched;
  BindRedisSettings(Value::Text("not a section"), &untouched);
  EXPECT_EQ(untouched.Address, "");
}

// Each case spoils one field of an otherwise plain record and names a fragment the error must
// contain. The address points at a closed port, so a client that skipped the check would fail with
// a connection error lacking that fragment.
TEST(RedisClient, RefusesSettingsItCannotHonour) {
  struct Case {
    const char* name;
    void (*set)(RedisSettings&);
    const char* error;
  } cases[] = {
      {"cluster", [](RedisSettings& s) { s.Cluster = true; }, "cluster mode is not supported"},
      {"master name", [](RedisSettings& s) { s.MasterName = "m"; }, "sentinel mode"},
      {"sentinel pass", [](RedisSettings& s) { s.SentinelPass = "x"; }, "sentinel mode"},
      {"tls", [](RedisSettings& s) { s.TLS = true; }, "TLS is not supported"},
      {"tls skip verify", [](RedisSettings& s) { s.TLSSkipVerify = true; }, "TLS is not supported"},
      {"slave only", [](RedisSettings& s) { s.SlaveOnly = true; }, "slaveOnly"},
      {"protocol 3", [](RedisSettings& s) { s.Protocol = 3; }, "protocol 3 is not supported"},
      {"negative db", [](RedisSettings& s) { s.Db = -1; }, "invalid database number -1"},
      {"bad port", [](RedisSettings& s) { s.Address = "127.0.0.1:99999"; }, "invalid port"},
  };
  for (const Case& c : cases) {
    RedisSettings s;
    s.Address = "127.0.0.1:" + std::to_string(ClosedPort());
    s.Pass = "hunter2-secret";
    // Runs after the address is filled in, because the "bad port" case replaces it.
    c.set(s);
    auto client = NewRedisClient(s);
    ASSERT_TRUE(client.err) << c.name;
    EXPECT_EQ(client.value, nullptr);
    EXPECT_NE(client.err.message().find(c.error), std::string::npos)
        << c.name << ": " << client.err.message();
  }
}

TEST(RedisClient, UnreachableServerFailsFastWithoutPassword) {
  RedisSettings s;
  s.Address = "127.0.0.1:" + std::to_string(ClosedPort());
  s.Pass = "hunter2-secret";
  s.DialTimeout = 1s;
  auto start = std::chrono::steady_clock::now();
  auto client = NewRedisClient(s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(client.err);
  // The bound leaves two seconds of slack over the one-second dial time-out for a slow machine,
  // yet stays below the 5s default.
  EXPECT_LT(took, 3s);
  EXPECT_NE(client.err.message().find(s.Address), std::string::npos) << client.err.message();
  // Searching for a prefix of the password also catches an error text that shows only part of it.
  EXPECT_EQ(client.err.Describe().find("hunter2"), std::string::npos) << client.err.Describe();
}

TEST(RedisClient, WrongPasswordIsRefusedWithoutShowingIt) {
  VELMORA_REQUIRE_REDIS(server);
  RedisSettings s = SettingsFor(server);
  s.Pass = "not-the-password-xyz";
  auto client = NewRedisClient(s);
  ASSERT_TRUE(client.err);
  EXPECT_NE(client.err.message().find("AUTH"), std::string::npos) << client.err.message();
  EXPECT_EQ(client.err.Describe().find("not-the-password-xyz"), std::string::npos);
  // The configured password must not appear either, although this client was never given it.
  EXPECT_EQ(client.err.Describe().find(server.pass), std::string::npos);
}

TEST(RedisCache, RoundTripsAndExpires) {
  VELMORA_REQUIRE_REDIS(server);
  RedisSettings settings = SettingsFor(server);
  settings.Db = 2;
  auto client = NewRedisClient(settings);
  ASSERT_FALSE(client.err) << client.err.message();
  Cache cache;
  cache.SetAdapter(NewRedisAdapter(client.value));

  // The process id keeps test runs that share one server from touching each other's key.
  const std::string key = "velmora:cache_test:" + std::to_string(getpid());
  // The explicit length 12 keeps the bytes after the NUL; without it the string would end after
  // "nul". The empty value must come back as present but empty, which is why has_value() is
  // checked before the contents.
  const std::string values[] = {"plain", "", std::string("nul\0inside\r\n", 12), "\xff\xfe binary",
                                "宠物"};
  for (const std::string& v : values) {
    ASSERT_FALSE(cache.Set(key, v));
    auto got = cache.Get(key);
    ASSERT_FALSE(got.err) << got.err.message();
    ASSERT_TRUE(got.value.has_value());
    EXPECT_EQ(*got.value, v);
  }
  EXPECT_TRUE(cache.Contains(key).value);
  ASSERT_FALSE(cache.Remove(key));
  EXPECT_FALSE(cache.Contains(key).value);
  EXPECT_FALSE(cache.Get(key).value.has_value());

  ASSERT_FALSE(cache.Set(key, "brief", 100ms));
  EXPECT_TRUE(cache.Contains(key).value);
  // Polls for the expiry instead of sleeping a fixed time, since the server decides when the key
  // goes.
  EXPECT_TRUE(velmora::testing::Eventually([&] { return !cache.Contains(key).value; }));

  // The database number was applied: the key lives in db 2, not db 0.
  ASSERT_FALSE(cache.Set(key, "in db 2"));
  auto db0 = NewRedisClient(SettingsFor(server));
  ASSERT_FALSE(db0.err);
  EXPECT_EQ(db0.value->Do({"EXISTS", key}).value.integer, 0);
  EXPECT_FALSE(cache.Remove(key));
}

TEST(RedisClient, ServerErrorsAreErrors) {
  VELMORA_REQUIRE_REDIS(server);
  auto client = NewRedisClient(SettingsFor(server));
  ASSERT_FALSE(client.err);
  auto r = client.value->Do({"NOSUCHCOMMAND"});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.message().find("NOSUCHCOMMAND"), std::string::npos) << r.err.message();
  // An error reply is still a complete reply, so it must not leave the connection out of step for
  // the next command.
  EXPECT_FALSE(client.value->Ping()) << "the connection stays usable";
}

// A connection the server drops fails at most one call; the next one dials
// again.
TEST(RedisClient, ReconnectsAfterTheServerDropsTheConnection) {
  VELMORA_REQUIRE_REDIS(server);
  auto client = NewRedisClient(SettingsFor(server));
  // A second client does the killing, so the CLIENT KILL command travels on a connection other
  // than the one it closes.
  auto killer = NewRedisClient(SettingsFor(server));
  ASSERT_FALSE(client.err);
  ASSERT_FALSE(killer.err);
  for (int round = 0; round < 3; ++round) {
    auto id = client.value->Do({"CLIENT", "ID"});
    ASSERT_FALSE(id.err) << id.err.message();
    std::string id_text = std::to_string(id.value.integer);
    ASSERT_FALSE(killer.value->Do({"CLIENT", "KILL", "ID", id_text}).err);
    // Counts failed pings until one succeeds, giving up at 3. One failure is allowed, for the call
    // that discovers the dead connection; a second would mean the client had not dialled again.
    int failures = 0;
    while (client.value->Ping() && failures < 3) ++failures;
    EXPECT_LE(failures, 1) << "round " << round;
  }
}

// More idle connections asked for than may be open: start-up opens what
// it may instead of waiting for a slot that never frees.
TEST(RedisClient, MinIdleAboveMaxActiveDoesNotStallCreation) {
  VELMORA_REQUIRE_REDIS(server);
  RedisSettings s = SettingsFor(server);
  s.MinIdle = 5;
  s.MaxActive = 2;
  s.WaitTimeout = 60s;  // a stall would show as a test time-out
  auto client = NewRedisClient(s);
  ASSERT_FALSE(client.err) << client.err.message();
  // Also shows that the connections opened at creation are free for use, since no third one may be
  // opened.
  EXPECT_FALSE(client.value->Ping());
}

TEST(RedisClient, PoolLimitsOpenConnections) {
  VELMORA_REQUIRE_REDIS(server);
  RedisSettings s = SettingsFor(server);
  s.MaxActive = 2;
  // Far longer than the 200ms a queued caller has to wait, so none of the four should time out.
  s.WaitTimeout = 5s;
  auto client = NewRedisClient(s);
  ASSERT_FALSE(client.err);
  const std::string empty_list = "velmora:nothing:" + std::to_string(getpid());
  // Four callers blocking for 200ms each share two connections: two rounds.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    // BLPOP on a list nobody fills returns a nil reply when its time runs out, which is not an
    // error, so each call adds 1 to `ok`.
    callers.emplace_back([&] { ok += client.value->Do({"BLPOP", empty_list, "0.2"}).err.ok(); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, 4);
  // Four calls over two connections take 2 x 200ms = 400ms, and 10ms is allowed for timer
  // rounding. Without the limit all four would finish in about 200ms. There is no upper bound, as
  // a loaded machine may be slower.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 390ms);

  // With the only connection busy past the wait time-out, a caller gets an error.
  s.MaxActive = 1;
  s.WaitTimeout = 100ms;
  auto single = NewRedisClient(s);
  ASSERT_FALSE(single.err);
  // Holds the connection for a second; its reply does not matter.
  std::thread busy([&] { (void)single.value->Do({"BLPOP", empty_list, "1"}); });
  // Gives the other thread time to take the connection. About 800ms of its BLPOP then remain, well
  // past the 100ms Ping() will wait.
  std::this_thread::sleep_for(200ms);
  Error waited = single.value->Ping();
  // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
  // joinable thread ends the process.
  busy.join();
  ASSERT_TRUE(waited);
  EXPECT_NE(waited.message().find("no free connection"), std::string::npos) << waited.message();
}

}  // namespace
}  // namespace velmora::cache
