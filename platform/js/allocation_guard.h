// A check in front of the engine's large allocations while a call runs.
//
// A few of the engine's built-ins (normalising, splitting or comparing a
// string of hundreds of MiB) do all their work in one native step, with no
// interrupt point where a call's heap limit could stop them: by the time
// the call's memory check runs, the memory is spent, several times the
// limit.  Each of them starts by allocating its big buffers, though, and the
// engine allocates through malloc.  So this module puts a check in front of
// malloc, calloc and realloc: while a call runs on the thread, a request of
// kWatchedBytes or more made by the engine's own code is refused (null, as
// when memory runs out) when it would take the call's memory past its heap
// limit.  The engine reports that as running out of memory, and the call
// ends with its heap-limit error; nothing was allocated, and the next call
// runs normally.
//
// Only requests from the engine's code are refused: the engine is written
// to survive a failed allocation, other code (the host's natives, whose
// operator new would throw through the engine) is not.  A few of the
// engine's internal steps do treat a failed allocation as fatal; the high
// threshold keeps the guard away from their requests, which stayed small in
// every allocation-heavy script we tried (sets and maps of millions of
// objects among them).  Requests below kWatchedBytes, and every request on
// a thread with no call running, pass with one comparison.  Collections are
// never refused.  A sanitizer build serves malloc from the sanitizer's
// allocator and has no guard.
#pragma once

#include <atomic>
#include <cstddef>

// A sanitizer build serves malloc from the sanitizer's own allocator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZER_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZER_MALLOC 1
#endif
#endif

namespace velmora::js {

// Smallest request the guard looks at.  Big enough that the engine's
// ordinary work never reaches it; small next to any heap limit.
inline constexpr std::size_t kWatchedBytes = std::size_t{8} << 20;

// What a running call may still allocate.
struct AllocationBudget {
  std::size_t heap_bytes = 0;       // the call's heap limit
  std::size_t malloc_baseline = 0;  // MallocInUse() when the call began
  std::size_t gc_growth = 0;        // the call's GC-heap growth when last read
  // Set when a request was refused, so that the call reports its heap
  // limit; while null, the budget is not armed and nothing is refused.
  std::atomic<bool>* exceeded = nullptr;
};

// Finds the engine's code, so that only its requests are refused.  Call
// before the first script call of the process; later calls do nothing.
void LocateEngineCode();

// Whether this build refuses requests at all (not under the sanitizers).
constexpr bool kAllocationGuardInstalled =
#ifdef VELMORA_SANITIZER_MALLOC
    false;
#else
    true;
#endif

// Bytes of malloc memory in use in the process.
std::size_t MallocInUse();

}  // namespace velmora::js
