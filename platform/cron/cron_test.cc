/*
 * Tests pattern parsing and the running scheduler separately. Parse and Next only calculate, so
 * tables of fixed UTC instants check them without waiting. Cron runs on the real clock with short
 * periods: its jobs change atomics on other threads, the test awaits expected firings with
 * Eventually, and it shows that a job stays silent by sleeping longer than its period.
 */
#include "platform/cron/cron.h"

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "testing/eventually.h"

namespace velmora::cron {
namespace {

using namespace std::chrono_literals;
using velmora::testing::Eventually;
using Clock = std::chrono::system_clock;

// Schedules are computed in local time; the tests pin it to UTC.
class UtcEnvironment : public ::testing::Environment {
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // setenv changes only the environment; tzset makes the C library adopt the new zone before a
    // test converts a time.
    tzset();
  }
};
// Registered during static initialization, ahead of the test run. GoogleTest takes ownership of
// the object, so nothing here deletes it.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

// timegm reads the fields as UTC whatever TZ says. Years count from 1900 and months from 0, so
// At(2025, 6, 7, ...) stores 125, 5 and 7.
Clock::time_point At(int year, int month, int day, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = hour, tm.tm_min = min, tm.tm_sec = sec;
  return Clock::from_time_t(timegm(&tm));
}

// In "0 5/20 * * * *" the minutes are 5, 25 and 45, so 12:26 moves on to 12:45. In "0 0 0 13 *
// FRI" Friday the 6th comes before the 13th and wins, since either day field is enough.
TEST(CronParse, NextFiringTimes) {
  struct Case {
    const char* pattern;
    Clock::time_point after, want;
  } cases[] = {
      // 2025-06-07 is a Saturday.
      {"*/15 * * * * *", At(2025, 6, 7, 12, 0, 7), At(2025, 6, 7, 12, 0, 15)},
      {"*/15 * * * * *", At(2025, 6, 7, 12, 0, 45), At(2025, 6, 7, 12, 1, 0)},
      {"0 30 9 * * MON-FRI", At(2025, 6, 7, 8, 0, 0), At(2025, 6, 9, 9, 30, 0)},
      {"0 0 0 31 * *", At(2025, 2, 10, 0, 0, 0), At(2025, 3, 31, 0, 0, 0)},
      {"0 0 0 29 2 *", At(2025, 1, 1, 0, 0, 0), At(2028, 2, 29, 0, 0, 0)},
      {"0 0 0 30 2 *", At(2025, 1, 1, 0, 0, 0), Clock::time_point::max()},
      // Both day fields restricted: either one matches.
      {"0 0 0 13 * FRI", At(2025, 6, 1, 0, 0, 0), At(2025, 6, 6, 0, 0, 0)},
      {"0 0 0 * * 7", At(2025, 6, 7, 0, 0, 0), At(2025, 6, 8, 0, 0, 0)},
      {"5,10-12 0 0 1 jan ?", At(2025, 1, 1, 0, 0, 5), At(2025, 1, 1, 0, 0, 10)},
      {"0 5/20 * * * *", At(2025, 6, 7, 12, 26, 0), At(2025, 6, 7, 12, 45, 0)},
      {"0 0 10-20/5 * * *", At(2025, 6, 7, 11, 0, 0), At(2025, 6, 7, 15, 0, 0)},
      {"@daily", At(2025, 12, 31, 23, 59, 59), At(2026, 1, 1, 0, 0, 0)},
      {"@hourly", At(2025, 6, 7, 12, 0, 0), At(2025, 6, 7, 13, 0, 0)},
      // Strictly after: a time that matches itself moves on.
      {"0 0 12 * * *", At(2025, 6, 7, 12, 0, 0), At(2025, 6, 8, 12, 0, 0)},
      {"@every 90s", At(2025, 6, 7, 12, 0, 0), At(2025, 6, 7, 12, 1, 30)},
  };
  for (const Case& c : cases) {
    auto s = Parse(c.pattern);
    ASSERT_FALSE(s.err) << c.pattern << ": " << s.err.message();
    EXPECT_EQ(s.value->Next(c.after), c.want) << c.pattern;
  }
}

TEST(CronParse, RejectsBadPatterns) {
  struct Case {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"", "invalid cron pattern \"\": empty pattern"},
      {"* * * * *", "want 6 fields (second minute hour day-of-month month day-of-week), got 5"},
      {"* * * * * * *", "got 7"},
      {"60 * * * * *", "second field \"60\": value out of range 0-59"},
      {"* * 24 * * *", "hour field \"24\": value out of range 0-23"},
      {"* * * 0 * *", "day of month field \"0\": value out of range 1-31"},
      {"* * * * 13 *", "month field \"13\": value out of range 1-12"},
      {"* * * * * 8", "day of week field \"8\": value out of range 0-7"},
      {"* * * * foo *", "month field \"foo\""},
      {"*/0 * * * * *", "second field \"*/0\": invalid step"},
      {"10-5 * * * * *", "second field \"10-5\": range start after its end"},
      {"1,,2 * * * * *", "second field \"1,,2\": empty list item"},
      {"? * * * * *", "second field \"?\""},
      {"@every", "@every takes one duration"},
      {"@every 0s", "@every needs a positive duration"},
      {"@every soon", "invalid duration \"soon\""},
      {"@fortnightly", "unknown shorthand @fortnightly"},
  };
  for (const Case& c : cases) {
    auto s = Parse(c.pattern);
    ASSERT_TRUE(s.err) << c.pattern;
    EXPECT_NE(s.err.message().find(c.error), std::string::npos)
        << c.pattern << " -> " << s.err.message();
    EXPECT_TRUE(
        s.err.message().starts_with("invalid cron pattern \"" + std::string(c.pattern) + "\": "))
        << s.err.message();
  }
}

