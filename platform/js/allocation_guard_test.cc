// The engine's allocations counted per call, and the check in front of
// its large ones: it refuses the engine's buffers that would take a call
// past its heap limit, before the work starts, and nothing else.
#include "platform/js/allocation_guard.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/js/call_context.h"
#include "platform/js/call_observer.h"
#include "platform/js/test_outcome.h"

namespace velmora::js {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Runs `source` in a call with `heap_bytes` of heap, and time enough for
// a busy machine: the heap is what these tests are about.
std::string Outcome(const std::string& source, std::size_t heap_bytes) {
  Limits limits;
  limits.heap_bytes = heap_bytes;
  limits.time = std::chrono::seconds(60);
  return testing::Outcome(source, limits);
}

// Built-ins that work on a whole string in one native step, on a string of
// 8 Mi characters: each needs buffers of 8 MiB or more.
TEST(AllocationGuard, RefusesTheEnginesBuffersPastTheHeapLimitBeforeTheWork) {
  if (!kAllocationGuardInstalled) GTEST_SKIP() << "the sanitizer's malloc is not guarded";
  ASSERT_TRUE(InstallAllocationGuard()) << "the engine's imports were not redirected";
  const std::string big = "var s = '\\u00e9'.repeat(8 << 20); ";
  const std::string natives[] = {
      "var result = s.normalize('NFD').length",
      "var result = s.split('').length",
      "var result = s.localeCompare(s + 'x')",
      "var result = s.toUpperCase().length",
  };
  for (const std::string& native : natives) {
    SCOPED_TRACE(native);
    EXPECT_EQ(Outcome(big + native, 12 * kMiB),
              "run: heap limit of 12 MiB reached (out of memory)");
    // Under a limit with room for them, the same buffers are allocated.
    std::string allowed = Outcome(big + native, 256 * kMiB);
    EXPECT_EQ(allowed.rfind("run:", 0), std::string::npos) << allowed;
  }
}

// Big integers past kMaxBigIntBits are refused as the engine makes them,
// however the script gets there (and before a string's digits are read),
// and the call ends even if the script catches the refusal.  Up to the
// limit they are made as before.
TEST(AllocationGuard, BigIntegersPastTheirLimitEndTheCall) {
  if (!GuardsBigIntegers()) GTEST_SKIP() << "the sanitizer's malloc is not guarded";
  const std::string digits = "var d = '9'.repeat(300000); ";
  const std::string refused =
      "bits is over the limit of " + std::to_string(kMaxBigIntBits) + " bits";
  struct Case {
    std::string source;
    std::string outcome;  // the result, or what the error says after "run: "
  };
  const Case cases[] = {
      {digits + "var result = d == 1n", "BigInt of about 1003136 " + refused},
      {digits + "var result = d < 1n", "BigInt of about 1003136 " + refused},
      {digits + "var result = new BigInt64Array(1); result[0] = d;", refused},
      {digits + "new DataView(new ArrayBuffer(8)).setBigInt64(0, d);", refused},
      {digits + "var result = BigUint64Array.from([d]);", refused},
      {"var result = 2n ** 200000n", "BigInt of about 200064 " + refused},
      {"var result = 1n << 200000n", "BigInt of about 200064 " + refused},
      {"var a = 2n ** 70000n; var result = a * a", "BigInt of about 140032 " + refused},
      {"var result = BigInt.asUintN(200000, -1n)", "BigInt of about 200000 " + refused},
      {"var result = 1n; for (;;) result *= 3n;", refused},
      {digits + "try { d == 1n; } catch (e) {} var result = 'caught';", refused},
      // Up to the limit.
      {"var result = (2n ** 131000n).toString().length", "39435"},
      {"var result = '9'.repeat(39000) == 10n ** 39000n - 1n", "true"},
      {"var a = 2n ** 65000n; var result = (a * a) % 1000n", "376"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string outcome = Outcome(c.source, 256 * kMiB);
    if (c.outcome.find(refused) == std::string::npos) {
      EXPECT_EQ(outcome, c.outcome);
    } else {
      EXPECT_EQ(outcome.rfind("run: ", 0), 0u) << outcome;
      EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
    }
  }
}

// Switches the engine's regular expressions to its bytecode interpreter
// (as where it cannot generate code) for the calls made while alive.
class InterpretedRegExps : public CallObserver {
 public:
  ~InterpretedRegExps() override {
    if (cx_) JS_SetGlobalJitCompilerOption(cx_, JSJITCOMPILER_NATIVE_REGEXP_ENABLE, 1);
  }
  bool OnNewGlobal(JSContext* cx, JS::HandleObject) override {
    cx_ = cx;
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_NATIVE_REGEXP_ENABLE, 0);
    return true;
  }
  void OnFailure(JSContext*, JS::HandleValue, JS::HandleObject) override {}

 private:
  JSContext* cx_ = nullptr;
};

// A backtracking match grows a stack that the engine cannot survive being
// refused a block of, in either tier: the places that grow it are learned
// at engine start, and a match whose stack passes the heap limit ends as
// the call's error (the heap limit, or the engine's own cap on the stack)
// instead of ending the process.
TEST(AllocationGuard, BacktrackStacksPastTheHeapLimitEndTheCallNotTheProcess) {
  if (!kAllocationGuardInstalled) GTEST_SKIP() << "the sanitizer's malloc is not guarded";
  ASSERT_EQ(Outcome("var result = /(a)+$/.test('aa')", 16 * kMiB), "true");
  // One place or more in each tier.
  EXPECT_GE(BacktrackStackSites(), 2u);
  for (bool interpreted : {false, true}) {
    SCOPED_TRACE(interpreted ? "interpreter" : "native code");
    InterpretedRegExps interpreter;
    std::optional<ScopedCallObserver> observe;
    if (interpreted) observe.emplace(&interpreter);
    std::string outcome = Outcome("var result = /(a)+$/.test('a'.repeat(4 << 20))", 16 * kMiB);
    EXPECT_TRUE(outcome == "run: heap limit of 16 MiB reached" ||
                outcome.find("too much recursion") != std::string::npos)
        << outcome;
    EXPECT_EQ(Outcome("var result = /(a)+$/.test('aa')", 16 * kMiB), "true");
  }
}

// The host's own code, in a call or not, is never refused (its operator new
// would throw through the engine) nor counted.
TEST(AllocationGuard, RequestsFromOutsideTheEngineAreNeverRefused) {
  if (!kAllocationGuardInstalled) GTEST_SKIP() << "the sanitizer's malloc is counted process-wide";
  std::atomic<bool> exceeded{false};
  CallContext in_a_call;  // a heap limit of zero
  in_a_call.budget.exceeded = &exceeded;
  MarkEngineMalloc(in_a_call.budget);
  ThisCallThread().top = &in_a_call;
  static void* volatile kept;  // the allocations must happen
  kept = std::malloc(16 * kMiB);
  ASSERT_NE(kept, nullptr);
  kept = std::realloc(kept, 32 * kMiB);
  ASSERT_NE(kept, nullptr);
  std::free(kept);
  kept = std::calloc(16, kMiB);
  EXPECT_EQ(EngineMallocGrowth(in_a_call.budget), 0u);
  ThisCallThread().top = nullptr;
  ASSERT_NE(kept, nullptr);
  std::free(kept);
  EXPECT_FALSE(exceeded);
}

// When a call's global is ready, another thread, outside any call,
// allocates 256 MiB and holds them until the call has ended.
class BusyNeighbour : public CallObserver {
 public:
  ~BusyNeighbour() override { std::free(held_); }
  bool OnNewGlobal(JSContext*, JS::HandleObject) override {
    std::thread([this] { held_ = std::malloc(256 * kMiB); }).join();
    return held_ != nullptr;
  }
  void OnFailure(JSContext*, JS::HandleValue, JS::HandleObject) override {}

