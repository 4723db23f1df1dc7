#include "tools/velmora/studio/hook_probe.h"

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/JSON.h>
#include <js/PropertyAndElement.h>
#include <js/SavedFrameAPI.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <js/friend/ErrorMessages.h>

#include "modules/config/model/boss_pet.h"
#include "platform/js/engine.h"
#include "tools/velmora/studio/json_input.h"

namespace velmora::cli {
namespace {

// UTF-8 of `str`, cut to about kMaxConsoleLineBytes; nullopt with an
// exception pending on failure.
std::optional<std::string> Utf8Prefix(JSContext* cx, JS::HandleString str) {
  std::string out;
  if (!js::EncodeUtf8Prefix(cx, str, kMaxConsoleLineBytes, &out)) return std::nullopt;
  return out;
}

bool CollectJson(const char16_t* buf, uint32_t len, void* data) {
  auto* out = static_cast<std::u16string*>(data);
  if (out->size() <= kMaxConsoleLineBytes) out->append(buf, len);
  return true;
}

// A value as console.log shows it: strings as they are, objects (context
// views included) as JSON, anything else in its string form.
bool AppendValue(JSContext* cx, JS::HandleValue value, std::string& line) {
  JS::RootedString text(cx);
  if (value.isString()) {
    text = value.toString();
  } else if (value.isSymbol()) {
    JS::RootedSymbol symbol(cx, value.toSymbol());
    JS::RootedString description(cx, JS::GetSymbolDescription(symbol));
    line += "Symbol(";
    if (description) {
      auto utf8 = Utf8Prefix(cx, description);
      if (!utf8) return false;
      line += *utf8;
    }
    line += ")";
    return true;
  } else if (value.isObject() && !JS_ObjectIsFunction(&value.toObject())) {
    std::u16string json;
    JS::RootedValue copy(cx, value);
    if (JS_Stringify(cx, &copy, nullptr, JS::NullHandleValue, CollectJson, &json)) {
      if (!json.empty()) text = JS_NewUCStringCopyN(cx, json.data(), json.size());
      if (!json.empty() && !text) return false;
    } else if (JS_IsExceptionPending(cx)) {
      JS_ClearPendingException(cx);  // a cycle, say: fall back to the string form
    } else {
      return false;  // stopped by a limit
    }
  }
  if (!text) {
    text = JS::ToString(cx, value);
    if (!text) return false;
  }
  auto utf8 = Utf8Prefix(cx, text);
  if (!utf8) return false;
  line += *utf8;
  return true;
}

bool ConsoleLog(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto* probe = static_cast<HookProbe*>(js::BoundData(args));
  return js::GuardNative(cx, [&] {
    std::string line;
    for (unsigned i = 0; i < args.length() && line.size() <= kMaxConsoleLineBytes; ++i) {
      if (i > 0) line += ' ';
      if (!AppendValue(cx, args[i], line)) return false;
    }
    probe->console().Add(Abbreviate(line, kMaxConsoleLineBytes));
    args.rval().setUndefined();
    return true;
  });
}

// A source or function name of a stack entry, cut as thrown texts are.
std::optional<std::string> FrameString(JSContext* cx, JS::HandleString str) {
  if (!str) return std::nullopt;
  std::string out;
  if (!js::EncodeUtf8Prefix(cx, str, js::kMaxCopiedText, &out)) {
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  return out;
}

}  // namespace

void HookProbe::StartRun() {
  stack_.clear();
  failed_on_closed_object_ = false;
  console_.StartRun();
}

bool HookProbe::OnNewGlobal(JSContext* cx, JS::HandleObject global) {
  if (!console_on_) return true;
  JS::RootedObject console(cx, JS_NewPlainObject(cx));
  if (!console) return false;
  for (const char* name : {"log", "info", "warn", "error", "debug"}) {
    if (!js::DefineBoundFunction(cx, console, name, ConsoleLog, 0, this)) return false;
  }
  // Writable and configurable, as in a browser, so a script may replace it.
  return JS_DefineProperty(cx, global, "console", console, 0);
}

void HookProbe::OnFailure(JSContext* cx, JS::HandleValue exception, JS::HandleObject stack) {
  using JS::SavedFrameSelfHosted;
  stack_.clear();
  failed_on_closed_object_ = false;
  if (exception.isObject()) {
    JS::RootedObject thrown(cx, &exception.toObject());
    const JSErrorReport* report = JS_ErrorFromException(cx, thrown);
    if (!report) JS_ClearPendingException(cx);
    failed_on_closed_object_ =
        report && report->errorNumber == JSMSG_CANT_DEFINE_PROP_OBJECT_NOT_EXTENSIBLE;
  }
  JS::RootedObject frame(cx, stack);
  JS::RootedString source(cx), name(cx);
  JS::RootedObject parent(cx);
  while (frame && stack_.size() < kMaxStackFrames) {
    ScriptFrame out;
    JS::GetSavedFrameSource(cx, nullptr, frame, &source, SavedFrameSelfHosted::Exclude);
    JS::GetSavedFrameLine(cx, nullptr, frame, &out.line, SavedFrameSelfHosted::Exclude);
    JS::GetSavedFrameColumn(cx, nullptr, frame, &out.column, SavedFrameSelfHosted::Exclude);
    JS::GetSavedFrameFunctionDisplayName(cx, nullptr, frame, &name, SavedFrameSelfHosted::Exclude);
    // Frames of other sources (code made by eval, say) have no line in the
    // designer's file.
    if (FrameString(cx, source) == model::kBossHookSourceName) {
      out.function = FrameString(cx, name);
      stack_.push_back(std::move(out));
    }
    JS::GetSavedFrameParent(cx, nullptr, frame, &parent, SavedFrameSelfHosted::Exclude);
    frame = parent;
  }
}

}  // namespace velmora::cli
