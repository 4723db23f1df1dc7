#include "common/utils/error.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ErrorTest, NoErrorIsFalseAndEmpty) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.message(), "");
  EXPECT_FALSE(e.cause());
}

TEST(ErrorTest, WrapJoinsPrefixAndKeepsCause) {
  Error cause("SyntaxError: bad token");
  Error e = Error::Wrap("compile boss script", cause);
  EXPECT_EQ(e.message(), "compile boss script: SyntaxError: bad token");
  EXPECT_EQ(e.cause().message(), "SyntaxError: bad token");
  EXPECT_EQ(e.root().message(), "SyntaxError: bad token");
}

TEST(ErrorTest, DescribeListsCausesTheMessageHides) {
  Error e("failed to connect database", Error("password authentication failed"));
  EXPECT_EQ(e.Describe(), "failed to connect database\ncaused by: password authentication failed");
  Error wrapped = Error::Wrap("outer", Error("inner"));
  EXPECT_EQ(wrapped.Describe(), "outer: inner");
}

TEST(ErrorTest, PanicCarriesTheError) {
  try {
    throw Panic(Error("top", Error("why")));
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "top");
    EXPECT_EQ(p.error().cause().message(), "why");
  }
}

}  // namespace
}  // namespace velmora
