// Regular expression literals longer than a call may compile.
//
// The engine compiles a regular expression the first time it runs, in one
// native step with no interrupt point, in time that grows faster than the
// pattern (16,000 optional groups, 64 KB: about 5 s).  Patterns made at run
// time pass the guard on `RegExp` (native_guards.h); a literal is written in
// the source and reaches the compiler without a call.  So source handed to
// the engine (a script, or code given to eval or Function) is refused when
// it holds a literal of more than kMaxRegExpSource characters.
//
// A literal never spans lines, so only source with a line longer than
// kMaxRegExpSource + 2 can hold one; such source (never a stored boss
// script, which is at most 1,024 characters) is parsed once more, by the
// engine's own parser (Reflect.parse, in the realm asked for), and its
// literals measured.  Other source pays a scan for line ends.
#pragma once

#include <cstddef>
#include <string_view>

#include <jsapi.h>

namespace velmora::js {

// Whether a line of `source` (UTF-8) is long enough to hold a regular
// expression literal of more than kMaxRegExpSource characters.  Lines are
// measured in bytes, never fewer than their characters.
bool MayHoldLongRegExpLiteral(std::string_view source);

// The same for a string of the engine's; true also when the string could
// not be read (out of memory, left pending).
bool MayHoldLongRegExpLiteral(JSContext* cx, JSString* source);

// Sets `*longest` to the length of the longest regular expression literal
// in `source` (0 when it has none), parsing it in the realm of `global`,
// which gets Reflect.parse (a realm no script of a call runs in).  False
// with the engine's error pending when the source does not parse, none
// when a limit stopped the parse.
bool LongestRegExpLiteral(JSContext* cx, JS::HandleObject global, JS::HandleString source,
                          std::size_t* longest);

}  // namespace velmora::js
