#include "platform/js/native_guards.h"

#include <mutex>
#include <string>

#include <js/BigInt.h>
#include <js/CallAndConstruct.h>
#include <js/Class.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/RegExp.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <jsfriendapi.h>

#include "platform/js/allocation_guard.h"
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

// Slot of a guard function that holds what it needs besides the original.
constexpr std::size_t kExtraSlot = 1;

// Defines a guard for the method `name` of `obj`: the original kept in the
// guard's slot, `extra` in the other, with the original's name and length
// and the attributes of a built-in method.  Nothing when `obj` has no such
// method.
bool GuardMethod(JSContext* cx, JS::HandleObject obj, const char* name, JSNative native,
                 unsigned length, const JS::Value& extra = JS::UndefinedValue()) {
  JS::RootedValue original(cx);
  if (!JS_GetProperty(cx, obj, name, &original)) return false;
  if (!original.isObject() || !JS::IsCallable(&original.toObject())) return true;
  JSFunction* guard = ::js::NewFunctionWithReserved(cx, native, length, 0, name);
  if (!guard) return false;
  JSObject* guard_object = JS_GetFunctionObject(guard);
  ::js::SetFunctionNativeReserved(guard_object, kOriginalSlot, original);
  ::js::SetFunctionNativeReserved(guard_object, kExtraSlot, extra);
  JS::RootedValue value(cx, JS::ObjectValue(*guard_object));
  return JS_DefineProperty(cx, obj, name, value, 0);
}

std::string Text(std::size_t n) { return std::to_string(n); }

bool ThrowSizeError(JSContext* cx, const std::string& message) {
  return ThrowLimitError(cx, Limit::kSize, JSEXN_RANGEERR, message + " for scripts");
}

// IsRegExp of the language: an object whose Symbol.match says so, or a
// regular expression.
bool IsRegExp(JSContext* cx, JS::HandleObject obj, bool* result) {
  JS::RootedValue matcher(cx);
  JS::RootedId match(cx, JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::match));
  if (!JS_GetPropertyById(cx, obj, match, &matcher)) return false;
  if (!matcher.isUndefined()) {
    *result = JS::ToBoolean(matcher);
    return true;
  }
  return JS::ObjectIsRegExp(cx, obj, result);
}

// Replaces an object in `value` by its string, as the built-in would
// convert it; the string of any other value in `text` (null for a symbol,
// which the built-in refuses itself).  `value` is left as it is otherwise:
// undefined means something else to most built-ins than "undefined".
bool TextOf(JSContext* cx, JS::MutableHandleValue value, JS::MutableHandleString text) {
  text.set(nullptr);
  if (value.isSymbol()) return true;
  text.set(JS::ToString(cx, value));
  if (!text) return false;
  if (value.isObject()) value.setString(text);
  return true;
}

// The String methods' own name in errors, made only when one is thrown.
constexpr char kStringMethodOwner[] = "String.prototype.";

bool CheckSearch(JSContext* cx, const char* owner, const char* name, std::size_t text,
                 std::size_t pattern) {
  if (pattern < 2 || pattern > text) return true;
  std::size_t counted = pattern < kMinCountedPattern ? kMinCountedPattern : pattern;
  if (text <= kMaxSearchWork / counted) return true;
  return ThrowSizeError(cx, std::string(owner) + name + ": searching a text of " + Text(text) +
                                " characters for a pattern of " + Text(pattern) +
                                " is over the limit of " + Text(kMaxSearchWork) +
                                " (text length × pattern length)");
}

bool CheckRegExpSource(JSContext* cx, const char* owner, const char* name, std::size_t length) {
  if (length <= kMaxRegExpSource) return true;
  return ThrowSizeError(cx, std::string(owner) + name + ": pattern of " + Text(length) +
                                " characters is over the limit of " + Text(kMaxRegExpSource));
}

// The string methods guarded (each searches the text for its argument as a
// string): whether it also compiles the argument as a regular expression,
// and the well-known symbol through which an object argument takes the
// call over (a regular expression's own method, for one).
struct StringMethod {
  const char* name;
  unsigned length;
  bool regexp;        // compiles the argument as a regular expression
  bool has_protocol;  // an object argument with `protocol` takes over
  JS::SymbolCode protocol;
  bool regexp_passes;  // a regular expression argument goes to the built-in
};

