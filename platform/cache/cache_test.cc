#include "platform/cache/cache.h"

#include <thread>

#include <gtest/gtest.h>

#include "testing/eventually.h"

namespace velmora::cache {
namespace {

using namespace std::chrono_literals;
using velmora::testing::Eventually;

TEST(MemoryCache, ValuesRoundTripExactly) {
  Cache cache;
  const std::string values[] = {"plain", "", std::string("nul\0inside", 10), "\xff\xfe binary",
                                "宠物"};
  for (const std::string& v : values) {
    ASSERT_FALSE(cache.Set("k", v));
    auto got = cache.Get("k");
    ASSERT_FALSE(got.err);
    ASSERT_TRUE(got.value.has_value());
    EXPECT_EQ(*got.value, v);
  }
  ASSERT_FALSE(cache.Remove("k"));
  EXPECT_FALSE(cache.Get("k").value.has_value());
  EXPECT_FALSE(cache.Contains("k").value);
  EXPECT_FALSE(cache.Remove("never-set")) << "removing an absent key is not an error";
}

TEST(MemoryCache, EntriesExpire) {
  Cache cache;
  ASSERT_FALSE(cache.Set("short", "v", 50ms));
  ASSERT_FALSE(cache.Set("forever", "v"));
  ASSERT_FALSE(cache.Set("renewed", "v", 50ms));
  ASSERT_FALSE(cache.Set("renewed", "v2"));  // a new Set replaces the expiry too
  EXPECT_TRUE(Eventually([&] { return !cache.Contains("short").value; }));
  EXPECT_FALSE(cache.Get("short").value.has_value());
  EXPECT_TRUE(cache.Contains("forever").value);
  EXPECT_EQ(cache.Get("renewed").value, "v2");
}

// Expired entries that nobody reads again are dropped by the sweeper.
TEST(MemoryCache, SweeperDropsUnreadExpiredEntries) {
  MemoryAdapter mem;
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(mem.Set("k" + std::to_string(i), "v", 10ms));
  ASSERT_FALSE(mem.Set("keep", "v", 0ms));
  EXPECT_TRUE(Eventually([&] { return mem.Size() == 1; }, 5s)) << mem.Size() << " entries left";
}

// A cache held by a static that was constructed before the shared timer is
// destroyed after it, at exit; that must still end cleanly.
std::unique_ptr<Cache> cache_outliving_timer;

TEST(MemoryCache, CacheMayOutliveTheTimerAtExit) {
  // Re-run the binary for the child: a plain fork would copy the timer
  // thread's wait state without the thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cache_outliving_timer = std::make_unique<Cache>();
        if (cache_outliving_timer->Set("k", "v", 10ms)) std::exit(1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MemoryCache, ConcurrentUse) {
  Cache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string key = "k" + std::to_string(i % 50);
        EXPECT_FALSE(cache.Set(key, std::to_string(t), (i % 3) * 1ms));
        EXPECT_FALSE(cache.Get(key).err);
        if (i % 7 == 0) {
          EXPECT_FALSE(cache.Remove(key));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace velmora::cache
