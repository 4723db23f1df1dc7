// For tests of the engine layer: what a script comes to in a fresh call.
#pragma once

#include <string>

#include <js/Conversions.h>

#include "platform/js/engine.h"

namespace velmora::js::testing {

// Compiles and runs `source` in a fresh call under `limits`; gives the error text after
// the step that failed ("call: ", "compile: ", "run: ", "read result: "), or
// the global `result` as a string.
inline std::string Outcome(const std::string& source, const Limits& limits = Limits{}) {
  Call call(limits);
  if (call.error()) return "call: " + call.error().message();
  JS::RootedScript script(call.cx());
  if (Error err = call.Compile(source, "test.js", &script)) return "compile: " + err.message();
  if (Error err = call.Run(script)) return "run: " + err.message();
  JS::RootedValue result(call.cx());
  if (Error err = call.GetGlobal("result", &result)) return "read result: " + err.message();
  JS::RootedString text(call.cx(), JS::ToString(call.cx(), result));
  if (!text) return "unreadable result";
  JS::UniqueChars chars = JS_EncodeStringToUTF8(call.cx(), text);
  return chars ? chars.get() : "unreadable result";
}

}  // namespace velmora::js::testing
