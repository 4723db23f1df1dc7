/*
 * Keeps one CallThread per thread and the default limit checks; the scoped setters swap a pointer
 * in it and restore the old one, so they must end on the same thread, in reverse order.
 */
#include "platform/js/call_context.h"

#include <algorithm>

#include "platform/js/call_observer.h"

namespace velmora::js {
namespace {

// Plain and constant-initialised: reading it needs no guard variable.
constinit thread_local CallThread this_thread{};

}  // namespace

// Subtracting from the limit avoids an overflowing sum, and the min stops wraparound: with a limit
// of 100 and 130 held, 0 is left.
bool LimitPolicy::AllowHostBytes(const CallContext& call, std::size_t bytes) const {
  std::size_t heap = call.limits.heap_bytes;
  return bytes <= heap - std::min(call.host_bytes, heap);
}

// Holding exactly the limit is still allowed.
bool LimitPolicy::OverHeap(const CallContext& call, std::size_t bytes) const {
  return bytes > call.limits.heap_bytes;
}

const LimitPolicy& CallThread::Policy() const {
  static const LimitPolicy defaults;
  return policy ? *policy : defaults;
}

CallThread& ThisCallThread() { return this_thread; }

// Null brings the default policy back for this scope.
ScopedLimitPolicy::ScopedLimitPolicy(const LimitPolicy* policy) : previous_(this_thread.policy) {
  this_thread.policy = policy;
}

ScopedLimitPolicy::~ScopedLimitPolicy() { this_thread.policy = previous_; }

ScopedCallObserver::ScopedCallObserver(CallObserver* observer) : previous_(this_thread.observer) {
  this_thread.observer = observer;
}

ScopedCallObserver::~ScopedCallObserver() { this_thread.observer = previous_; }

}  // namespace velmora::js
