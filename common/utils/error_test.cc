/*
 * Follows errors from construction through wrapping to a thrown Panic, reading back message,
 * cause, kind and payload. The cases pin the lookup rule: the nearest error in the chain with its
 * own kind answers for kind, limit and position together.
 */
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
  // Wrap already puts "inner" into the message, so Describe adds no line, unlike the constructor
  // above that leaves the cause's text out.
  Error wrapped = Error::Wrap("outer", Error("inner"));
  EXPECT_EQ(wrapped.Describe(), "outer: inner");
}

TEST(ErrorTest, KindAndPayloadSurviveWrapping) {
  Error limit = Error::LimitReached(Limit::kTime, "time limit of 1000 ms exceeded");
  Error wrapped = Error::Wrap("hook run", limit);
  EXPECT_TRUE(wrapped.is(ErrorKind::kLimitReached));
  EXPECT_EQ(wrapped.limit(), Limit::kTime);
  EXPECT_EQ(wrapped.message(), "hook run: time limit of 1000 ms exceeded");
  // No position was passed, so line stays 0, which counts as unknown.
  EXPECT_FALSE(wrapped.position().known());
  // A limit reached while a script ran keeps where it ran.
  Error in_script = Error::LimitReached(Limit::kHeap, "heap limit", {"boss.js", 2, 5});
  EXPECT_EQ(Error::Wrap("run", in_script).position().column, 5u);

  Error script = Error::ScriptError("SyntaxError: bad token", {"boss.js", 3, 7});
  Error outer("compile failed", script);
  EXPECT_EQ(outer.kind(), ErrorKind::kScriptError);
  EXPECT_EQ(outer.position().file, "boss.js");
  EXPECT_EQ(outer.position().line, 3u);
  EXPECT_EQ(outer.position().column, 7u);

  // A wrapper's own kind wins over its cause's, and drops the payload.
  Error own = Error(ErrorKind::kUnavailable, "no database");
  EXPECT_EQ(Error("x", own).WithKind(ErrorKind::kInvalidInput).kind(), ErrorKind::kInvalidInput);
  EXPECT_EQ(Error("x", script).WithKind(ErrorKind::kOther).position().line, 0u);

  EXPECT_EQ(Error("plain").kind(), ErrorKind::kOther);
  // is() also needs an error to be present, so success matches no kind although kind() returns
  // kOther.
  EXPECT_FALSE(Error().is(ErrorKind::kOther));
  EXPECT_EQ(Error::NotFound("no boss 7").kind(), ErrorKind::kNotFound);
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