constexpr StringMethod kStringMethods[] = {
    {"indexOf", 1, false, false, JS::SymbolCode::match, false},
    {"lastIndexOf", 1, false, false, JS::SymbolCode::match, false},
    {"includes", 1, false, false, JS::SymbolCode::match, true},
    {"split", 2, false, true, JS::SymbolCode::split, false},
    {"replace", 2, false, true, JS::SymbolCode::replace, false},
    {"replaceAll", 2, false, true, JS::SymbolCode::replace, true},
    {"match", 1, true, true, JS::SymbolCode::match, false},
    {"matchAll", 1, true, true, JS::SymbolCode::matchAll, true},
    {"search", 1, true, true, JS::SymbolCode::search, false},
};

bool GuardedStringMethod(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  const auto* method = static_cast<const StringMethod*>(
      ::js::GetFunctionNativeReserved(&args.callee(), kExtraSlot).toPrivate());
  JS::RootedValue self(cx, args.thisv());
  if (self.isNullOrUndefined()) return CallOriginal(cx, args, self);
  JS::RootedValue pattern(cx, args.get(0));
  if (pattern.isObject()) {
    JS::RootedObject object(cx, &pattern.toObject());
    if (method->has_protocol) {
      JS::RootedValue own(cx);
      JS::RootedId key(cx, JS::GetWellKnownSymbolKey(cx, method->protocol));
      if (!JS_GetPropertyById(cx, object, key, &own)) return false;
      if (!own.isNullOrUndefined()) return CallOriginal(cx, args, self);
    }
  }
  JS::RootedString text(cx);
  if (!TextOf(cx, &self, &text)) return false;
  if (pattern.isObject() && method->regexp_passes) {
    JS::RootedObject object(cx, &pattern.toObject());
    bool is_regexp = false;
    if (!IsRegExp(cx, object, &is_regexp)) return false;
    if (is_regexp) return CallOriginal(cx, args, self);
  }
  JS::RootedString pattern_text(cx);
  if (!TextOf(cx, &pattern, &pattern_text)) return false;
  if (args.length() > 0) args[0].set(pattern);
  if (!text || !pattern_text) return CallOriginal(cx, args, self);
  std::size_t pattern_length = pattern.isUndefined() ? 0 : JS_GetStringLength(pattern_text);
  if (method->regexp && !CheckRegExpSource(cx, kStringMethodOwner, method->name, pattern_length)) {
    return false;
  }
  return CheckSearch(cx, kStringMethodOwner, method->name, JS_GetStringLength(text),
                     pattern_length) &&
         CallOriginal(cx, args, self);
}

bool GuardStringPrototype(JSContext* cx, JS::HandleObject proto) {
  for (const StringMethod& m : kStringMethods) {
    if (!GuardMethod(cx, proto, m.name, &GuardedStringMethod, m.length,
                     JS::PrivateValue(const_cast<StringMethod*>(&m)))) {
      return false;
    }
  }
  return true;
}

// The source a regular expression would be compiled from, given the
// pattern argument of RegExp or compile: a regular expression's own source
// (left in place), or the string of anything else (an object replaced by
// it in `pattern`).  Null in `source` for undefined and symbols.
bool RegExpSourceOf(JSContext* cx, JS::MutableHandleValue pattern, JS::MutableHandleString source) {
  source.set(nullptr);
  if (pattern.isUndefined()) return true;
  if (pattern.isObject()) {
    JS::RootedObject object(cx, &pattern.toObject());
    bool is_regexp = false;
    if (!JS::ObjectIsRegExp(cx, object, &is_regexp)) return false;
    if (is_regexp) {
      source.set(JS::GetRegExpSource(cx, object));
      return source != nullptr;
    }
  }
  return TextOf(cx, pattern, source);
}

