// The check in front of the engine's large allocations: it refuses the
// engine's buffers that would take a call past its heap limit, before the
// work starts, and nothing else.
#include "platform/js/allocation_guard.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/js/call_context.h"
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
  if (!kAllocationGuardInstalled) GTEST_SKIP() << "the sanitizer's malloc has no guard";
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

// The host's own code, in a call or not, is never refused: its operator new
// would throw through the engine.
TEST(AllocationGuard, RequestsFromOutsideTheEngineAreNeverRefused) {
  std::atomic<bool> exceeded{false};
  CallContext in_a_call;  // a heap limit of zero
  in_a_call.budget.exceeded = &exceeded;
  ThisCallThread().top = &in_a_call;
  static void* volatile kept;  // the allocations must happen
  kept = std::malloc(16 * kMiB);
  ASSERT_NE(kept, nullptr);
  kept = std::realloc(kept, 32 * kMiB);
  ASSERT_NE(kept, nullptr);
  std::free(kept);
  kept = std::calloc(16, kMiB);
  ThisCallThread().top = nullptr;
  ASSERT_NE(kept, nullptr);
  std::free(kept);
  EXPECT_FALSE(exceeded);
}

}  // namespace
}  // namespace velmora::js
