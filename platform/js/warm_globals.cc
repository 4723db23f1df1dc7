#include "platform/js/warm_globals.h"

#include <js/Realm.h>

namespace velmora::js {

JSObject* WarmGlobals::Take() {
  if (globals_.empty()) return nullptr;
  return globals_.popCopy();
}

bool WarmGlobals::Fill(JSContext* cx, std::size_t count) {
  JS::RootedObject global(cx);
  while (globals_.length() < count) {
    global = make_(cx);
    if (!global) {
      JS_ClearPendingException(cx);
      return false;
    }
    {
      JSAutoRealm realm(cx, global);
      // The classes a call brings to life in any case: compiling a
      // script and defining a host function need Object and Function, and
      // instantiating a compiled script Array, Iterator and Error.
      if (!JS::GetRealmObjectPrototype(cx) || !JS::GetRealmFunctionPrototype(cx) ||
          !JS::GetRealmArrayPrototype(cx) || !JS::GetRealmIteratorPrototype(cx) ||
          !JS::GetRealmErrorPrototype(cx)) {
        JS_ClearPendingException(cx);
        return false;
      }
    }
    if (!globals_.append(global)) return false;
  }
  return true;
}

}  // namespace velmora::js
