// The embedded script engine.
//
// Each thread that runs scripts gets its own engine context, created on the
// first call made on that thread and kept until the thread ends; the engine
// itself is initialised once per process.  Calls on different threads never
// share anything and may overlap freely.
//
// A `Call` is one sandboxed run: it creates a fresh global object (standard
// built-ins resolved lazily), enters it, and arms the call's limits.  The
// global and everything the script made are garbage once the Call ends;
// globals of all calls on a thread live in one long-lived zone, which the
// engine collects by itself, so any number of calls run in flat memory.
//
// Limits of a call (all settable by the caller):
//   - time: an interrupt ends the script once the wall time is used up;
//   - heap: what the call adds to the engine's GC heap and to malloc'd
//     memory (engine buffers, host lists and strings) together may not pass
//     this size (checked every 10 ms of a call's run, and before a host list
//     or string grows); the GC heap on its own never grows past it;
//   - native stack: fixed per thread from the thread's real stack (where it
//     starts and how far it reaches, at most 8 MiB used), so runaway
//     recursion raises "too much recursion" instead of crashing;
//   - host lists and strings: see limits.h.
// Hitting the time or heap limit turns the step's error into a message that
// names the limit; the next call on the thread starts clean.
//
// Between calls a thread can get ahead on the work of its next calls:
//   - scripts are compiled once per text and kept (stencil_cache.h); each
//     call instantiates the kept form into its own fresh global;
//   - collection of the globals of past calls happens between calls, in
//     small slices at the end of each call (gc_pacer.h);
//   - Prewarm, called by a thread when it is idle, finishes any collection
//     that is due and prepares a few untouched globals (warm_globals.h) that
//     the thread's next calls take instead of making their own.
//
// Errors come back as velmora::Error whose message reads
// "<file>:<line>:<column>: <engine message>", line and column counted from 1
// in the source text as given.  A thrown string, or a thrown error's
// message, longer than kMaxCopiedText is cut to that length (ending in
// "...") before its text is copied out of the engine: a script's texts
// reach the host's memory and logs only in bounded size.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <jsapi.h>

#include "common/utils/error.h"
#include "platform/js/limits.h"
#include "platform/js/stencil_cache.h"

namespace velmora::js {

// Does this thread's between-call work now: finishes a collection that is
// due and prepares fresh globals for the next calls, up to the thread's
// count (SetWarmGlobals).  Meant for a thread's idle moments; calls never
// need it.  Does nothing inside a call.
void Prewarm();

// How many prepared globals Prewarm keeps ready on this thread (default 2);
// zero drops those ready and stops preparing them.
void SetWarmGlobals(std::size_t count);

// The bounds of this thread's compiled-script cache; entries over them are
// dropped at once.
void SetScriptCacheLimits(const StencilCacheLimits& limits);

// What the between-call machinery of this thread has done so far.
struct ThreadStats {
  StencilCacheStats scripts;
  std::size_t warm_ready = 0;  // prepared globals waiting for a call
  std::size_t warm_used = 0;   // calls that ran in a prepared global
  std::size_t collections_between_calls = 0;
  std::size_t collection_slices_in_calls = 0;  // collection work a call waited for
};
ThreadStats CurrentThreadStats();

namespace detail {
struct CallFrame;
}

class Call {
 public:
  explicit Call(const Limits& limits = Limits{});
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Set when the engine or the fresh global could not be created; nothing
  // else may be used then.
  const Error& error() const { return error_; }

  JSContext* cx() const { return cx_; }
  JS::HandleObject global() const { return global_; }

  // Compiles `source` as a classic, non-strict (unless it opts in) script.
  Error Compile(std::string_view source, const char* filename, JS::MutableHandleScript script);

  // Runs a compiled script's top level, then every queued promise job.
  Error Run(JS::HandleScript script);

  // Calls `fn` with `receiver` and `args`, then runs every queued promise job.
  Error Invoke(JS::HandleValue fn, JS::HandleValue receiver, const JS::HandleValueArray& args,
               JS::MutableHandleValue result);

