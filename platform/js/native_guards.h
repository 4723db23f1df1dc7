// Size checks in front of the built-ins that can work for seconds inside
// the engine without reaching a point where a call's time or heap limit
// could stop them.
//
// The time limit stops a script at the engine's interrupt points and the
// heap limit at its allocations; JSON.parse of text nested a million levels
// deep does all its work in one native step with neither, overrunning the
// time limit by seconds and the heap by hundreds of MiB.  In every call's
// global it is replaced by a guard that refuses text over kMaxJsonText
// code units or nested over kMaxJsonNesting levels before the parse starts,
// and otherwise calls the original with the same arguments.  A refused call
// throws a RangeError naming the built-in, the size and the limit.  Scripts
// far below the limits see no difference: the guard keeps the built-in's
// name and length.
//
// The guard is put in when a script first reaches the global `JSON` (the
// global's resolve hook, the only way to it), so calls that never use JSON
// pay nothing.  (Source handed to eval or Function is bounded by the
// engine's eval check, engine.cc.)
#pragma once

#include <cstddef>

#include <jsapi.h>

namespace velmora::js {

inline constexpr std::size_t kMaxJsonText = std::size_t{1} << 20;
inline constexpr std::size_t kMaxJsonNesting = 512;

// The resolve hook of a call's global: the engine's own for the standard
// classes, and the guard put in as `JSON` comes to life.
bool ResolveGuardedGlobal(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved);

}  // namespace velmora::js