// RegExp, called or constructed.  The steps before the pattern is read
// follow the language: a call with a regular expression whose constructor
// is RegExp gives it back; an object that says it is one (Symbol.match)
// gives its `source` and `flags`.
bool GuardedRegExp(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValue pattern(cx, args.get(0));
  JS::RootedValue flags(cx, args.get(1));
  if (pattern.isObject()) {
    JS::RootedObject object(cx, &pattern.toObject());
    bool is_regexp = false;
    if (!IsRegExp(cx, object, &is_regexp)) return false;
    if (is_regexp && !args.isConstructing() && flags.isUndefined()) {
      JS::RootedValue constructor(cx);
      if (!JS_GetProperty(cx, object, "constructor", &constructor)) return false;
      if (constructor.isObject() && &constructor.toObject() == &args.callee()) {
        args.rval().set(pattern);
        return true;
      }
    }
    bool real = false;
    if (!JS::ObjectIsRegExp(cx, object, &real)) return false;
    if (is_regexp && !real) {
      if (!JS_GetProperty(cx, object, "source", &pattern)) return false;
      if (flags.isUndefined() && !JS_GetProperty(cx, object, "flags", &flags)) return false;
    }
  }
  JS::RootedString source(cx);
  if (!RegExpSourceOf(cx, &pattern, &source)) return false;
  if (source && !CheckRegExpSource(cx, "", "RegExp", JS_GetStringLength(source))) return false;
  JS::RootedValue original(cx, ::js::GetFunctionNativeReserved(&args.callee(), kOriginalSlot));
  JS::RootedValue new_target(
      cx, args.isConstructing() ? args.newTarget() : JS::ObjectValue(args.callee()));
  JS::RootedValueArray<2> forwarded(cx);
  forwarded[0].set(pattern);
  forwarded[1].set(flags);
  JS::RootedObject made(cx);
  JS::RootedObject target(cx, &new_target.toObject());
  if (!JS::Construct(cx, original, target, forwarded, &made)) return false;
  args.rval().setObject(*made);
  return true;
}

bool GuardedRegExpCompile(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValue pattern(cx, args.get(0));
  JS::RootedString source(cx);
  if (!RegExpSourceOf(cx, &pattern, &source)) return false;
  if (args.length() > 0) args[0].set(pattern);
  if (source &&
      !CheckRegExpSource(cx, "RegExp.prototype.", "compile", JS_GetStringLength(source))) {
    return false;
  }
  return CallOriginal(cx, args, args.thisv());
}

// Whether text may be read into a big integer: the engine's reading is
// quadratic in the digits, in every radix.  Digits and letters are counted
// (a radix prefix among them), not the spaces around them.
bool CheckBigIntText(JSContext* cx, const char* name, JS::HandleString text) {
  std::size_t length = JS_GetStringLength(text);
  if (length <= kMaxBigIntDigits) return true;
  JSLinearString* linear = JS_EnsureLinearString(cx, text);
  if (!linear) return false;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    char16_t c = JS::GetLinearStringCharAt(linear, i);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++digits;
  }
  if (digits <= kMaxBigIntDigits) return true;
  return ThrowSizeError(cx, std::string(name) + ": text of " + Text(digits) +
                                " digits is over the limit of " + Text(kMaxBigIntDigits));
}

// Turns an object argument into the primitive the built-in would read from
// it (ToPrimitive, hint number), and checks text for BigInt.
bool CheckBigIntArgument(JSContext* cx, const char* name, JS::MutableHandleValue value) {
  if (value.isObject()) {
    JS::RootedObject object(cx, &value.toObject());
    if (!JS::ToPrimitive(cx, object, JSTYPE_NUMBER, value)) return false;
  }
  if (!value.isString()) return true;
  JS::RootedString text(cx, value.toString());
  return CheckBigIntText(cx, name, text);
}

bool GuardedBigInt(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValue original(cx, ::js::GetFunctionNativeReserved(&args.callee(), kOriginalSlot));
  if (args.isConstructing()) {  // refused by the built-in
    JS::RootedObject made(cx);
    JS::RootedObject target(cx, &args.newTarget().toObject());
    if (!JS::Construct(cx, original, target, JS::HandleValueArray(args), &made)) return false;
    args.rval().setObject(*made);
    return true;
  }
  JS::RootedValue value(cx, args.get(0));
  if (!CheckBigIntArgument(cx, "BigInt", &value)) return false;
  if (args.length() > 0) args[0].set(value);
  return CallOriginal(cx, args, args.thisv());
}

// BigInt.asIntN (kSigned) and BigInt.asUintN.
template <bool kSigned>
bool GuardedBigIntAsN(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.length() < 2) return CallOriginal(cx, args, args.thisv());
  // The bit count is read first.
  if (args[0].isObject()) {
    double bits = 0;
    if (!JS::ToNumber(cx, args[0], &bits)) return false;
    args[0].setDouble(bits);
  }
  JS::RootedValue value(cx, args[1]);
  if (!CheckBigIntArgument(cx, kSigned ? "BigInt.asIntN" : "BigInt.asUintN", &value)) return false;
  args[1].set(value);
  return CallOriginal(cx, args, args.thisv());
}