 private:
  void* volatile held_ = nullptr;
};

// What one thread allocates never counts against another thread's call: a
// call near its heap limit succeeds beside a neighbour holding several
// times that limit, and one past its limit still ends with the heap limit.
TEST(AllocationGuard, AnotherThreadsMemoryNeverCountsAgainstACall) {
  if (!kAllocationGuardInstalled) GTEST_SKIP() << "the sanitizer's malloc is counted process-wide";
  // A 40 MiB buffer filled, then a pause long enough for the call's
  // periodic memory checks to run.
  auto buffer = [](int mib) {
    return "var a = new Uint8Array(" + std::to_string(mib) +
           " << 20); a.fill(1); var t = Date.now(); while (Date.now() - t < 50) {} "
           "var result = a.length;";
  };
  struct Case {
    int mib;
    std::string outcome;
  };
  const Case cases[] = {
      {40, std::to_string(40 << 20)},
      {80, "run: heap limit of 64 MiB reached (out of memory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mib);
    BusyNeighbour neighbour;
    ScopedCallObserver observe(&neighbour);
    EXPECT_EQ(Outcome(buffer(c.mib), 64 * kMiB), c.outcome);
  }
}

// Much of a call's garbage is freed on the engine's helper threads: a call
// churning through five times its heap limit of short-lived buffers (16 KiB
// each, never more than a few MiB alive) is not taken for one holding them.
TEST(AllocationGuard, GarbageFreedOnTheEnginesHelperThreadsIsTakenOffTheCall) {
  EXPECT_EQ(
      Outcome("var n = 0; for (var i = 0; i < 20000; i++) n += new Array(2000).fill(i).length; "
              "var result = n;",
              64 * kMiB),
      "40000000");
}

}  // namespace
}  // namespace velmora::js
