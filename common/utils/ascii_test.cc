/*
 * Checks that the ASCII helpers change or match ASCII characters alone, passing the bytes of other
 * characters through untouched.
 */
#include "common/utils/ascii.h"

#include <gtest/gtest.h>

namespace velmora::ascii {
namespace {

TEST(AsciiTest, TouchesOnlyAsciiLettersAndBlanks) {
  EXPECT_EQ(Lower("Not Null ÄÖ 是否"), "not null ÄÖ 是否");
  EXPECT_EQ(Upper("uniqueIndex,priority é"), "UNIQUEINDEX,PRIORITY é");
  EXPECT_EQ(Trim(" \t\r\n\v\fcolumn \xc2\xa0"), "column \xc2\xa0");  // NBSP is no ASCII blank
  EXPECT_EQ(Trim("   "), "");
  EXPECT_TRUE(EqualsIgnoreCase("Asia/Shanghai", "asia/SHANGHAI"));
  // Only case is ignored; a trailing blank still makes two strings differ.
  EXPECT_FALSE(EqualsIgnoreCase("Asia/Shanghai", "Asia/Shanghai "));
  EXPECT_FALSE(EqualsIgnoreCase("É", "é"));
}

}  // namespace
}  // namespace velmora::ascii
