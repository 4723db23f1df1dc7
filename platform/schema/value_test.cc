/*
 * Pins down how times and integer lists are read from text and how numbers outside a field's range
 * are refused. The time tests parse fixed literals and send a few instants through format and
 * parse; the list tests call ParseIntList directly. The range tests go through Traits for the
 * field's type and compare whole error messages, so rewording one in value.h fails here.
 */
#include "platform/schema/value.h"

#include <gtest/gtest.h>

namespace velmora::schema {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(TimeTextTest, ReadsPostgresAndJsonForms) {
  // The offset is subtracted to reach UTC: 08:00 at +08 is midnight. A fraction counts forward
  // even before the epoch, so 23:59:59.5 is -1 s plus 0.5 s, or -0.5 s.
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
  // PostgreSQL can print infinity for a timestamptz, but no TimePoint stands for it, so it must
  // fail like the truncated forms.
  for (const char* bad : {"", "2025-06-01", "2025-06-01 00:00", "2025-06-01 00:00:00+", "infinity"})
    EXPECT_TRUE(ParseTimeSql(bad).err) << bad;
}

TEST(TimeTextTest, WrittenFormsReadBack) {
  for (TimePoint t : {system_clock::from_time_t(1748736000) + microseconds(123456),
                      system_clock::from_time_t(0) - seconds(1), system_clock::from_time_t(0)}) {
    // One second before the epoch is -1 as a time_t, which mktime also returns on failure; here it
    // must count as a time.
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

// A value outside the field's range is refused, never narrowed.
TEST(RangeTest, JsonAndColumnValuesOutOfRangeAreErrors) {
  auto from_json = [](auto field, const char* json) {
    return Traits<decltype(field)>::FromJson(field, Json::parse(json)).message();
  };
  auto from_cell = [](auto field, const char* cell, ColumnForm form) {
    return Traits<decltype(field)>::FromCell(field, std::string(cell), form).message();
  };
  EXPECT_EQ(from_json(uint32_t{}, "-1"),
            "expected an unsigned 32-bit integer (0..4294967295), got -1");
  EXPECT_EQ(from_json(uint8_t{}, "300"), "expected an unsigned 8-bit integer (0..255), got 300");
  EXPECT_EQ(from_json(int8_t{}, "-129"), "expected a signed 8-bit integer (-128..127), got -129");
  // 2^63 is one above the int64_t maximum. The JSON library holds it as unsigned, so
  // IntegerFromJson compares it as uint64_t and it cannot wrap to a negative number.
  EXPECT_EQ(from_json(int64_t{}, "9223372036854775808"),
            "expected a signed 64-bit integer (-9223372036854775808..9223372036854775807), got "
            "9223372036854775808");
  EXPECT_EQ(from_json(int32_t{}, "1.5"),
            "expected a signed 32-bit integer (-2147483648..2147483647), got 1.5");
  // 1e39 is finite as a double but above the float maximum of about 3.4e38.
  EXPECT_EQ(from_json(float{}, "1e39"), "number 1e+39 is out of range");
  EXPECT_EQ(from_json(std::vector<uint32_t>{}, "[1,4294967296]"),
            "element 1: expected an unsigned 32-bit integer (0..4294967295), got 4294967296");
  EXPECT_EQ(from_cell(std::vector<int32_t>{}, "{1,4294967296}", ColumnForm::kArray),
            "element 1: 4294967296 is out of range for a signed 32-bit integer "
            "(-2147483648..2147483647)");
  EXPECT_EQ(from_cell(std::vector<uint8_t>{}, "[-1]", ColumnForm::kJson),
            "element 0: -1 is out of range for an unsigned 8-bit integer (0..255)");
  // from_chars fails above 65535 just as it does on text that is no number, so the message names
  // no range.
  EXPECT_EQ(from_cell(uint16_t{}, "70000", ColumnForm::kText), "invalid number \"70000\"");
  // The bounds themselves are values.
  EXPECT_EQ(from_json(uint32_t{}, "4294967295"), "");
  EXPECT_EQ(from_json(int8_t{}, "-128"), "");
  EXPECT_EQ(from_json(std::vector<int64_t>{}, "[-9223372036854775808]"), "");
  EXPECT_EQ(from_cell(std::vector<uint32_t>{}, "{0,4294967295}", ColumnForm::kArray), "");
}

}  // namespace
}  // namespace velmora::schema