// The engine's hooks of a class, kept as they were before ours went in.
struct ClassHooks {
  ::js::ClassObjectCreationOp create_constructor = nullptr;
  ::js::FinishClassInitOp finish_init = nullptr;
};
ClassHooks string_hooks, regexp_hooks, bigint_hooks;
const JSClass* guarded_global_class = nullptr;

// Whether the realm coming to life is one of a call (or the thread's home).
bool InGuardedRealm(JSContext* cx) {
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  return global && JS::GetClass(global) == guarded_global_class;
}

// A constructor in front of `original`, called `name`, of `length`.
JSObject* GuardConstructor(JSContext* cx, JS::HandleObject original, JSNative native,
                           unsigned length, const char* name) {
  if (!original || !InGuardedRealm(cx)) return original;
  JSFunction* guard = ::js::NewFunctionWithReserved(cx, native, length, JSFUN_CONSTRUCTOR, name);
  if (!guard) return nullptr;
  JSObject* guard_object = JS_GetFunctionObject(guard);
  ::js::SetFunctionNativeReserved(guard_object, kOriginalSlot, JS::ObjectValue(*original));
  return guard_object;
}

bool FinishString(JSContext* cx, JS::HandleObject ctor, JS::HandleObject proto) {
  if (string_hooks.finish_init && !string_hooks.finish_init(cx, ctor, proto)) return false;
  return !InGuardedRealm(cx) || GuardStringPrototype(cx, proto);
}

JSObject* CreateRegExp(JSContext* cx, JSProtoKey key) {
  JS::RootedObject original(cx, regexp_hooks.create_constructor(cx, key));
  return GuardConstructor(cx, original, &GuardedRegExp, 2, "RegExp");
}

bool FinishRegExp(JSContext* cx, JS::HandleObject ctor, JS::HandleObject proto) {
  if (regexp_hooks.finish_init && !regexp_hooks.finish_init(cx, ctor, proto)) return false;
  return !InGuardedRealm(cx) || GuardMethod(cx, proto, "compile", &GuardedRegExpCompile, 2);
}

JSObject* CreateBigInt(JSContext* cx, JSProtoKey key) {
  JS::RootedObject original(cx, bigint_hooks.create_constructor(cx, key));
  return GuardConstructor(cx, original, &GuardedBigInt, 1, "BigInt");
}

bool FinishBigInt(JSContext* cx, JS::HandleObject ctor, JS::HandleObject proto) {
  if (bigint_hooks.finish_init && !bigint_hooks.finish_init(cx, ctor, proto)) return false;
  if (!InGuardedRealm(cx)) return true;
  return GuardMethod(cx, ctor, "asIntN", &GuardedBigIntAsN<true>, 2) &&
         GuardMethod(cx, ctor, "asUintN", &GuardedBigIntAsN<false>, 2);
}

// Points a class's hooks at ours, keeping the engine's in `kept`.
bool Hook(JSProtoKey key, ClassHooks& kept, ::js::ClassObjectCreationOp create,
          ::js::FinishClassInitOp finish) {
  const JSClass* clasp = ::js::ProtoKeyToClass(key);
  if (!clasp) return false;
  // JSClass's fields in declaration order (a change of its layout stops the
  // build here); the fourth is the engine's table of how the class is made.
  [[maybe_unused]] const auto& [name, flags, ops, made_by, extension, object_ops] = *clasp;
  auto* creation = const_cast<::js::ClassSpec*>(made_by);
  if (!creation || !creation->createConstructor) return false;
  kept.create_constructor = creation->createConstructor;
  kept.finish_init = creation->finishInit;
  bool ok = true;
  if (create) ok = WriteEngineSlot(&creation->createConstructor, reinterpret_cast<void*>(create));
  return ok && WriteEngineSlot(&creation->finishInit, reinterpret_cast<void*>(finish));
}

}  // namespace

bool InstallClassGuards(const JSClass* global_class) {
  static bool installed = false;
  static std::once_flag once;
  std::call_once(once, [global_class] {
    guarded_global_class = global_class;
    installed = Hook(JSProto_String, string_hooks, nullptr, &FinishString) &&
                Hook(JSProto_RegExp, regexp_hooks, &CreateRegExp, &FinishRegExp) &&
                Hook(JSProto_BigInt, bigint_hooks, &CreateBigInt, &FinishBigInt);
  });
  return installed;
}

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
