// The work a thread does between calls: compiled scripts kept per text,
// prepared globals, collections between calls.  Whatever a call finds
// ready, it must behave exactly as a call that made everything itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/js/engine.h"
#include "platform/js/test_outcome.h"

namespace velmora::js {
namespace {

using testing::Outcome;

class BetweenCalls : public ::testing::Test {
 protected:
  void TearDown() override {
    SetScriptCacheLimits({});
    SetWarmGlobals(2);
  }
  static void NoCache() { SetScriptCacheLimits({0, 0}); }
};

TEST_F(BetweenCalls, KeptScriptBehavesAsAFreshCompile) {
  const std::vector<std::string> scripts = {
      "var result = [1, 2, 3].map(x => x * 2).join();",
      "function f() { return 'f:' + typeof this; }\nvar result = f() + f.toString();",
      "var result = new Error('x').stack;",
      "\n\n   null.x;",
      "function g() {\n  throw new TypeError('deep');\n}\ng();",
      "try { undefined(); } catch (e) { var result = e.message + ' ' + e.lineNumber; }",
      "\nvar result = (function () {",
      "x = ;",
      "'use strict'; undeclared = 1;",
  };
  for (const std::string& source : scripts) {
    SCOPED_TRACE(source);
    NoCache();
    std::string fresh = Outcome(source);
    SetScriptCacheLimits({});
    std::size_t hits = CurrentThreadStats().scripts.hits;
    EXPECT_EQ(Outcome(source), fresh);  // compiled and kept
    EXPECT_EQ(Outcome(source), fresh);  // from the cache, unless it failed to compile
    bool compiles = fresh.rfind("compile: ", 0) != 0;
    EXPECT_EQ(CurrentThreadStats().scripts.hits, hits + (compiles ? 1 : 0));
  }
}

TEST_F(BetweenCalls, CacheStaysWithinItsBounds) {
  SetScriptCacheLimits({4, std::size_t{1} << 20});
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Outcome("var result = " + std::to_string(i) + ";"), std::to_string(i));
    StencilCacheStats stats = CurrentThreadStats().scripts;
    EXPECT_LE(stats.entries, 4u);
    EXPECT_LE(stats.bytes, std::size_t{1} << 20);
  }
  // The most recent scripts are still there.
  std::size_t hits = CurrentThreadStats().scripts.hits;
  EXPECT_EQ(Outcome("var result = 9;"), "9");
  EXPECT_EQ(CurrentThreadStats().scripts.hits, hits + 1);

  // A script over the byte bound runs but is never kept.
  SetScriptCacheLimits({4, 16 << 10});
  std::string big = "var result = '" + std::string(32 << 10, 'x') + "'.length;";
  EXPECT_EQ(Outcome(big), std::to_string(32 << 10));
  StencilCacheStats stats = CurrentThreadStats().scripts;
  EXPECT_LE(stats.bytes, std::size_t{16} << 10);
  hits = stats.hits;
  EXPECT_EQ(Outcome(big), std::to_string(32 << 10));
  EXPECT_EQ(CurrentThreadStats().scripts.hits, hits);
}

TEST_F(BetweenCalls, PreparedGlobalIsNeverOneAScriptTouched) {
  const std::string script =
      "var result = [typeof leaked, typeof globalThis.prop, 'polluted' in {},\n"
      "              typeof Array.prototype.extra].join();\n"
      "var leaked = 1; globalThis.prop = 2; Object.prototype.polluted = true;\n"
      "Array.prototype.extra = 3;";
  const std::string untouched = "undefined,undefined,false,undefined";
  SetWarmGlobals(2);
  for (int i = 0; i < 5; ++i) {
    Prewarm();
    EXPECT_EQ(CurrentThreadStats().warm_ready, 2u);
    std::size_t used = CurrentThreadStats().warm_used;
    EXPECT_EQ(Outcome(script), untouched);
    EXPECT_EQ(Outcome(script), untouched);
    EXPECT_EQ(CurrentThreadStats().warm_used, used + 2);
  }
  // With the pool used up, or switched off, calls make their own globals.
  EXPECT_EQ(Outcome(script), untouched);
  SetWarmGlobals(0);
  Prewarm();
  EXPECT_EQ(CurrentThreadStats().warm_ready, 0u);
  EXPECT_EQ(Outcome(script), untouched);
}

TEST_F(BetweenCalls, PreparedGlobalHasEveryStandardClass) {
  const std::string script =
      "var result = [typeof Object.keys, typeof Function.prototype.call, Array.isArray([]),\n"
      "  typeof Error.captureStackTrace, typeof Promise, typeof Map, typeof JSON.parse,\n"
      "  typeof Math.max, typeof Symbol.iterator, typeof Reflect.ownKeys].join();";
  SetWarmGlobals(0);
  std::string cold = Outcome(script);
  SetWarmGlobals(1);
  Prewarm();
  EXPECT_EQ(Outcome(script), cold);
  EXPECT_EQ(cold,
            "function,function,true,undefined,function,function,function,function,symbol,"
            "function");
}

// A thread that does its idle work between calls never collects inside one.
TEST_F(BetweenCalls, IdleThreadCollectsBetweenCallsOnly) {
  Prewarm();
  ThreadStats before = CurrentThreadStats();
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(Outcome("var result = {a: [1, 2, 3]}.a.length;"), "3");
    Prewarm();
  }
  ThreadStats after = CurrentThreadStats();
  EXPECT_GT(after.collections_between_calls, before.collections_between_calls);
  EXPECT_EQ(after.collection_slices_in_calls, before.collection_slices_in_calls);
}

// Idle work that finds a collection due but none under way (the thread made
// many prepared globals and no call ran since to start one) collects whole.
TEST_F(BetweenCalls, IdleCollectsWhatNoCallStarted) {
  SetWarmGlobals(200);
  Prewarm();
  ThreadStats before = CurrentThreadStats();
  Prewarm();
  ThreadStats after = CurrentThreadStats();
  EXPECT_EQ(after.collections_between_calls, before.collections_between_calls + 1);
  EXPECT_EQ(Outcome("var result = [1, 2].length;"), "2");
}

}  // namespace
}  // namespace velmora::js
