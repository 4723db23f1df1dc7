// Collection work between calls instead of inside them.
//
// Every call leaves its global behind as garbage in the thread's one zone.
// Left to itself the engine collects when the zone has grown past its
// threshold, which happens in the middle of some call and makes that call
// a millisecond or more slower.  The pacer collects earlier, between calls:
// once the heap has grown by `step_bytes` since the last collection it
// starts an incremental collection, and every call's end advances it by a
// bounded slice; on a thread that is idle between calls (it calls Prewarm)
// the idle moment does all of it instead, so no call pays for any.  The
// engine's own threshold stays as the backstop for a call that allocates a
// lot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <js/GCAPI.h>
#include <jsapi.h>

namespace velmora::js {

struct GcPacing {
  // Heap growth since the last collection that starts the next one.
  std::size_t step_bytes = std::size_t{3} << 19;  // 1.5 MiB
  // Work done at the end of a call while a collection is under way.
  std::chrono::microseconds slice{100};
};

class GcPacer {
 public:
  // One pacer per thread, for the thread's context.
  GcPacer(JSContext* cx, const GcPacing& pacing = {});
  ~GcPacer();

  // Marks the start of a call on the thread (not of one nested in it).
  void BeforeCall() {
    in_call_ = true;
    idle_before_call_ = idle_since_call_;
    idle_since_call_ = false;
  }

  // Collection work after a call: a bounded slice when one is due.  Not on
  // a thread that was idle before this call (it calls Prewarm between
  // calls): the slice would still count against the call, and Idle does
  // that work off the call.
  void AfterCall() {
    in_call_ = false;
    if (!idle_before_call_) Step(pacing_.slice);
  }

  // Collection work when the thread is idle: finishes a collection that is
  // due or under way.
  void Idle();

  // Collections finished between calls, and slices of collection work the
  // engine did inside calls (the ones the pacer is there to avoid).
  std::size_t collections() const { return collections_; }
  std::size_t slices_in_calls() const { return slices_in_calls_; }

 private:
  static void OnSlice(JSContext* cx, JS::GCProgress progress, const JS::GCDescription& desc);
  void Step(std::chrono::microseconds budget);
  bool Due();
  void Finished();

  JSContext* cx_;
  GcPacing pacing_;
  std::size_t heap_after_last_ = 0;
  uint32_t collections_seen_ = 0;  // the engine's count, ours included
  std::size_t collections_ = 0;
  std::size_t slices_in_calls_ = 0;
  bool in_call_ = false;
  bool idle_since_call_ = false;   // Idle ran since the last call ended
  bool idle_before_call_ = false;  // ... before the running call began
};

}  // namespace velmora::js
