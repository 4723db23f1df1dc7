#include "platform/schema/value.h"

#include <gtest/gtest.h>

namespace velmora::schema {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(TimeTextTest, ReadsPostgresAndJsonForms) {
  const TimePoint base = system_clock::from_time_t(1748736000);  // 2025-06-01 00:00:00 UTC
  const struct {
    const char* text;
    bool json;
    TimePoint want;
  } cases[] = {
      {"2025-06-01 00:00:00+00", false, base},
      {"2025-06-01 08:00:00+08", false, base},
      {"2025-06-01 05:30:00.25+05:30", false, base + microseconds(250000)},
      {"2025-05-31 19:00:00-05", false, base},
      {"1969-12-31 23:59:59.5+00", false, system_clock::from_time_t(0) - microseconds(500000)},
      {"2025-06-01T00:00:00Z", true, base},
      {"2025-06-01T08:00:00.000001+08:00", true, base + microseconds(1)},
  };
  for (const auto& c : cases) {
    auto got = c.json ? ParseTimeJson(c.text) : ParseTimeSql(c.text);
    ASSERT_FALSE(got.err) << c.text << ": " << got.err.message();
    EXPECT_EQ(got.value, c.want) << c.text;
  }
  for (const char* bad : {"", "2025-06-01", "2025-06-01 00:00", "2025-06-01 00:00:00+", "infinity"})
    EXPECT_TRUE(ParseTimeSql(bad).err) << bad;
}

TEST(TimeTextTest, WrittenFormsReadBack) {
  for (TimePoint t : {system_clock::from_time_t(1748736000) + microseconds(123456),
                      system_clock::from_time_t(0) - seconds(1), system_clock::from_time_t(0)}) {
    EXPECT_EQ(ParseTimeSql(FormatTimeSql(t)).value, t) << FormatTimeSql(t);
    EXPECT_EQ(ParseTimeJson(FormatTimeJson(t)).value, t) << FormatTimeJson(t);
  }
}

TEST(ListCellTest, ArrayJsonAndTextForms) {
  EXPECT_EQ(ParseIntList(std::string("{1,-2,3}"), ColumnForm::kArray).value,
            (std::vector<int64_t>{1, -2, 3}));
  EXPECT_EQ(ParseIntList(std::string("{}"), ColumnForm::kArray).value, std::vector<int64_t>{});
  EXPECT_EQ(ParseIntList(std::string("[4000000000]"), ColumnForm::kJson).value,
            std::vector<int64_t>{4000000000});
  EXPECT_EQ(ParseIntList(std::string(""), ColumnForm::kText).value, std::vector<int64_t>{});
  EXPECT_TRUE(ParseIntList(std::string("{1,NULL}"), ColumnForm::kArray).err);
  EXPECT_TRUE(ParseIntList(std::string("{\"a\"}"), ColumnForm::kJson).err);
}

}  // namespace
}  // namespace velmora::schema
