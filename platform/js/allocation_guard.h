// The engine's malloc, counted per call and checked in front of its large
// requests.
//
// The engine library allocates through the C library's malloc family,
// which it imports by name.  At engine start-up InstallAllocationGuard()
// finds the engine library among the loaded objects and points its import
// slots for malloc, calloc, realloc, free, memalign, posix_memalign, strdup
// and strndup at wrappers here.  The wrappers call whatever functions the
// process resolves those names to (the C library's, or an allocator
// preloaded or linked in), so every block and its free meet the same
// allocator, and nothing outside the engine is touched: no function of the
// malloc family is defined by this project.
//
// While a call runs on a thread, the wrappers keep a running count of the
// bytes the engine holds from this thread's requests (each block's usable
// size, less the blocks it frees), so a call's malloc growth is its own:
// other threads' memory never counts against it.  A thread with no call
// running pays one thread-local read per request.  The engine frees much
// of a call's garbage on its helper threads (background sweeping, freeing
// the buffers of dead young objects); those threads run no calls, so what
// they free is counted process-wide and taken off every call running
// meanwhile.  A call can thus be credited with another thread's garbage
// (the check errs towards letting it run), but another thread's
// allocations never count against it.
//
// A few of the engine's built-ins (normalising, splitting or comparing a
// string of hundreds of MiB) do all their work in one native step, with no
// interrupt point where a call's heap limit could stop them.  Each starts
// by allocating its big buffers, so a request of kWatchedBytes or more is
// refused (null, as when memory runs out) when it would take the call past
// its heap limit.  The engine reports that as running out of memory, and
// the call ends with its heap-limit error; nothing was allocated, and the
// next call runs normally.  Smaller requests are never refused: a few of
// the engine's internal steps treat a failed allocation as fatal, and
// their requests stayed small in every allocation-heavy script we tried.
// Requests during a collection are never refused.
//
// One of those fatal steps does ask for large blocks: a regular
// expression's backtrack stack, which doubles as a pattern backtracks, up
// to a cap of the engine's own (64 MiB), past which the match fails with a
// catchable error.  A failed request below that cap ends the process.  The
// places in the engine that grow the stack cannot be found by name (its
// internal symbols are not exported), so LearnBacktrackStackSites() finds
// them by running backtracking matches at engine start, on a short and on
// a long text, in both of the engine's regular-expression tiers, and
// keeps the call sites whose largest request grew with the text.  A
// request from a kept site is never refused: when it takes the call past
// its heap limit, the call is marked as over it and interrupted, and ends
// with its heap-limit error at the engine's next interrupt point (the
// match itself stops there, or at the engine's cap).  What a call can
// overrun its limit by this way is bounded by that cap.
//
// Big integers are the other case.  The engine turns a string into a big
// integer, and multiplies, divides and writes out big integers, in steps
// that grow with the square of their size and have no interrupt point; a
// string of 300,000 digits compared with a big integer (`s == 1n`) or
// stored into a BigInt64Array takes seconds, with no call to guard on the
// way.  Every big integer the engine makes comes from one exported function
// of its own, which asks for the digits before any of that work starts.  So
// a request of more than kMaxBigIntBits bits' worth is refused when the
// function is among the requesting thread's nearest frames (a short walk
// of the stack, paid only by requests of that size): the engine reports
// running out of memory and the call ends with an error naming the limit.
//
// A sanitizer build leaves the engine's imports alone (the sanitizer owns
// malloc there) and measures the process's malloc memory instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct JSContext;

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

// Largest big integer, in bits, a call may make (the engine's slowest step
// on one this size, writing it out in decimal, takes about 25 ms).
inline constexpr std::size_t kMaxBigIntBits = std::size_t{1} << 17;

// What a running call may still allocate.
struct AllocationBudget {
  std::size_t heap_bytes = 0;  // the call's heap limit
  // Readings of the counts when the call began (MarkEngineMalloc).
  std::int64_t malloc_mark = 0;
  std::int64_t helper_mark = 0;
  std::size_t gc_growth = 0;  // the call's GC-heap growth when last read
  // Set when a request was refused, so that the call reports its heap
  // limit; while null, the budget is not armed and nothing is refused.
  std::atomic<bool>* exceeded = nullptr;
  // Set, with `exceeded`, to the size in bits of a big integer refused for
  // being over kMaxBigIntBits, so that the call reports that limit instead.
  std::atomic<std::size_t>* big_integer_bits = nullptr;
  // The call's context, interrupted when a request that cannot be refused
  // takes the call past its limit.
  JSContext* cx = nullptr;
};

// What the allocation wrappers saw while LearnBacktrackStackSites() ran a
// match on one thread: each call site in the engine with its largest
// request.
struct SiteRecording {
  struct Site {
    std::uintptr_t address = 0;
    std::size_t largest = 0;
  };
  static constexpr std::size_t kMaxSites = 64;
  Site sites[kMaxSites];
  std::size_t count = 0;

  void Record(const void* address, std::size_t bytes);
  std::size_t Largest(std::uintptr_t address) const;
};

// Most call sites kept as growing a backtrack stack (two or three per
// tier in the engines seen).
inline constexpr std::size_t kMaxKeptSites = 8;

// Whether this build redirects the engine's imports at all (not under the
// sanitizers).
constexpr bool kAllocationGuardInstalled =
#ifdef VELMORA_SANITIZER_MALLOC
    false;
#else
    true;
#endif

// Redirects the engine library's malloc-family imports to the counting
// wrappers.  Call once before the first engine context; later calls do
// nothing.  Returns whether every import found was redirected (false when
// the engine library or its tables could not be found, or a slot could not
// be written: the engine then allocates unchecked, and a call's malloc
// growth reads as zero).
bool InstallAllocationGuard();

// Writes the pointer `value` into the pointer-sized slot at `slot` in a
// loaded library other than the main program (the engine's static data),
// lifting the protection of the part made read-only after relocation for
// the moment.  False, with nothing written, when the slot lies in no such
// library or in a part that was never writable.  Meant for start-up, before
// any thread reads the slot.
bool WriteEngineSlot(void* slot, void* value);

// Learns the call sites in the engine that grow a regular expression's
// backtrack stack (see above), by running matches in `cx`, which must have
// a realm entered and, as the innermost call context of this thread, one
// that nothing limits (the requests are seen on the counting path).  Run
// once per process, before the first call; later runs add nothing new.
// Returns how many sites are kept (none when the guard is not installed).
std::size_t LearnBacktrackStackSites(JSContext* cx);

// How many call sites are kept as growing a backtrack stack.
std::size_t BacktrackStackSites();

// Whether requests for a big integer's digits are recognised (the engine's
// function that makes big integers was found at install).
bool GuardsBigIntegers();

// Takes the readings a call's malloc growth is measured from: the engine's
// net bytes on this thread and what its helper threads freed (or the
// process's malloc memory in a sanitizer build).
void MarkEngineMalloc(AllocationBudget& budget);

// What the running call's engine allocations have grown by since `budget`
// was armed; never negative.
std::size_t EngineMallocGrowth(const AllocationBudget& budget);

}  // namespace velmora::js
