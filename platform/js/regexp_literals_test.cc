// Regular expression literals past kMaxRegExpSource are refused before the
// engine compiles them, however the source reaches it; other long lines,
// and literals up to the limit, run as before.
#include "platform/js/regexp_literals.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/js/native_guards.h"
#include "platform/js/test_outcome.h"

namespace velmora::js {
namespace {

using testing::Outcome;

std::string Letters(std::size_t n) { return std::string(n, 'a'); }

std::string Repeat(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

TEST(RegExpLiterals, PastTheLimitRefusedBeforeTheyCompile) {
  const std::string limit = std::to_string(kMaxRegExpSource);
  const std::string over = Letters(kMaxRegExpSource + 1);
  const std::string refused = "regular expression literal of " +
                              std::to_string(kMaxRegExpSource + 1) +
                              " characters is over the limit of " + limit;
  // A string of JavaScript that evaluates to `code`.
  auto quoted = [](const std::string& code) { return "'" + code + "'"; };
  struct Case {
    std::string source;
    std::string outcome;  // the result, or the start of the error with its step
  };
  const Case cases[] = {
      {"var result = /" + over + "/.test('a')", "compile: test.js: " + refused},
      {"var result = `${/" + over + "/.source}`", "compile: test.js: " + refused},
      {"var result = eval(" + quoted("/" + over + "/.source.length") + ")",
       "run: test.js:1:14: EvalError: call to eval() blocked by CSP"},
      {"var result = Function(" + quoted("return /" + over + "/") + ")()",
       "run: test.js:1:22: EvalError: call to Function() blocked by CSP"},
      // Up to the limit, and long lines without a long literal.
      {"var result = /" + Letters(kMaxRegExpSource) + "/.source.length", limit},
      {"var result = eval(" + quoted("/" + Letters(kMaxRegExpSource) + "/.source.length") + ")",
       limit},
      {"var result = '/" + over + "/'.length", std::to_string(kMaxRegExpSource + 3)},
      {"var result = 8" + Repeat(" / 1", 2000), "8"},
      {"var result = eval(" + quoted("\"" + std::string(5000, '/') + "\".length") + ")", "5000"},
      // Reflect.parse, used for the check, never reaches a call.
      {"var result = typeof Reflect.parse", "undefined"},
      // Source that does not parse is reported by the compile, with where.
      {"var result = (/" + over + "/", "compile: test.js:1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 80));
    std::string outcome = Outcome(c.source);
    bool failed = c.outcome.rfind("compile:", 0) == 0 || c.outcome.rfind("run:", 0) == 0;
    EXPECT_EQ(failed ? outcome.substr(0, c.outcome.size()) : outcome, c.outcome) << outcome;
  }
}

}  // namespace
}  // namespace velmora::js
