#include "platform/js/native_guards.h"

#include <string>

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <jsfriendapi.h>

#include "platform/js/limit_errors.h"
#include "platform/js/limits.h"

namespace velmora::js {
namespace {

// Slots of a guard function: the original built-in, and which guard it is.
constexpr std::size_t kOriginalSlot = 0;
constexpr std::size_t kGuardSlot = 1;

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

// Puts `native` in front of the method `name` of `holder`, keeping the
// original in the guard's slot, with the original's name, length and
// attributes; `which` goes in the guard's second slot.
bool PutGuard(JSContext* cx, JS::HandleObject holder, const char* name, JSNative native,
              unsigned nargs, int which = 0) {
  JS::RootedValue original(cx);
  if (!JS_GetProperty(cx, holder, name, &original)) return false;
  if (!original.isObject() || !JS::IsCallable(&original.toObject())) return true;
  JSFunction* guard = ::js::NewFunctionWithReserved(cx, native, nargs, 0, name);
  if (!guard) return false;
  JSObject* guard_object = JS_GetFunctionObject(guard);
  ::js::SetFunctionNativeReserved(guard_object, kOriginalSlot, original);
  ::js::SetFunctionNativeReserved(guard_object, kGuardSlot, JS::Int32Value(which));
  JS::RootedValue value(cx, JS::ObjectValue(*guard_object));
  // Built-in methods are writable and configurable, not enumerable.
  return JS_DefineProperty(cx, holder, name, value, 0);
}

bool GuardJsonParse(JSContext* cx, JS::HandleObject json) {
  return PutGuard(cx, json, "parse", &GuardedJsonParse, 2);
}

// A string built-in that does all its work on the whole string in one
// native step: `bytes_per_char` is what it may allocate per character of the
// receiver (and of the first argument, for `with_argument`), its result and
// its work buffers together; `search` marks a built-in that looks for its
// first argument in the receiver, at a cost of text length × pattern length.
struct StringGuard {
  const char* name;
  unsigned length;  // the built-in's own
  std::size_t bytes_per_char;
  bool with_argument;
  bool search;
};

// Two-byte characters, and case mapping and normalisation that can triple a
// string; a split into single characters holds a value per character.
constexpr StringGuard kStringGuards[] = {
    {"normalize", 0, 6, false, false},
    {"toUpperCase", 0, 6, false, false},
    {"toLowerCase", 0, 6, false, false},
    {"toLocaleUpperCase", 0, 6, false, false},
    {"toLocaleLowerCase", 0, 6, false, false},
    {"localeCompare", 1, 8, true, false},
    {"split", 2, 16, false, true},
    {"indexOf", 1, 0, false, true},
    {"lastIndexOf", 1, 0, false, true},
    {"includes", 1, 0, false, true},
    {"startsWith", 1, 0, false, true},
    {"endsWith", 1, 0, false, true},
    {"replace", 2, 0, false, true},
    {"replaceAll", 2, 0, false, true},
};

std::size_t StringLength(JS::HandleValue v) {
  return v.isString() ? JS_GetStringLength(v.toString()) : 0;
}

bool GuardedStringBuiltin(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  const StringGuard& guard =
      kStringGuards[::js::GetFunctionNativeReserved(&args.callee(), kGuardSlot).toInt32()];
  std::size_t text = StringLength(args.thisv());
  std::size_t argument = StringLength(args.get(0));
  std::size_t chars = text + (guard.with_argument ? argument : 0);
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(chars, guard.bytes_per_char, &bytes) ||
      bytes > CurrentLimits().heap_bytes) {
    // Nothing is allocated: the script gets the heap-limit error, as when a
    // host list would pass the limit.
    return ReportHeapLimit(cx, bytes);
  }
  std::size_t work = 0;
  if (guard.search && argument > kCheapPattern &&
      (__builtin_mul_overflow(text, argument, &work) || work > kMaxSearchWork)) {
    return ThrowLimitError(cx, Limit::kSize, JSEXN_RANGEERR,
                           std::string("String.prototype.") + guard.name + ": a search for " +
                               std::to_string(argument) + " characters in " + std::to_string(text) +
                               " is over the limit of " + std::to_string(kMaxSearchWork) +
                               " character comparisons for scripts");
  }
  return CallOriginal(cx, args, args.thisv());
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

bool GuardStringBuiltins(JSContext* cx) {
  JS::RootedObject proto(cx);
  if (!JS_GetClassPrototype(cx, JSProto_String, &proto)) return false;
  int which = 0;
  for (const StringGuard& guard : kStringGuards) {
    if (!PutGuard(cx, proto, guard.name, &GuardedStringBuiltin, guard.length, which++))
      return false;
  }
  return true;
}

}  // namespace velmora::js
