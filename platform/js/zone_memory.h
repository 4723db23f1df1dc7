// What the scripts of one thread hold in memory, read through the engine.
//
// All calls on a thread put their globals in one zone of the thread's own
// engine (engine.h), so the zone is where a call's memory is: its GC things
// and the buffers they own outside the GC heap (array elements, string
// characters, array buffer contents), which the engine allocates with
// malloc.  The engine's own limit covers only the GC heap; this module
// measures both, by walking the zone and asking the allocator for the
// usable size of each buffer (malloc_usable_size, which glibc, jemalloc and
// tcmalloc all answer).  Nothing here looks at the process's allocator as a
// whole, so what other threads allocate never counts.
//
// A walk visits every thing in the zone: it costs about as much as a
// collection's marking, so the engine reads it only in calls that already
// ran long (every 10 ms of them) and spaces the readings by their cost.
#pragma once

#include <cstddef>

#include <jsapi.h>

namespace velmora::js {

// Bytes the zone of `global` holds: GC things and the buffers they own,
// garbage included.  Zero when the engine could not measure.
std::size_t ZoneBytes(JSContext* cx, JS::HandleObject global);

// Bytes the zone of `global` holds once its garbage is gone: the first
// reading, and only when that is over `bound`, a full collection and a
// second reading.  Walks no more than needed to tell whether the zone's
// live memory is over `bound`.
std::size_t LiveZoneBytesIfOver(JSContext* cx, JS::HandleObject global, std::size_t bound);

}  // namespace velmora::js
