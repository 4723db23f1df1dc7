// Size checks in front of the built-ins that can work for seconds inside
// the engine without reaching a point where a call's time or heap limit
// could stop them.
//
// The time limit stops a script at the engine's interrupt points and the
// heap limit at its allocations; a few built-ins do all their work in one
// native step that has neither (Unicode normalisation or collation of a
// huge string, splitting one into millions of pieces, parsing deeply nested
// JSON, compiling a huge function body), so they would overrun both limits
// by seconds and hundreds of MiB.  In every call's global these built-ins
// are replaced by guards that refuse an input over its size before the work
// starts and otherwise call the original with the same arguments:
//
//   String.prototype.normalize, split and localeCompare: the string (both
//     strings for localeCompare) at most kMaxStringWork code units;
//   JSON.parse: text at most kMaxStringWork code units, nested at most
//     kMaxJsonNesting levels;
//   Function: the source (all arguments together) at most kMaxFunctionSource
//     code units.  The generator and async function constructors, which no
//     hook needs and which cannot be guarded the same way, refuse to
//     compile at all ("call to Function() blocked by CSP").
//
// A refused call throws a RangeError naming the built-in, the size and the
// limit.  Scripts that stay far below the limits see no difference.
#pragma once

#include <cstddef>

#include <jsapi.h>

namespace velmora::js {

inline constexpr std::size_t kMaxStringWork = std::size_t{1} << 20;
inline constexpr std::size_t kMaxJsonNesting = 512;
inline constexpr std::size_t kMaxFunctionSource = std::size_t{1} << 20;

// Puts the guards into `global`'s realm; false with an exception pending
// when the engine could not.
bool InstallNativeGuards(JSContext* cx, JS::HandleObject global);

// Whether dynamic function source may be compiled now: only while a guarded
// Function constructor is running on this thread.  The engine's eval check
// asks this when it gets no source to look at.
bool GuardedFunctionRunning();

}  // namespace velmora::js
