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
//
// Three classes are reached by more ways than a global name (`''.constructor`,
// `/x/.constructor`, `0n.constructor`, a subclass), so their guards go in as
// the engine brings the class to life in a realm, whatever brought it there:
// InstallClassGuards points the class's creation hooks in the engine's
// static class data at ours, once per process.  A call that never touches
// these classes pays nothing.  Guarded, with their limits:
//
//   - searching a string for a string: `indexOf`, `lastIndexOf`,
//     `includes`, `split`, `replace`, `replaceAll`, `match`, `matchAll`,
//     `search`.  The engine compares the pattern at each position of the
//     text, so the work grows with text length × pattern length: a pattern
//     of two or more characters, no longer than the text, is refused when
//     that product (a pattern counting as at least kMinCountedPattern
//     characters) passes kMaxSearchWork;
//   - compiling a regular expression, which is slower than linear in its
//     size: a pattern of more than kMaxRegExpSource characters is refused by
//     `RegExp` (called or constructed, subclasses included),
//     `RegExp.prototype.compile`, and `match`, `matchAll` and `search` given
//     a string;
//   - big integers from text (quadratic in the digits, in every radix):
//     `BigInt`, `BigInt.asIntN` and `BigInt.asUintN` refuse a text of more
//     than kMaxBigIntDigits digits and letters.
//
// Big integers have a size limit of their own besides (kMaxBigIntBits,
// allocation_guard.h), which bounds every other slow step on them: turning
// a string into one where the language does it without a call
// (`'9…9' == 1n`, a string stored into a BigInt64Array), arithmetic, and
// writing one out.
//
// Each guard converts its arguments (and `this`) as the built-in would, once,
// hands the converted values on, and keeps the built-in's name and length;
// the constructors keep their identity (`/x/.constructor === RegExp`).
//
// Regular expression literals over kMaxRegExpSource are refused before
// they compile, in scripts and in code given to eval or Function
// (regexp_literals.h).
#pragma once

#include <cstddef>

#include <jsapi.h>

namespace velmora::js {

inline constexpr std::size_t kMaxJsonText = std::size_t{1} << 20;
inline constexpr std::size_t kMaxJsonNesting = 512;

// Text length × pattern length one string search may cost (about 0.15 s).
inline constexpr std::size_t kMaxSearchWork = std::size_t{1} << 28;
// The least a pattern of two or more characters counts for in that product
// (the engine's cost per position of the text for short patterns).
inline constexpr std::size_t kMinCountedPattern = 16;
// Longest regular expression source compiled for a script (the slowest
// shapes of that length compile in about 0.1 s).
inline constexpr std::size_t kMaxRegExpSource = 4096;
// Most digits (in any radix) read into a big integer (about 0.1 s).
inline constexpr std::size_t kMaxBigIntDigits = 20000;

// Points the creation hooks of String, RegExp and BigInt at the guards
// above, for realms whose global has class `global_class`.  Call once per
// process before the first engine context; later calls do nothing.  False
// when the engine's class data could not be written (the classes then run
// unguarded).
bool InstallClassGuards(const JSClass* global_class);

// The resolve hook of a call's global: the engine's own for the standard
// classes, and the guard put in as `JSON` comes to life.
bool ResolveGuardedGlobal(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved);

}  // namespace velmora::js
