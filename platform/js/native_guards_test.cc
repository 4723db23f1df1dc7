// The guard in front of JSON.parse: refused before the work starts when the
// text is too long or nested too deep, and otherwise the built-in exactly.
#include "platform/js/native_guards.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/js/test_outcome.h"

namespace velmora::js {
namespace {

using testing::Outcome;

TEST(NativeGuards, JsonParseBeyondItsLimitsIsRefusedAndWithinThemUnchanged) {
  const std::string deepest = std::to_string(kMaxJsonNesting);
  const std::string deeper = std::to_string(kMaxJsonNesting + 1);
  const std::string longest = std::to_string(kMaxJsonText);
  struct Case {
    std::string source;
    std::string outcome;  // the result, or the start of the error after the place
  } cases[] = {
      {"var result = JSON.parse('[1, {\"a\": \"b\"}]')[1].a", "b"},
      {"var result = JSON.parse('[1, 2]', (k, v) => Array.isArray(v) ? v.length : v)", "2"},
      {"var result = [JSON.parse.name, JSON.parse.length].join()", "parse,2"},
      {"var d = Object.getOwnPropertyDescriptor(JSON, 'parse');"
       "var result = [d.writable, d.enumerable, d.configurable].join()",
       "true,false,true"},
      {"var result = JSON.parse(null)", "null"},
      {"var result = JSON.parse({ toString() { return '7'; } })", "7"},
      // Brackets inside strings are not nesting.
      {"var result = JSON.parse('\"' + '['.repeat(1000) + '\"').length", "1000"},
      {"var result = JSON.parse('['.repeat(" + deepest + ") + ']'.repeat(" + deepest + ")).length",
       "1"},
      {"var result = JSON.parse('['.repeat(" + deeper + ") + ']'.repeat(" + deeper + "))",
       "RangeError: JSON.parse: text nested deeper than the limit of " + deepest + " levels"},
      {"var result = JSON.parse(' '.repeat(" + longest + ") + '1')",
       "RangeError: JSON.parse: text of " + std::to_string(kMaxJsonText + 1) +
           " characters is over the limit of " + longest},
      // However the script reaches it.
      {"var result = globalThis['JS' + 'ON'].parse('['.repeat(600) + ']'.repeat(600))",
       "RangeError: JSON.parse: text nested"},
      {"Object.getOwnPropertyNames(globalThis);"
       "var result = JSON.parse('{\"a\":'.repeat(600) + '1' + '}'.repeat(600))",
       "RangeError: JSON.parse: text nested"},
      {"var result = JSON.parse(undefined)", "SyntaxError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 120));
    std::string outcome = Outcome(c.source);
    if (c.outcome.find("Error") == std::string::npos) {
      EXPECT_EQ(outcome, c.outcome);
    } else {
      EXPECT_NE(outcome.find(": " + c.outcome), std::string::npos) << outcome;
    }
  }
}

}  // namespace
}  // namespace velmora::js
