// The script call running on a thread, as every part of the engine layer
// sees it.
//
// A thread has one CallThread: the call running on it (calls nest, so each
// context points to the one it runs inside), the observer its calls report
// to, and the policy that decides what a call's limits allow.  The engine
// pushes a context when a js::Call begins and pops it when it ends; the
// host side (record views charging the lists and strings a script makes it
// hold) and the engine's own checks read the same context, so the limits,
// what is charged against them and the engine's view of the call can never
// disagree.
//
// The policy is the one part a tool may replace (ScopedLimitPolicy): the
// default applies a call's Limits as documented in limits.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/js/allocation_guard.h"
#include "platform/js/limits.h"

namespace velmora::js {

class CallObserver;

// One running call.  The engine's own per-call state extends it.
struct CallContext {
  Limits limits;
  // Host memory the call's script made the host hold (lists, strings).
  std::size_t host_bytes = 0;
  // What the engine may still allocate (allocation_guard.h); armed once
  // the call's global is ready.
  AllocationBudget budget;
  // The call this one runs inside (a host callback running a script).
  CallContext* outer = nullptr;
};

// What a call's limits allow.
class LimitPolicy {
 public:
  virtual ~LimitPolicy() = default;

  // Whether `call` may make the host hold `bytes` more.
  virtual bool AllowHostBytes(const CallContext& call, std::size_t bytes) const;

  // Whether `call`, measured to hold `bytes` in all, has gone past its
  // heap limit.
  virtual bool OverHeap(const CallContext& call, std::size_t bytes) const;
};

// The calls of one thread.
struct CallThread {
  CallContext* top = nullptr;  // the innermost running call; null when none
  CallObserver* observer = nullptr;
  const LimitPolicy* policy = nullptr;  // null: the default policy
  // The engine's malloc bytes requested less freed on this thread while a
  // call ran (allocation_guard.h); calls measure differences of it.
  std::int64_t engine_malloc_bytes = 0;
  // Whether this thread has an engine context; the engine's frees on
  // other threads are its helper threads' work for the calls.
  bool engine = false;
  // Smallest engine request checked against a running call's budget, and
  // where the requests are recorded instead while the engine's call sites
  // are being learned (allocation_guard.h).
  std::size_t watched_bytes = kWatchedBytes;
  SiteRecording* recording = nullptr;

  const LimitPolicy& Policy() const;
};

// This thread's calls.
CallThread& ThisCallThread();

// Sets `policy` for the calls of this thread until destroyed; the previous
// one comes back then.
class ScopedLimitPolicy {
 public:
  explicit ScopedLimitPolicy(const LimitPolicy* policy);
  ~ScopedLimitPolicy();
  ScopedLimitPolicy(const ScopedLimitPolicy&) = delete;
  ScopedLimitPolicy& operator=(const ScopedLimitPolicy&) = delete;

 private:
  const LimitPolicy* previous_;
};

}  // namespace velmora::js