  // Reads the global `name`: a global lexical binding (let/const/class) first,
  // then a property of the global object.  A missing name, or a getter that
  // throws, reads undefined; a getter stopped by a limit gives that error.
  Error GetGlobal(const char* name, JS::MutableHandleValue value);

  // Turns the failure just reported by the engine (a pending exception, or
  // an uncatchable stop by a limit) into an error and clears it.  The
  // parser reports columns from 0 while thrown errors count from 1;
  // `from_parser` marks a compile failure so its column is moved to 1-based.
  Error TakeError(bool from_parser = false);
  // Refuses `source` holding a regular expression literal of more than
  // kMaxRegExpSource characters (regexp_literals.h).
  Error CheckRegExpLiterals(std::string_view source, const char* filename);
  // The error of a call stopped by its heap limit (or by a big integer
  // refused for its size): `text` (where it happened, when known), then the
  // limit, then `detail`.
  Error HeapLimitError(std::string text, const char* detail, SourcePosition where);

 private:
  using Frame = detail::CallFrame;

  bool DrainJobs();
  // Whether the failure just reported is a limit's stop, not an exception.
  bool StoppedByLimit() const;
  bool IsOutOfMemory(JS::HandleValue exception) const;
  std::string TimeLimitText() const;
  std::string WithTextAfterNul(const char* reported, JS::HandleValue exception) const;

  JSContext* cx_ = nullptr;
  Error error_;
  Frame* frame_ = nullptr;
  JS::PersistentRootedObject global_;
  JSAutoRealm* realm_ = nullptr;
  bool hit_heap_limit_ = false;
};

// Defines function `name` on `obj` whose native can fetch `data` back with
// BoundData(args).  False with an exception pending on failure.
bool DefineBoundFunction(JSContext* cx, JS::HandleObject obj, const char* name, JSNative native,
                         unsigned nargs, void* data);
void* BoundData(const JS::CallArgs& args);

// Longest script Call::Compile accepts, in bytes of UTF-8, and longest
// source, in UTF-16 code units, given to eval or Function.  The parser never checks for
// interrupts and some shapes take it longer than linear time (a function of
// tens of thousands of defaulted parameters); the limit also bounds the
// literals a script holds (native_guards.h).  The script column holds 1,024
// characters.
inline constexpr std::size_t kMaxScriptSource = std::size_t{64} << 10;

// Longest text, in UTF-16 code units, that leaves the engine whole: a
// thrown string, a thrown error's message, a name in a stack entry.
inline constexpr std::size_t kMaxCopiedText = 4096;

// The whole of `str` as UTF-8, NULs included (lone surrogates become
// U+FFFD).  False with an exception pending on failure.
bool EncodeUtf8(JSContext* cx, JSString* str, std::string* out);

// `str` as UTF-8 when it has at most `max_units` code units; otherwise its
// first `max_units` (a surrogate pair is never split) followed by "...".
// Only the part kept is copied; a text of over 1 Mi code units still made of
// concatenated parts, which only a flat copy of the whole could cut, is
// described instead ("<text of N characters>").  False with an exception
// pending on failure.
bool EncodeUtf8Prefix(JSContext* cx, JSString* str, std::size_t max_units, std::string* out);

// `str` cut as EncodeUtf8Prefix cuts it, as an engine string (`str` itself
// when short enough); null with an exception pending on failure.
JSString* CutString(JSContext* cx, JS::HandleString str, std::size_t max_units);

// Runs `body` (returning bool, as a JSNative does) so that no C++ exception
// unwinds through engine frames: an exception thrown by caller code, such as
// a host callback, becomes a script exception carrying its text.
template <typename Body>
bool GuardNative(JSContext* cx, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    JS_ReportOutOfMemory(cx);
  } catch (const std::exception& e) {
    JS_ReportErrorUTF8(cx, "host callback failed: %s", e.what());
  } catch (...) {
    JS_ReportErrorASCII(cx, "host callback failed");
  }
  return false;
}

}  // namespace velmora::js
