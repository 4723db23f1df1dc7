#include "platform/js/native_guards.h"

#include <string>

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <jsfriendapi.h>

#include "platform/js/limit_errors.h"

namespace velmora::js {
namespace {

// Slot of a guard function that holds the original built-in.
constexpr std::size_t kOriginalSlot = 0;

// Calls the original built-in with `self` and the guard's arguments.
bool CallOriginal(JSContext* cx, const JS::CallArgs& args, JS::HandleValue self) {
  JS::RootedValue original(cx, ::js::GetFunctionNativeReserved(&args.callee(), kOriginalSlot));
  return JS::Call(cx, self, original, JS::HandleValueArray(args), args.rval());
}

// The deepest nesting of arrays and objects in JSON text, counting only
// brackets outside strings; stops counting once past `limit`.
template <typename Char>
std::size_t JsonNesting(const Char* chars, std::size_t length, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < length && deepest <= limit; ++i) {
    Char c = chars[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool JsonTooDeep(JSContext* cx, JSString* text, bool* too_deep) {
  JSLinearString* linear = JS_EnsureLinearString(cx, text);
  if (!linear) return false;
  JS::AutoCheckCannotGC nogc;
  std::size_t length = JS::GetLinearStringLength(linear);
  std::size_t nesting =
      JS::LinearStringHasLatin1Chars(linear)
          ? JsonNesting(JS::GetLatin1LinearStringChars(nogc, linear), length, kMaxJsonNesting)
          : JsonNesting(JS::GetTwoByteLinearStringChars(nogc, linear), length, kMaxJsonNesting);
  *too_deep = nesting > kMaxJsonNesting;
  return true;
}

bool GuardedJsonParse(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedString text(cx, JS::ToString(cx, args.get(0)));
  if (!text) return false;
  std::size_t length = JS_GetStringLength(text);
  if (length > kMaxJsonText) {
    return ThrowLimitError(cx, Limit::kSize, JSEXN_RANGEERR,
                           "JSON.parse: text of " + std::to_string(length) +
                               " characters is over the limit of " + std::to_string(kMaxJsonText) +
                               " for scripts");
  }
  bool too_deep = false;
  if (!JsonTooDeep(cx, text, &too_deep)) return false;
  if (too_deep) {
    return ThrowLimitError(cx, Limit::kRecursion, JSEXN_RANGEERR,
                           "JSON.parse: text nested deeper than the limit of " +
                               std::to_string(kMaxJsonNesting) + " levels for scripts");
  }
  if (args.length() > 0) args[0].setString(text);
  return CallOriginal(cx, args, args.thisv());
}

// Puts a guard in front of JSON.parse, keeping the original in the guard's
// slot, with the original's name, length and attributes.
bool GuardJsonParse(JSContext* cx, JS::HandleObject json) {
  JS::RootedValue original(cx);
  if (!JS_GetProperty(cx, json, "parse", &original)) return false;
  if (!original.isObject() || !JS::IsCallable(&original.toObject())) return true;
  JSFunction* guard = ::js::NewFunctionWithReserved(cx, &GuardedJsonParse, 2, 0, "parse");
  if (!guard) return false;
  ::js::SetFunctionNativeReserved(JS_GetFunctionObject(guard), kOriginalSlot, original);
  JS::RootedValue value(cx, JS::ObjectValue(*JS_GetFunctionObject(guard)));
  // Built-in methods are writable and configurable, not enumerable.
  return JS_DefineProperty(cx, json, "parse", value, 0);
}

}  // namespace

bool ResolveGuardedGlobal(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved) {
  if (!JS_ResolveStandardClass(cx, global, id, resolved)) return false;
  if (!*resolved || !id.isString()) return true;
  bool is_json = false;
  if (!JS_StringEqualsLiteral(cx, id.toString(), "JSON", &is_json)) return false;
  if (!is_json) return true;
  JS::RootedValue json(cx);
  if (!JS_GetPropertyById(cx, global, id, &json)) return false;
  if (!json.isObject()) return true;
  JS::RootedObject json_object(cx, &json.toObject());
  return GuardJsonParse(cx, json_object);
}

}  // namespace velmora::js
