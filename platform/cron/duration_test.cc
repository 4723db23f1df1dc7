/*
 * Checks ParseDuration by its results alone: accepted texts by their exact milliseconds, malformed
 * ones by the exact message, and numbers of extreme length by the kind, ending and size of the
 * error.
 */
#include "platform/cron/duration.h"

#include <gtest/gtest.h>

namespace velmora::cron {
namespace {

using std::chrono::milliseconds;

TEST(ParseDuration, Forms) {
  struct Case {
    const char* text;
    int64_t ms;
  } cases[] = {
      {"5s", 5000},      {"200ms", 200},   {"1m", 60000},  {"1m30s", 90000},
      {"1.5h", 5400000}, {"2", 2000},      {"0.25", 250},  {"0", 0},
      {"100us", 1},      {"1500000ns", 2}, {" 3s ", 3000}, {"1h2m3s4ms", 3723004},
  };
  for (const Case& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d.err) << c.text << ": " << d.err.message();
    // Fractions of a millisecond round up: "100us" is 0.1 ms and gives 1, "1500000ns" is 1.5 ms
    // and gives 2.
    EXPECT_EQ(d.value, milliseconds(c.ms)) << c.text;
  }
}

TEST(ParseDuration, RejectsMalformed) {
  // "5s3" fails because a number without a unit must stand alone, and "5 s" because spaces are
  // dropped only at the ends.
  for (const char* text : {"", "s", "5x", "-5s", "5s3", "1..5s", "abc", "5 s", "1e3s"}) {
    auto d = ParseDuration(text);
    ASSERT_TRUE(d.err) << text;
    EXPECT_EQ(d.err.message(), "invalid duration \"" + std::string(text) + "\"");
  }
}

// However many digits a number has, parsing answers: a duration too long
// for any setting is refused as not fitting, a tiny one rounds up.
TEST(ParseDuration, NumbersOfAnyLength) {
  // 400 nines exceed the range of a double and read as infinity; 99999999999h stays finite, at
  // about 3.6e23 ns, but is over the limit.
  const std::string nines(400, '9');
  const std::string texts[] = {nines + "s", nines, "99999999999h", "1" + nines + ".5ms"};
  for (const std::string& text : texts) {
    auto d = ParseDuration(text);
    ASSERT_TRUE(d.err) << text;
    EXPECT_TRUE(d.err.is(ErrorKind::kInvalidInput));
    EXPECT_TRUE(d.err.message().ends_with("does not fit: at most 1e18 nanoseconds"))
        << d.err.message();
    EXPECT_LT(d.err.message().size(), 120u) << "the text is quoted cut short";
  }
  auto tiny = ParseDuration("0." + std::string(400, '0') + "1s");
  ASSERT_FALSE(tiny.err) << tiny.err.message();
  EXPECT_EQ(tiny.value, milliseconds(1));
}

}  // namespace
}  // namespace velmora::cron
