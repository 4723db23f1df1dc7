#include "platform/js/regexp_literals.h"

#include <algorithm>
#include <cstring>

#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>

#include "platform/js/native_guards.h"

namespace velmora::js {
namespace {

// The longest line a source may have without a check: a literal of the
// limit between its two slashes.
constexpr std::size_t kLongestUncheckedLine = kMaxRegExpSource + 2;

// Line terminators of the language: a literal ends at any of them.
template <typename Char>
bool IsLineEnd(Char c) {
  return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

template <typename Char>
bool HasLongLine(const Char* chars, std::size_t length) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < length; ++i) {
    line = IsLineEnd(chars[i]) ? 0 : line + 1;
    if (line > kLongestUncheckedLine) return true;
  }
  return false;
}

// Walks the tree Reflect.parse makes for `source`, and answers the length
// of its longest regular expression literal.
constexpr char kLongestLiteral[] = R"((function (source) {
  var longest = 0, nodes = [Reflect.parse(source, { loc: false })];
  while (nodes.length > 0) {
    var node = nodes.pop();
    if (node === null || typeof node !== "object") continue;
    if (node.type === "Literal" && node.value instanceof RegExp) {
      longest = Math.max(longest, node.value.source.length);
      continue;
    }
    for (var key in node) nodes.push(node[key]);
  }
  return longest;
}))";

bool HasReflectParse(JSContext* cx, JS::HandleObject global, bool* has) {
  JS::RootedValue reflect(cx);
  if (!JS_GetProperty(cx, global, "Reflect", &reflect)) return false;
  *has = false;
  if (!reflect.isObject()) return true;
  JS::RootedObject object(cx, &reflect.toObject());
  return JS_HasOwnProperty(cx, object, "parse", has);
}

}  // namespace

bool MayHoldLongRegExpLiteral(std::string_view source) {
  // The line terminators beyond ASCII only shorten lines; counting them as
  // characters errs towards checking.
  return HasLongLine(source.data(), source.size());
}

bool MayHoldLongRegExpLiteral(JSContext* cx, JSString* source) {
  if (JS_GetStringLength(source) <= kLongestUncheckedLine) return false;
  // A text that cannot be made flat is checked (and fails there).
  JSLinearString* linear = JS_EnsureLinearString(cx, source);
  if (!linear) return true;
  JS::AutoCheckCannotGC nogc;
  std::size_t length = JS::GetLinearStringLength(linear);
  if (JS::LinearStringHasLatin1Chars(linear)) {
    return HasLongLine(JS::GetLatin1LinearStringChars(nogc, linear), length);
  }
  return HasLongLine(JS::GetTwoByteLinearStringChars(nogc, linear), length);
}

bool LongestRegExpLiteral(JSContext* cx, JS::HandleObject global, JS::HandleString source,
                          std::size_t* longest) {
  JSAutoRealm realm(cx, global);
  JS::RootedValue text(cx, JS::StringValue(source));
  bool has_parse = false;
  if (!JS_WrapValue(cx, &text) || !HasReflectParse(cx, global, &has_parse)) return false;
  if (!has_parse && !JS_InitReflectParse(cx, global)) return false;
  JS::CompileOptions options(cx);
  options.setFileAndLine("regexp_literals.js", 1);
  JS::SourceText<mozilla::Utf8Unit> walker_source;
  if (!walker_source.init(cx, kLongestLiteral, std::strlen(kLongestLiteral),
                          JS::SourceOwnership::Borrowed)) {
    return false;
  }
  JS::RootedValue walker(cx);
  if (!JS::Evaluate(cx, options, walker_source, &walker)) return false;
  JS::RootedValueArray<1> args(cx);
  args[0].set(text);
  JS::RootedValue result(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, walker, args, &result)) return false;
  *longest = result.isNumber() ? static_cast<std::size_t>(std::max(0.0, result.toNumber())) : 0;
  return true;
}

}  // namespace velmora::js
