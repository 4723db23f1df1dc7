/*
 * Measures a zone by adding up the engine's size categories, and collects garbage only when a
 * first reading exceeds the caller's bound.
 */
#include "platform/js/zone_memory.h"

#include <js/GCAPI.h>
#include <js/MemoryMetrics.h>
#include <malloc.h>

namespace velmora::js {
namespace {

std::size_t UsableSize(const void* block) {
  return block ? malloc_usable_size(const_cast<void*>(block)) : 0;
}

}  // namespace

std::size_t ZoneBytes(JSContext* cx, JS::HandleObject global) {
  JS::TabSizes sizes;
  if (!JS::AddSizeOfTab(cx, global, &UsableSize, nullptr, &sizes)) {
    JS_ClearPendingException(cx);
    return 0;
  }
  return sizes.objects_ + sizes.strings_ + sizes.private_ + sizes.other_;
}

std::size_t LiveZoneBytesIfOver(JSContext* cx, JS::HandleObject global, std::size_t bound) {
  std::size_t held = ZoneBytes(cx, global);
  // Garbage only inflates the reading, so a total at or under the bound already settles the
  // question without a collection.
  if (held <= bound) return held;
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
  return ZoneBytes(cx, global);
}

}  // namespace velmora::js
