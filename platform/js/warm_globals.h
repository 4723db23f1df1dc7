// Fresh globals made ahead of time, off the path of a call.
//
// Most of the work of a call in a new global is the global bringing its
// first standard classes to life (Object, Function, Array, Iterator and
// Error: every script and every host function needs them).  A thread may make a few
// such globals while it has nothing else to do; a call that finds one
// skips that work.  A global here was never entered by a script: it is
// handed out once and dropped with its call, never put back.
#pragma once

#include <cstddef>

#include <js/GCVector.h>
#include <js/RootingAPI.h>
#include <jsapi.h>

namespace velmora::js {

class WarmGlobals {
 public:
  // Makes a new, untouched global for a call; null with an exception
  // pending on failure.
  using Factory = JSObject* (*)(JSContext* cx);

  WarmGlobals(JSContext* cx, Factory make) : globals_(cx), make_(make) {}

  // One prepared global, or null when none is ready.
  JSObject* Take();

  // Prepares globals until `count` are ready; false (nothing pending) when
  // the engine could not make one.
  bool Fill(JSContext* cx, std::size_t count);

  std::size_t size() const { return globals_.length(); }
  void Clear() { globals_.clear(); }

 private:
  JS::PersistentRooted<JS::GCVector<JSObject*, 0, ::js::SystemAllocPolicy>> globals_;
  Factory make_;
};

}  // namespace velmora::js