TEST(Cron, RunsJobsAddedBeforeAndAfterStart) {
  Cron cron;
  std::atomic<int> every{0}, seconds{0};
  auto a = cron.AddFunc("@every 100ms", [&] { ++every; });
  ASSERT_FALSE(a.err);
  // Longer than the 100ms period, so a job counted from AddFunc instead of from Start() would have
  // fired by now.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(every, 0) << "a job ran before Start()";

  cron.Start();
  auto b = cron.AddFunc("* * * * * *", [&] { ++seconds; });
  ASSERT_FALSE(b.err);
  EXPECT_NE(a.value, b.value);
  EXPECT_TRUE(Eventually([&] { return every >= 3; }));
  EXPECT_TRUE(Eventually([&] { return seconds >= 1; }));

  EXPECT_TRUE(cron.Remove(a.value));
  EXPECT_FALSE(cron.Remove(a.value));
  std::this_thread::sleep_for(150ms);  // a run already launched may still land
  int after_remove = every;
  // More than three periods of the removed job, so one that was still scheduled would change the
  // count.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(every, after_remove);
  cron.Stop();
  EXPECT_FALSE(cron.Running());
}

TEST(Cron, StopWaitsForRunningJobs) {
  Cron cron;
  std::atomic<bool> started{false}, finished{false};
  ASSERT_FALSE(cron.AddFunc("@every 10ms",
                            [&] {
                              // exchange returns the old value: only the first run goes on to the
                              // long sleep, and the later ones return at once.
                              if (started.exchange(true)) return;
                              std::this_thread::sleep_for(200ms);
                              finished = true;
                            })
                   .err);
  cron.Start();
  // If Stop() came before the first firing, there would be no run to wait for and finished would
  // stay false.
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  cron.Stop();
  EXPECT_TRUE(finished);
}

TEST(Cron, IdleLoopDoesNotSpin) {
  Cron cron;
  ASSERT_FALSE(cron.AddFunc("0 0 0 1 1 *", [] {}).err);
  cron.Start();
  // std::clock adds up the CPU time of all threads in the process, so it includes the run loop's
  // thread. A loop that spun for the whole 500ms would use about 0.5 s, ten times the limit below.
  std::clock_t before = std::clock();
  std::this_thread::sleep_for(500ms);
  double cpu_seconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  EXPECT_LT(cpu_seconds, 0.05);
}

}  // namespace
}  // namespace velmora::cron
