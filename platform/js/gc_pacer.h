// Collection work between calls instead of inside them.
//
// Every call leaves its global behind as garbage in the thread's one zone.
// Left to itself the engine collects when the zone has grown past its
// threshold, which happens in the middle of some call and makes that call
// a millisecond or more slower.  The pacer collects earlier, between calls:
// once the heap has grown by `step_bytes` since the last collection it
// starts an incremental collection, and every call's end (or an idle
// moment of the thread) advances it by a bounded slice.  The engine's own
// threshold stays as the backstop for a call that allocates a lot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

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
  GcPacer(JSContext* cx, const GcPacing& pacing = {});

  // Collection work after a call: a bounded slice when one is due.
  void AfterCall() { Step(pacing_.slice); }

  // Collection work when the thread is idle: finishes a collection that is
  // due or under way.
  void Idle();

  std::size_t collections() const { return collections_; }

 private:
  void Step(std::chrono::microseconds budget);
  bool Due();
  void Finished();

  JSContext* cx_;
  GcPacing pacing_;
  std::size_t heap_after_last_ = 0;
  uint32_t collections_seen_ = 0;  // the engine's count, ours included
  std::size_t collections_ = 0;
};

}  // namespace velmora::js
