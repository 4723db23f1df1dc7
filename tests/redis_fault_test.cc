// A Redis that goes away after start-up: cache calls fail with errors (no
// crash, no hang past the time-outs) and work again once Redis is back.
// The test runs a Redis server of its own so that it can stop it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cache/cache.h"
#include "platform/cache/redis.h"

namespace velmora::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A password-protected Redis on loopback that the test starts and stops.
class OwnRedis {
 public:
  OwnRedis() {
    dir_ = fs::temp_directory_path() / ("redis_fault_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    port_ = 20000 + static_cast<int>(::getpid() % 20000);
  }
  ~OwnRedis() {
    Stop();
    fs::remove_all(dir_);
  }

  bool Start() {
    std::string cmd = "redis-server --port " + std::to_string(port_) +
                      " --bind 127.0.0.1 --requirepass fault-test --save '' --appendonly no"
                      " --daemonize yes --dir " + dir_.string() + " --pidfile " + PidFile() +
                      " --logfile " + (dir_ / "redis.log").string();
    if (std::system(cmd.c_str()) != 0) return false;
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      if (Pid() > 0) return true;
    }
    return false;
  }

  void Stop() {
    int pid = Pid();
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 250 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    fs::remove(PidFile());
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::string PidFile() const { return (dir_ / "redis.pid").string(); }
  int Pid() const {
    std::ifstream in(PidFile());
    int pid = 0;
    in >> pid;
    return pid;
  }

  fs::path dir_;
  int port_;
};

TEST(RedisFault, CacheCallsFailWhileRedisIsGoneAndRecover) {
  OwnRedis redis;
  ASSERT_TRUE(redis.Start()) << "cannot start redis-server";

  RedisSettings settings;
  settings.Address = redis.Address();
  settings.Pass = "fault-test";
  settings.DialTimeout = 500ms;
  settings.ReadTimeout = 500ms;
  settings.WriteTimeout = 500ms;
  settings.MinIdle = 2;
  auto client = NewRedisClient(settings);
  ASSERT_FALSE(client.err) << client.err.message();
  Cache cache;
  cache.SetAdapter(NewRedisAdapter(client.value));
  ASSERT_FALSE(cache.Set("k", "before"));

  redis.Stop();
  // Every kind of call, from several threads at once, over pooled
  // connections the server has dropped and over new dials that fail.
  std::atomic<int> successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (!cache.Set("k", "during")) ++successes;
        if (!cache.Get("k").err) ++successes;
        if (!cache.Contains("k").err) ++successes;
        if (!cache.Remove("k")) ++successes;
      }
    });
  }
  auto start = Clock::now();
  for (auto& th : threads) th.join();
  EXPECT_EQ(successes, 0);
  EXPECT_LT(Clock::now() - start, 30s);
  auto got = cache.Get("k");
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.message().find("fault-test"), std::string::npos) << got.err.message();

  ASSERT_TRUE(redis.Start());
  Error err;
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    err = cache.Set("k", "after");
    if (!err) break;
  }
  ASSERT_FALSE(err) << err.message();
  auto back = cache.Get("k");
  ASSERT_FALSE(back.err) << back.err.message();
  EXPECT_EQ(back.value, std::optional<std::string>("after"));
}

}  // namespace
}  // namespace velmora::cache
