/*
 * Runs RenderDefault and IsPlainSqlType over tables of inputs and compares the SQL, or expects a
 * refusal. The moment is passed in as `now`, so results do not depend on the day of the run. The
 * time-of-day test also pins the process zone through LocalZone, because RenderDefault turns that
 * moment into a local date.
 */
#include "platform/schema/defaults.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace velmora::schema {
namespace {

// RenderDefault looks at the kind alone, so the other two members do not affect these cases.
constexpr ValueType kInt32{Kind::kInt, 32, false};
constexpr ValueType kUint32{Kind::kUint, 32, false};
constexpr ValueType kFloat64{Kind::kFloat, 64, false};
constexpr ValueType kString{Kind::kString, 0, false};
constexpr ValueType kList{Kind::kList, 32, true};
constexpr ValueType kObject{Kind::kObject, 0, false};
constexpr ValueType kTime{Kind::kTime, 0, false};
constexpr ValueType kBool{Kind::kBool, 8, false};

// Runs the test body with the process zone set to `zone`.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    // Copied into a string before setenv, which may invalidate what getenv returned.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", zone, 1);
    // localtime_r need not look at TZ by itself, so tzset must follow each change of it.
    tzset();
  }
  ~LocalZone() {
    if (saved_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", saved_.c_str(), 1);
    tzset();
  }

 private:
  std::string saved_;
};

// timegm takes the fields as UTC whatever TZ says; mktime would shift them by the local zone. June
// 2025 goes in as year 125, month 5.
TimePoint Utc(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TEST(RenderDefaultTest, RendersByValueType) {
  const TimePoint now = Utc(2025, 6, 1, 12, 0);
  // The bare NULL for a string shows that the null rule goes before the quoting by kind. "''" is
  // trimmed to nothing and quoted again for a string, but passed through as written for a list.
  const struct {
    ValueType type;
    const char* setting;
    const char* sql;
  } cases[] = {
      {kInt32, "0", "0"},           {kUint32, "1", "1"},
      {kInt32, "-3", "-3"},         {kFloat64, "1.00", "1"},
      {kFloat64, "1.50", "1.5"},    {kString, "''", "''"},
      {kString, "'abc'", "'abc'"},  {kString, "\"abc\"", "'abc'"},
      {kString, "it's", "'it''s'"}, {kString, "x", "'x'"},
      {kList, "'[]'", "'[]'"},      {kObject, "'{}'", "'{}'"},
      {kList, "''", "''"},          {kBool, "true", "true"},
      {kString, "NULL", "NULL"},    {kInt32, "nextval('s')", "nextval('s')"},
      {kString, "now()", "now()"},
  };
  for (const auto& c : cases) {
    auto r = RenderDefault(c.type, c.setting, now);
    EXPECT_FALSE(r.err) << c.setting << ": " << r.err.message();
    EXPECT_EQ(r.value, c.sql) << c.setting;
  }
}

TEST(RenderDefaultTest, TimeOfDayTakesTodayInLocalZone) {
  LocalZone zone("Asia/Shanghai");
  // 20:30 UTC on 31 May is already 1 June in Shanghai (UTC+8).
  const TimePoint now = Utc(2025, 5, 31, 20, 30);
  const struct {
    const char* setting;
    const char* sql;
  } cases[] = {
      {"0", "'2025-06-01 00:00:00'"},
      {"8:30", "'2025-06-01 08:30:00'"},
      {"23:59:59.250", "'2025-06-01 23:59:59.25'"},
      {"2024-02-29", "'2024-02-29 00:00:00'"},
      {"2024-02-29 10:00:00", "'2024-02-29 10:00:00'"},
  };
  for (const auto& c : cases) {
    auto r = RenderDefault(kTime, c.setting, now);
    EXPECT_FALSE(r.err) << c.setting << ": " << r.err.message();
    EXPECT_EQ(r.value, c.sql) << c.setting;
  }
  // The next day moves the midnight.
  EXPECT_EQ(RenderDefault(kTime, "0", now + std::chrono::hours(24)).value, "'2025-06-02 00:00:00'");
}

TEST(RenderDefaultTest, RefusesTextThatIsNotOneValue) {
  const TimePoint now{};
  // "(select 1)" lacks a function name, 25 is past the last hour, and "nan" parses as a float but
  // is not finite.
  const struct {
    ValueType type;
    std::string setting;
  } cases[] = {
      {kList, "'[]'); DROP TABLE x; --"},
      {kList, "[]"},
      {kInt32, "1; DROP TABLE x"},
      {kObject, "(select 1)"},
      {kTime, "yesterday"},
      {kTime, "25:00"},
      {kFloat64, "nan"},
      {kFloat64, "-inf"},
      // Refused at once, not after backtracking over the ways to split the quotes.
      {kString, "f('" + std::string(60, '\'') + ";)"},
  };
  for (const auto& c : cases) EXPECT_TRUE(RenderDefault(c.type, c.setting, now).err) << c.setting;
}

TEST(PlainSqlTypeTest, AcceptsTypeNamesOnly) {
  for (const char* ok : {"jsonb", "int[]", "varchar(255)", "decimal(6,2)", "double precision"})
    EXPECT_TRUE(IsPlainSqlType(ok)) << ok;
  // "text DEFAULT 1" fails because a further word may hold letters only, and "varchar(a)" because
  // arguments must be digits.
  for (const char* bad : {"int; DROP TABLE x", "text DEFAULT 1", "int)", "", "varchar(a)"})
    EXPECT_FALSE(IsPlainSqlType(bad)) << bad;
}

}  // namespace
}  // namespace velmora::schema
