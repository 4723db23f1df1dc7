// A window onto the calls a thread makes, for tools that show more of a
// script run than its result (a designer's console, the script's stack on
// failure) without changing how the run itself goes.
//
// While a ScopedCallObserver is alive on a thread, every js::Call made on
// that thread tells the observer about its fresh global (before anything
// runs in it) and about each failure it takes from the engine (before the
// failure becomes an Error).  Calls on threads without an observer behave
// exactly as before.
#pragma once

#include <jsapi.h>

namespace velmora::js {

class CallObserver {
 public:
  virtual ~CallObserver() = default;

  // The call's fresh global, entered.  The observer may define globals on
  // it.  Returning false with an exception pending fails the call.
  virtual bool OnNewGlobal(JSContext* cx, JS::HandleObject global) = 0;

  // A failure about to become an Error: the thrown value and the stack
  // captured when it was thrown (a SavedFrame; null when the engine has
  // none, as for a syntax error).  Must not run script or leave an
  // exception pending.
  virtual void OnFailure(JSContext* cx, JS::HandleValue exception, JS::HandleObject stack) = 0;
};

// Sets `observer` for the calls of this thread until destroyed; the previous
// observer (if any) comes back then.
class ScopedCallObserver {
 public:
  explicit ScopedCallObserver(CallObserver* observer);
  ~ScopedCallObserver();
  ScopedCallObserver(const ScopedCallObserver&) = delete;
  ScopedCallObserver& operator=(const ScopedCallObserver&) = delete;

 private:
  CallObserver* previous_;
};

}  // namespace velmora::js
