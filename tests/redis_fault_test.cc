// A Redis that goes away after start-up: cache calls fail with errors (no
// crash, no hang past the time-outs) and work again once Redis is back.
// The test runs a Redis server of its own so that it can stop it.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cache/cache.h"
#include "platform/cache/redis.h"
#include "testing/eventually.h"
#include "testing/own_services.h"

namespace velmora::cache {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RedisFault, CacheCallsFailWhileRedisIsGoneAndRecover) {
  testing::OwnServices own("redis");
  ASSERT_TRUE(own.ok()) << "cannot start redis-server";
  const testing::RedisServer redis = own.Redis();

  RedisSettings settings;
  settings.Address = redis.addr;
  settings.Pass = redis.pass;
  settings.DialTimeout = 500ms;
  settings.ReadTimeout = 500ms;
  settings.WriteTimeout = 500ms;
  settings.MinIdle = 2;
  auto client = NewRedisClient(settings);
  ASSERT_FALSE(client.err) << client.err.message();
  Cache cache;
  cache.SetAdapter(NewRedisAdapter(client.value));
  ASSERT_FALSE(cache.Set("k", "before"));

  ASSERT_TRUE(own.Halt("redis"));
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
  EXPECT_EQ(got.err.message().find(redis.pass), std::string::npos) << got.err.message();

  ASSERT_TRUE(own.Resume("redis"));
  Error err;
  EXPECT_TRUE(testing::Eventually([&] { return !(err = cache.Set("k", "after")); }, 10s));
  ASSERT_FALSE(err) << err.message();
  auto back = cache.Get("k");
  ASSERT_FALSE(back.err) << back.err.message();
  EXPECT_EQ(back.value, std::optional<std::string>("after"));
}

}  // namespace
}  // namespace velmora::cache
