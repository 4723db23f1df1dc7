// The guards in front of JSON.parse and the string built-ins: refused before
// the work starts when the input is too big for its limit, and otherwise the
// built-in exactly.
#include "platform/js/native_guards.h"

#include <chrono>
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

// The string guards: the heap limit of the call bounds the whole-string
// built-ins by the receiver's size, the search family is bounded by text
// length × pattern length once the pattern is long, and below both the
// built-ins answer as ever, with their own names and lengths.
TEST(NativeGuards, StringBuiltinsBeyondTheirLimitsAreRefusedAndWithinThemUnchanged) {
  Limits small;
  small.heap_bytes = std::size_t{12} << 20;
  small.time = std::chrono::seconds(60);  // the refusals are what is tested
  struct Case {
    std::string source;
    std::string outcome;  // the result, or the error after the place
  } cases[] = {
      {"var result = 'Abc'.toUpperCase() + 'e\\u0301'.normalize().length + 'a,b'.split(',').length",
       "ABC12"},
      {"var result = ['x'.indexOf.name, 'x'.indexOf.length, 'x'.split.length, "
       "'x'.normalize.length].join()",
       "indexOf,1,2,0"},
      {"var result = String.prototype.includes.call(new String('abc'), 'c')", "true"},
      // A pattern of 256 characters is cheap, however long the text.
      {"var result = 'a'.repeat(1 << 20).indexOf('a'.repeat(255) + 'b')", "-1"},
      {"var result = 'a'.repeat(1 << 16).includes('a'.repeat(1 << 15) + 'b')", "false"},
      {"var result = 'a'.repeat(1 << 20).indexOf('a'.repeat(1 << 13) + 'b')",
       "RangeError: String.prototype.indexOf: a search for 8193 characters in 1048576"},
      {"var result = 'a'.repeat(1 << 20).replaceAll('a'.repeat(1 << 13) + 'b', '')",
       "RangeError: String.prototype.replaceAll: a search"},
      // 3 Mi characters at 6 bytes each pass 12 MiB; 1 Mi do not.
      {"var result = 'a'.repeat(1 << 20).toUpperCase().length", "1048576"},
      {"var result = 'a'.repeat(3 << 20).toUpperCase()", "heap limit of 12 MiB reached ("},
      {"var result = 'a'.repeat(1 << 20).localeCompare('a'.repeat(1 << 20))",
       "heap limit of 12 MiB reached ("},
      // Nothing was allocated: a script that catches the refusal goes on.
      {"try { 'a'.repeat(3 << 20).normalize(); } catch (e) { "
       "var result = e.message.startsWith('heap limit of 12 MiB reached (18874368 more') }",
       "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 120));
    std::string outcome = Outcome(c.source, small);
    if (c.outcome.find("Error") == std::string::npos &&
        c.outcome.find("limit") == std::string::npos) {
      EXPECT_EQ(outcome.substr(0, 200), c.outcome);
    } else {
      EXPECT_NE(outcome.find(": " + c.outcome), std::string::npos) << outcome.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace velmora::js
