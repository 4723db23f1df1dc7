#include "platform/js/gc_pacer.h"

#include <js/GCAPI.h>
#include <js/SliceBudget.h>
#include <mozilla/TimeStamp.h>

namespace velmora::js {
namespace {

// The engine's own trigger: far enough above the pacer's step that calls of
// ordinary size never reach it.
constexpr uint32_t kEngineThresholdMiB = 8;
// Allocation during a collection under way after which the engine runs a
// slice by itself, inside whatever call is allocating: far enough that the
// slices at the ends of calls finish the collection first.
constexpr uint32_t kEngineSliceDelayKiB = 4096;

std::size_t HeapBytes(JSContext* cx) { return JS_GetGCParameter(cx, JSGC_BYTES); }

thread_local GcPacer* thread_pacer = nullptr;

::js::SliceBudget Budget(std::chrono::microseconds budget) {
  return ::js::SliceBudget(::js::TimeBudget(
      mozilla::TimeDuration::FromMicroseconds(static_cast<double>(budget.count()))));
}

}  // namespace

GcPacer::GcPacer(JSContext* cx, const GcPacing& pacing) : cx_(cx), pacing_(pacing) {
  JS_SetGCParameter(cx_, JSGC_INCREMENTAL_GC_ENABLED, 1);
  JS_SetGCParameter(cx_, JSGC_ALLOCATION_THRESHOLD, kEngineThresholdMiB);
  JS_SetGCParameter(cx_, JSGC_ZONE_ALLOC_DELAY_KB, kEngineSliceDelayKiB);
  Finished();
  collections_ = 0;
  thread_pacer = this;
  JS::SetGCSliceCallback(cx_, &GcPacer::OnSlice);
}

GcPacer::~GcPacer() {
  JS::SetGCSliceCallback(cx_, nullptr);
  thread_pacer = nullptr;
}

void GcPacer::OnSlice(JSContext*, JS::GCProgress progress, const JS::GCDescription&) {
  if (progress == JS::GC_SLICE_BEGIN && thread_pacer && thread_pacer->in_call_) {
    ++thread_pacer->slices_in_calls_;
  }
}

bool GcPacer::Due() {
  // A collection the engine made by itself (a call that allocated a lot)
  // counts as the last one too.
  uint32_t seen = JS_GetGCParameter(cx_, JSGC_MAJOR_GC_NUMBER);
  if (seen != collections_seen_) {
    collections_seen_ = seen;
    heap_after_last_ = HeapBytes(cx_);
  }
  return HeapBytes(cx_) >= heap_after_last_ + pacing_.step_bytes;
}

void GcPacer::Step(std::chrono::microseconds budget) {
  if (JS::IsIncrementalGCInProgress(cx_)) {
    JS::PrepareForIncrementalGC(cx_);
    JS::IncrementalGCSlice(cx_, JS::GCReason::API, Budget(budget));
  } else if (Due()) {
    JS::PrepareForFullGC(cx_);
    JS::StartIncrementalGC(cx_, JS::GCOptions::Normal, JS::GCReason::API, Budget(budget));
  } else {
    return;
  }
  if (!JS::IsIncrementalGCInProgress(cx_)) Finished();
}

void GcPacer::Idle() {
  idle_since_call_ = true;
  if (JS::IsIncrementalGCInProgress(cx_)) {
    JS::PrepareForIncrementalGC(cx_);
    JS::FinishIncrementalGC(cx_, JS::GCReason::API);
  } else if (Due()) {
    // Finishing needs a collection under way; with none, collect whole.
    JS::PrepareForFullGC(cx_);
    JS::NonIncrementalGC(cx_, JS::GCOptions::Normal, JS::GCReason::API);
  } else {
    return;
  }
  Finished();
}

void GcPacer::Finished() {
  heap_after_last_ = HeapBytes(cx_);
  collections_seen_ = JS_GetGCParameter(cx_, JSGC_MAJOR_GC_NUMBER);
  ++collections_;
}

}  // namespace velmora::js
