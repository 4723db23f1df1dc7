#include "platform/js/engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/Principals.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <js/SavedFrameAPI.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/friend/ErrorMessages.h>
#include <jsfriendapi.h>
#include <malloc.h>

#include "platform/js/allocation_guard.h"
#include "platform/js/call_context.h"
#include "platform/js/call_observer.h"
#include "platform/js/gc_pacer.h"
#include "platform/js/limit_errors.h"
#include "platform/js/native_guards.h"
#include "platform/js/regexp_literals.h"
#include "platform/js/stack_quota.h"
#include "platform/js/stencil_cache.h"
#include "platform/js/warm_globals.h"

namespace velmora::js {
namespace {

using Clock = std::chrono::steady_clock;

// The engine's global operations, with the resolve hook that guards the
// built-ins of native_guards.h as they come to life.
const JSClassOps kGlobalOps = {nullptr,
                               nullptr,
                               nullptr,
                               JS_NewEnumerateStandardClasses,
                               ResolveGuardedGlobal,
                               JS_MayResolveStandardClass,
                               nullptr,
                               nullptr,
                               nullptr,
                               JS_GlobalObjectTraceHook};
const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &kGlobalOps, nullptr, nullptr,
                              nullptr};

// Per-call GC heap growth before the engine collects: small, so fresh
// globals are reclaimed every few hundred calls and memory stays flat.
constexpr uint32_t kAllocationThresholdMiB = 1;
// Longest text built by concatenation that CutString flattens to cut it.
constexpr std::size_t kMaxFlattenedText = std::size_t{1} << 20;
// Prepared globals a thread keeps ready by default (see Prewarm).
constexpr std::size_t kDefaultWarmGlobals = 2;

std::string MiB(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The engine's side of one running Call: the thread's call context (which
// calls nest in, call_context.h) and what the watchdog and the engine's
// callbacks need.
namespace detail {
struct CallFrame : CallContext {
  Clock::time_point started;
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point next_check;      // next memory check, watchdog's view
  std::size_t gc_baseline = 0;       // the engine's GC heap when the call began
  std::atomic<bool> expired{false};  // time limit hit
  std::atomic<bool> check_memory{false};
  std::atomic<bool> heap_exceeded{false};
  // With heap_exceeded: the size of a big integer refused for its size.
  std::atomic<std::size_t> big_integer_bits{0};
  // The engine ran out of memory during the call.  A script may catch that
  // and go on, or throw the same text itself, so a failure is the heap
  // limit's only when this is set and the thrown value is the engine's own
  // out-of-memory value (Call::IsOutOfMemory).
  bool out_of_memory = false;
  JSContext* cx = nullptr;
  std::size_t first_job = 0;  // the call's promise jobs start here in the queue
};
}  // namespace detail

namespace {

// Watches running calls from one process-wide thread: it interrupts a call
// past its deadline, and asks calls running longer than a tick to check
// their memory (the engine's malloc'd buffers, array elements for one, are
// not bounded by its GC heap limit).  Short calls are never touched; when
// nothing has run for a while the thread sleeps until a call arms it.
class Watchdog {
 public:
  static constexpr auto kTick = std::chrono::milliseconds(10);

  static Watchdog& Instance() {
    static Watchdog w;
    return w;
  }

  void Arm(detail::CallFrame* f) {
    std::lock_guard lock(mu_);
    f->next_check = Clock::now() + kTick;
    armed_.push_back(f);
    if (sleeping_) cv_.notify_one();
  }

  void Disarm(detail::CallFrame* f) {
    std::lock_guard lock(mu_);
    armed_.erase(std::find(armed_.begin(), armed_.end(), f));
  }

  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  Watchdog() : thread_([this] { Loop(); }) {}

  void Loop() {
    std::unique_lock lock(mu_);
    auto last_busy = Clock::now();
    while (!stop_) {
      auto now = Clock::now();
      auto wake_at = now + kTick;
      for (detail::CallFrame* f : armed_) {
        // An expired call is asked again every tick until it ends: the
        // collection that noticed the deadline first (StopPastDeadline)
        // relies on an allocation failing, which a script allocating only
        // short-lived things may never meet.
        if (f->expired || f->deadline <= now) {
          f->expired = true;
          JS_RequestInterruptCallback(f->cx);
          continue;
        }
        if (f->next_check <= now) {
          f->check_memory = true;
          JS_RequestInterruptCallback(f->cx);
          f->next_check = now + kTick;
        }
        wake_at = std::min({wake_at, f->deadline, f->next_check});
      }
      if (!armed_.empty()) last_busy = now;
      if (armed_.empty() && now - last_busy > std::chrono::seconds(1)) {
        sleeping_ = true;
        cv_.wait(lock);
        sleeping_ = false;
      } else {
        cv_.wait_until(lock, wake_at);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<detail::CallFrame*> armed_;
  bool sleeping_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The engine hands a promise job's uncaught failure (only out-of-memory or
// a limit can escape a job) to this preparer; it is dropped, the call's own
// checks report limits.
struct DroppingPreparer : ::js::ScriptEnvironmentPreparer {
  JSContext* cx = nullptr;
  void invoke(JS::HandleObject global, Closure& closure) override {
    JSAutoRealm realm(cx, global);
    if (!closure(cx)) JS_ClearPendingException(cx);
  }
};

// The promise jobs of the calls on one thread.  The engine's own queue
// would run a stopped call's remaining jobs on regardless of its limits, and
// leave jobs behind for a later call, where the records they were bound to
// may be gone.  Here a call drains only its own jobs, stops as soon as it is
// out of time or memory, and drops what is left when it ends.
class ThreadJobQueue final : public JS::JobQueue {
 public:
  explicit ThreadJobQueue(JSContext* cx) : jobs_(cx) {}

  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject) override {
    if (!jobs_.append(job)) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
    return true;
  }

  // Only the debugger calls this; none is ever attached.
  void runJobs(JSContext* cx) override {
    Drain(cx, 0, [] { return true; });
  }
  bool empty() const override { return jobs_.empty(); }

  // Runs the jobs from position `first` on, in order, including jobs they
  // queue, until none is left or `keep_going` says stop.  An exception
  // thrown by a job is dropped, as an unhandled rejection would be.
  template <typename KeepGoing>
  void Drain(JSContext* cx, std::size_t first, KeepGoing keep_going) {
    JS::RootedObject job(cx);
    JS::RootedValue ignored(cx);
    for (std::size_t next = first; next < jobs_.length() && keep_going(); ++next) {
      job = jobs_[next];
      jobs_[next].set(nullptr);
      JSAutoRealm realm(cx, job);
      if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored)) {
        JS_ClearPendingException(cx);
      }
    }
    Truncate(first);
  }

  // Drops every job from position `first` on.
  void Truncate(std::size_t first) {
    if (first == 0) {
      jobs_.clearAndFree();  // a flood's storage is not kept for later calls
    } else if (first < jobs_.length()) {
      jobs_.shrinkBy(jobs_.length() - first);
    }
  }

  std::size_t size() const { return jobs_.length(); }
  void Reset() { jobs_.reset(); }

 private:
  class Saved : public SavedJobQueue {};
  ::js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override {
    return ::js::MakeUnique<Saved>();
  }

  JS::PersistentRooted<JS::GCVector<JSObject*, 0, ::js::SystemAllocPolicy>> jobs_;
};

Error InitProcessOnce() {
  static Error err;
  static std::once_flag once;
  std::call_once(once, [] {
    // Before the engine's first allocation, so that its calls are counted.
    InstallAllocationGuard();
    InstallClassGuards(&kGlobalClass);
    if (!JS_Init()) {
      err = Error("script engine: JS_Init failed");
      return;
    }
    // The engine's helper threads must stop before the library's own static
    // objects go away at exit; thread-local contexts are gone by then.
    std::atexit([] { JS_ShutDown(); });
  });
  return err;
}

// The engine context of one thread, with the long-lived global whose zone
// holds every call's fresh global, the thread's compiled scripts, its
// prepared globals and the pacing of its collections.
class ThreadEngine {
 public:
  static Result<ThreadEngine*> Get() {
    thread_local std::unique_ptr<ThreadEngine> engine;
    if (!engine) {
      if (Error err = InitProcessOnce()) return {nullptr, err};
      auto fresh = std::unique_ptr<ThreadEngine>(new ThreadEngine);
      if (Error err = fresh->Start()) return {nullptr, err};
      engine = std::move(fresh);
    }
    return {engine.get(), {}};
  }

  ~ThreadEngine() {
    if (!cx_) return;
    warm_.reset();
    scripts_.Clear();
    home_.reset();
    if (jobs_) jobs_->Reset();
    JS_DestroyContext(cx_);
  }

  JSContext* cx() const { return cx_; }
  ThreadJobQueue& jobs() { return *jobs_; }
  JSObject* home() const { return home_; }
  // The value the engine throws when out of memory: one string for the
  // whole thread (a pinned atom, never moved or collected).
  JSString* out_of_memory_value() const { return out_of_memory_value_; }
  StencilCache& scripts() { return scripts_; }
  WarmGlobals& warm() { return *warm_; }
  GcPacer& pacer() { return *pacer_; }
  std::size_t& warm_count() { return warm_count_; }
  std::size_t& warm_used() { return warm_used_; }

  // A new global for a call, in a compartment of its own in the home zone;
  // null with an exception pending on failure.
  static JSObject* NewCallGlobal(JSContext* cx) {
    auto* self = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    JS::RealmOptions options;
    JS::Rooted<JSObject*> home(cx, self->home_);
    options.creationOptions().setNewCompartmentInExistingZone(home);
    return JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
  }

 private:
  ThreadEngine() = default;

  Error Start() {
    ThisCallThread().engine = true;
    cx_ = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (!cx_) return Error("script engine: cannot create a context");
    if (std::size_t quota = NativeStackQuota()) JS_SetNativeStackQuota(cx_, quota);
    // WebAssembly memory lies outside every heap the limits can see, and no
    // hook needs it: the global is not there.
    JS::ContextOptionsRef(cx_).setWasm(false).setWasmForTrustedPrinciples(false);
    // The job queue must be in place before the self-hosted code.
    jobs_ = std::make_unique<ThreadJobQueue>(cx_);
    JS::SetJobQueue(cx_, jobs_.get());
    if (!JS::InitSelfHostedCode(cx_)) {
      return Error("script engine: cannot initialise the context");
    }
    JS_SetGCParameter(cx_, JSGC_ALLOCATION_THRESHOLD, kAllocationThresholdMiB);
    // A call's heap limit is on what it holds, not on garbage an earlier
    // call left: at the limit the engine collects before it refuses, every
    // time, not just once a minute.
    JS_SetGCParameter(cx_, JSGC_MIN_LAST_DITCH_GC_PERIOD, 0);
    JS_AddInterruptCallback(cx_, &ThreadEngine::OnInterrupt);
    JS_SetGCCallback(cx_, &ThreadEngine::OnGC, this);
    JS::SetOutOfMemoryCallback(cx_, &ThreadEngine::OnOutOfMemory, nullptr);
    out_of_memory_value_ = JS_AtomizeAndPinString(cx_, "out of memory");
    if (!out_of_memory_value_) return Error("script engine: cannot initialise the context");
    JS::SetGCNurseryCollectionCallback(cx_, &ThreadEngine::OnNurseryCollected);
    JS_SetSecurityCallbacks(cx_, &kSecurity);
    JS_SetContextPrivate(cx_, this);
    preparer_.cx = cx_;
    ::js::SetScriptEnvironmentPreparer(cx_, &preparer_);
    JS::RealmOptions options;
    home_.init(cx_,
               JS_NewGlobalObject(cx_, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!home_) return Error("script engine: cannot create the home global");
    LearnEngineSitesOnce();
    warm_ = std::make_unique<WarmGlobals>(cx_, &ThreadEngine::NewCallGlobal);
    pacer_ = std::make_unique<GcPacer>(cx_);
    return {};
  }

  // Learns the engine's call sites whose requests must never be refused
  // (allocation_guard.h), on the first thread to start an engine; the
  // others wait here until it is done, so no call runs before.  The matches
  // run in the home realm, in a call context that nothing limits and no
  // watchdog sees.
  void LearnEngineSitesOnce() {
    static std::once_flag once;
    std::call_once(once, [this] {
      JSAutoRealm realm(cx_, home_);
      detail::CallFrame unlimited;
      unlimited.cx = cx_;
      CallThread& thread = ThisCallThread();
      thread.top = &unlimited;
      LearnBacktrackStackSites(cx_);
      thread.top = nullptr;
    });
  }

  // What a call has added to memory: the engine's malloc'd buffers (array
  // elements, string characters), the host's lists and strings it made the
  // host hold, and the engine's GC heap, all together, so that they never
  // reach twice the heap limit between them.  Calls running inside `f`
  // count towards it.
  static std::size_t MemoryGrowth(JSContext* cx, detail::CallFrame& f) {
    std::size_t host = 0;
    // A sanitizer build measures all of the process's malloc memory, the
    // host's lists and strings included.
    for (CallContext* c = ThisCallThread().top; c && kAllocationGuardInstalled; c = c->outer) {
      host += c->host_bytes;
      if (c == &f) break;
    }
    return EngineMallocGrowth(f.budget) + host + GcGrowth(cx, f);
  }

  // The call's GC-heap growth, kept for the allocation guard too.
  static std::size_t GcGrowth(JSContext* cx, detail::CallFrame& f) {
    std::size_t gc_now = JS_GetGCParameter(cx, JSGC_BYTES);
    f.budget.gc_growth = gc_now > f.gc_baseline ? gc_now - f.gc_baseline : 0;
    return f.budget.gc_growth;
  }

  // Stops the script when a call on this thread ran out of time or memory.
  // A request left over from an earlier call finds nothing to do and lets
  // the script go on.
  static bool OnInterrupt(JSContext* cx) {
    const CallThread& thread = ThisCallThread();
    for (CallContext* c = thread.top; c; c = c->outer) {
      auto* f = static_cast<detail::CallFrame*>(c);
      if (f->expired || f->heap_exceeded) return false;
      if (f->check_memory.exchange(false) && thread.Policy().OverHeap(*f, MemoryGrowth(cx, *f))) {
        f->heap_exceeded = true;
        return false;
      }
    }
    return true;
  }

  // A native that runs long without an interrupt check (listing the keys of
  // a huge array, say) still collects as it allocates.  A collection that
  // finds the call past its deadline shrinks the heap limit to nothing, so
  // the native's next allocation fails and the call ends; the next call
  // sets its own limit again.
  static void OnGC(JSContext* cx, JSGCStatus status, JS::GCReason, void*) {
    if (status != JSGC_END) return;
    if (CallContext* top = ThisCallThread().top) {
      GcGrowth(cx, *static_cast<detail::CallFrame*>(top));
    }
    StopPastDeadline(cx);
  }

  // Minor collections come far more often than major ones while a native
  // fills the heap with small things (the keys of a big array).
  static void OnNurseryCollected(JSContext* cx, JS::GCNurseryProgress progress, JS::GCReason) {
    if (progress != JS::GCNurseryProgress::GC_NURSERY_COLLECTION_END) return;
    StopPastDeadline(cx);
  }

  // The engine calls this where an allocation failed, before the failure
  // unwinds: the running call has run out of memory.
  static void OnOutOfMemory(JSContext*, void*) {
    if (CallContext* top = ThisCallThread().top) {
      static_cast<detail::CallFrame*>(top)->out_of_memory = true;
    }
  }

  static void StopPastDeadline(JSContext* cx) {
    auto now = Clock::now();
    for (CallContext* c = ThisCallThread().top; c; c = c->outer) {
      auto* f = static_cast<detail::CallFrame*>(c);
      if (f->expired || f->deadline <= now) {
        f->expired = true;
        JS_SetGCParameter(cx, JSGC_MAX_BYTES, 0);
        JS_RequestInterruptCallback(cx);
        return;
      }
    }
  }

  // The parser never checks for interrupts: code handed to eval, or the
  // source Function and its kin put together, is refused past
  // kMaxScriptSource characters, before parsing starts; so is code holding
  // a regular expression literal too long to compile (regexp_literals.h).
  static bool AllowEval(JSContext* cx, JS::RuntimeCode, JS::HandleString code) {
    if (!code) return true;
    if (JS_GetStringLength(code) > kMaxScriptSource) return false;
    if (!MayHoldLongRegExpLiteral(cx, code)) return true;
    if (JS_IsExceptionPending(cx)) {  // the code could not be read
      JS_ClearPendingException(cx);
      return false;
    }
    // Measured in the home realm: Reflect.parse never reaches a call's.
    auto* self = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    if (!self || !self->home_) return true;
    std::size_t longest = 0;
    if (LongestRegExpLiteral(cx, self->home_, code, &longest)) return longest <= kMaxRegExpSource;
    // Code that does not parse is left to eval, which reports where; a
    // parse a limit stopped left nothing pending, and the call stops.
    bool thrown = JS_IsExceptionPending(cx);
    JS_ClearPendingException(cx);
    return thrown;
  }
  static constexpr JSSecurityCallbacks kSecurity = {&ThreadEngine::AllowEval, nullptr};

  JSContext* cx_ = nullptr;
  JS::PersistentRootedObject home_;
  DroppingPreparer preparer_;
  StencilCache scripts_;
  std::unique_ptr<WarmGlobals> warm_;
  std::unique_ptr<GcPacer> pacer_;
  std::size_t warm_count_ = kDefaultWarmGlobals;
  std::size_t warm_used_ = 0;
  std::unique_ptr<ThreadJobQueue> jobs_;  // outlives the context, as the engine asks
  JSString* out_of_memory_value_ = nullptr;
};

// The message of `error` when it is an own data property holding a string;
// null when not.  Runs no script.
JSString* OwnMessage(JSContext* cx, JS::HandleObject error) {
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, error, "message", &desc)) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  if (desc.isNothing() || !desc->isDataDescriptor() || !desc->value().isString()) return nullptr;
  return desc->value().toString();
}

// Replaces a thrown string, or a thrown error whose message is, longer than
// kMaxCopiedText by one cut to that length, before the engine copies its
// text out.  An error is replaced by a new one of its type and place with
// the cut message.  False with an exception pending on failure.
bool CutThrownText(JSContext* cx, JS::MutableHandleValue thrown) {
  if (thrown.isString()) {
    JS::RootedString text(cx, thrown.toString());
    JSString* cut = CutString(cx, text, kMaxCopiedText);
    if (cut) thrown.setString(cut);
    return cut != nullptr;
  }
  if (!thrown.isObject() || ::js::IsProxy(&thrown.toObject())) return true;
  mozilla::Maybe<JSExnType> type = JS_GetErrorType(thrown);
  if (type.isNothing()) return true;
  JS::RootedObject error(cx, &thrown.toObject());
  JS::RootedString message(cx, OwnMessage(cx, error));
  if (!message || JS_GetStringLength(message) <= kMaxCopiedText) return true;
  JS::RootedString cut(cx, CutString(cx, message, kMaxCopiedText));
  if (!cut) return false;
  // Where the error was made: the top frame of the stack it captured.
  JS::RootedObject stack(cx, JS::ExceptionStackOrNull(error));
  JS::RootedString file(cx);
  uint32_t line = 0, column = 0;
  if (stack) {
    JS::GetSavedFrameSource(cx, nullptr, stack, &file);
    JS::GetSavedFrameLine(cx, nullptr, stack, &line);
    JS::GetSavedFrameColumn(cx, nullptr, stack, &column);
  }
  if (!file) file = JS_GetEmptyString(cx);
  JS::Rooted<mozilla::Maybe<JS::Value>> no_cause(cx);
  return JS::CreateError(cx, *type, stack, file, line, column, nullptr, cut, no_cause, thrown);
}

void SetHeapLimit(JSContext* cx, std::size_t bytes) {
  JS_SetGCParameter(cx, JSGC_MAX_BYTES,
                    static_cast<uint32_t>(std::min<std::size_t>(bytes, UINT32_MAX)));
}

}  // namespace

Call::Call(const Limits& limits) {
  auto [engine, err] = ThreadEngine::Get();
  if (err) {
    error_ = err;
    return;
  }
  cx_ = engine->cx();
  frame_ = new Frame;
  frame_->limits = limits;
  frame_->cx = cx_;
  CallThread& thread = ThisCallThread();
  frame_->outer = thread.top;
  frame_->first_job = engine->jobs().size();
  thread.top = frame_;
  SetHeapLimit(cx_, limits.heap_bytes);
  if (!frame_->outer) engine->pacer().BeforeCall();

  JSObject* warm = engine->warm().Take();
  if (warm) ++engine->warm_used();
  global_.init(cx_, warm ? warm : ThreadEngine::NewCallGlobal(cx_));
  if (!global_) {
    JS_ClearPendingException(cx_);
    error_ = Error("script engine: cannot create a global");
    return;
  }
  realm_ = new JSAutoRealm(cx_, global_);
  frame_->started = Clock::now();
  frame_->gc_baseline = JS_GetGCParameter(cx_, JSGC_BYTES);
  frame_->budget.heap_bytes = limits.heap_bytes;
  MarkEngineMalloc(frame_->budget);
  frame_->budget.exceeded = &frame_->heap_exceeded;
  frame_->budget.big_integer_bits = &frame_->big_integer_bits;
  frame_->budget.cx = cx_;
  if (limits.time.count() > 0) frame_->deadline = frame_->started + limits.time;
  Watchdog::Instance().Arm(frame_);
  CallObserver* observer = thread.observer;
  if (observer && !observer->OnNewGlobal(cx_, global_)) error_ = TakeError();
}

Call::~Call() {
  if (!frame_) return;
  if (realm_) Watchdog::Instance().Disarm(frame_);
  delete realm_;
  global_.reset();
  auto [engine, err] = ThreadEngine::Get();
  // Jobs the call left behind (it was stopped, or failed) never run later.
  // They go first: while queued they hold on to what they reach.
  engine->jobs().Truncate(frame_->first_job);
  // The engine rations its own emergency collections; after a call that
  // filled the heap, collect now so the next call starts with room.
  if (hit_heap_limit_) JS_GC(cx_);
  ThisCallThread().top = frame_->outer;
  if (frame_->outer) {
    SetHeapLimit(cx_, frame_->outer->limits.heap_bytes);
  } else {
    engine->pacer().AfterCall();
  }
  delete frame_;
}

Error Call::Compile(std::string_view source, const char* filename, JS::MutableHandleScript script) {
  JS::CompileOptions options(cx_);
  options.setFileAndLine(filename, 1).setForceFullParse();
  auto [engine, err] = ThreadEngine::Get();
  RefPtr<JS::Stencil> stencil = engine->scripts().Find(filename, source);
  if (!stencil && source.size() > kMaxScriptSource) {
    return Error::LimitReached(Limit::kSize, std::string(filename) + ": script of " +
                                                 std::to_string(source.size()) +
                                                 " bytes is over the limit of " +
                                                 std::to_string(kMaxScriptSource) + " bytes");
  }
  if (!stencil && MayHoldLongRegExpLiteral(source)) {
    if (Error err = CheckRegExpLiterals(source, filename)) return err;
  }
  if (!stencil) {
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx_, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
      return TakeError();
    }
    stencil = JS::CompileGlobalScriptToStencil(cx_, options, text);
    if (!stencil) return TakeError(/*from_parser=*/true);
    engine->scripts().Add(filename, source, stencil);
  }
  script.set(JS::InstantiateGlobalStencil(cx_, JS::InstantiateOptions(options), stencil));
  if (!script) return TakeError();
  return {};
}

Error Call::Run(JS::HandleScript script) {
  JS::RootedValue ignored(cx_);
  if (!JS_ExecuteScript(cx_, script, &ignored)) return TakeError();
  if (!DrainJobs()) return TakeError();
  return {};
}

Error Call::Invoke(JS::HandleValue fn, JS::HandleValue receiver, const JS::HandleValueArray& args,
                   JS::MutableHandleValue result) {
  if (!JS::Call(cx_, receiver, fn, args, result)) return TakeError();
  if (!DrainJobs()) return TakeError();
  return {};
}

bool Call::DrainJobs() {
  auto within_limits = [this] { return !frame_->expired && !frame_->heap_exceeded; };
  auto [engine, err] = ThreadEngine::Get();
  engine->jobs().Drain(cx_, frame_->first_job, within_limits);
  // A job stopped by a limit leaves no exception behind; the frame says why.
  return within_limits();
}

Error Call::GetGlobal(const char* name, JS::MutableHandleValue value) {
  value.setUndefined();
  JS::RootedObject lexical(cx_, JS_ExtensibleLexicalEnvironment(global_));
  bool found = false;
  if (lexical && JS_HasOwnProperty(cx_, lexical, name, &found) && found) {
    if (JS_GetProperty(cx_, lexical, name, value) && !value.isMagic()) return {};
  }
  if (!JS_GetProperty(cx_, global_, name, value) || value.isMagic()) {
    // A getter on the global that a limit stopped ends the call; one that
    // throws counts as no value under that name.
    if (StoppedByLimit()) return TakeError();
    JS_ClearPendingException(cx_);
    value.setUndefined();
  }
  return {};
}

bool Call::StoppedByLimit() const {
  if (frame_->expired || frame_->heap_exceeded || !JS_IsExceptionPending(cx_)) return true;
  JS::RootedValue exception(cx_);
  return JS_GetPendingException(cx_, &exception) && IsOutOfMemory(exception);
}

bool Call::IsOutOfMemory(JS::HandleValue exception) const {
  auto [engine, err] = ThreadEngine::Get();
  return frame_->out_of_memory && exception.isString() &&
         exception.toString() == engine->out_of_memory_value();
}

std::string Call::TimeLimitText() const {
  return "time limit of " + std::to_string(frame_->limits.time.count()) + " ms exceeded";
}

// The engine's report text is a C string, cut at the first NUL of the
// message.  When the thrown string, or the thrown error's own message, has
// a NUL, the rest of it is put back.
std::string Call::WithTextAfterNul(const char* reported, JS::HandleValue exception) const {
  std::string text = reported;
  JS::RootedString message(cx_);
  if (exception.isString()) {
    message = exception.toString();
  } else if (exception.isObject() && !::js::IsProxy(&exception.toObject())) {
    JS::RootedObject error(cx_, &exception.toObject());
    message = OwnMessage(cx_, error);
  }
  std::string full;
  if (!message || !EncodeUtf8(cx_, message, &full)) {
    JS_ClearPendingException(cx_);
    return text;
  }
  std::size_t nul = full.find('\0');
  if (nul == std::string::npos) return text;
  std::string_view cut(full.data(), nul);
  if (text.size() < cut.size() || text.compare(text.size() - cut.size(), cut.size(), cut) != 0) {
    return text;
  }
  return text + full.substr(nul);
}

bool EncodeUtf8(JSContext* cx, JSString* str, std::string* out) {
  JS::RootedString rooted(cx, str);
  JSLinearString* linear = JS_EnsureLinearString(cx, rooted);
  if (!linear) return false;
  out->resize(JS::GetDeflatedUTF8StringLength(linear));
  JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out->data(), out->size()));
  return true;
}

JSString* CutString(JSContext* cx, JS::HandleString str, std::size_t max_units) {
  std::size_t length = JS_GetStringLength(str);
  if (length <= max_units) return str;
  // A text built by concatenation is a tree of parts; reading any of it
  // first makes it one flat copy.  Past kMaxFlattenedText that copy alone
  // would be more than a limit should let a failure cost: it is described.
  if (length > kMaxFlattenedText && !JS_StringIsLinear(str)) {
    return JS_NewStringCopyZ(cx, ("<text of " + std::to_string(length) + " characters>").c_str());
  }
  std::size_t keep = max_units;
  char16_t last = 0;
  if (keep > 0 && !JS_GetStringCharAt(cx, str, keep - 1, &last)) return nullptr;
  if (last >= 0xD800 && last <= 0xDBFF) --keep;  // the first half of a pair
  JS::RootedString head(cx, JS_NewDependentString(cx, str, 0, keep));
  JS::RootedString dots(cx, JS_NewStringCopyZ(cx, "..."));
  return head && dots ? JS_ConcatStrings(cx, head, dots) : nullptr;
}

bool EncodeUtf8Prefix(JSContext* cx, JSString* str, std::size_t max_units, std::string* out) {
  JS::RootedString whole(cx, str);
  JS::RootedString cut(cx, CutString(cx, whole, max_units));
  return cut && EncodeUtf8(cx, cut, out);
}

void Prewarm() {
  auto [engine, err] = ThreadEngine::Get();
  if (err || ThisCallThread().top) return;
  engine->pacer().Idle();
  engine->warm().Fill(engine->cx(), engine->warm_count());
}

void SetWarmGlobals(std::size_t count) {
  auto [engine, err] = ThreadEngine::Get();
  if (err) return;
  engine->warm_count() = count;
  if (count == 0) engine->warm().Clear();
}

void SetScriptCacheLimits(const StencilCacheLimits& limits) {
  auto [engine, err] = ThreadEngine::Get();
  if (!err) engine->scripts().SetLimits(limits);
}

ThreadStats CurrentThreadStats() {
  ThreadStats stats;
  auto [engine, err] = ThreadEngine::Get();
  if (err) return stats;
  stats.scripts = engine->scripts().stats();
  stats.warm_ready = engine->warm().size();
  stats.warm_used = engine->warm_used();
  stats.collections_between_calls = engine->pacer().collections();
  stats.collection_slices_in_calls = engine->pacer().slices_in_calls();
  return stats;
}

bool DefineBoundFunction(JSContext* cx, JS::HandleObject obj, const char* name, JSNative native,
                         unsigned nargs, void* data) {
  JSFunction* fn = ::js::DefineFunctionWithReserved(cx, obj, name, native, nargs, 0);
  if (!fn) return false;
  ::js::SetFunctionNativeReserved(JS_GetFunctionObject(fn), 0, JS::PrivateValue(data));
  return true;
}

void* BoundData(const JS::CallArgs& args) {
  return ::js::GetFunctionNativeReserved(&args.callee(), 0).toPrivate();
}

namespace {

// The limit an uncaught exception stands for: the engine's own recursion
// limit, or one a host function raised; kNone for an ordinary exception.
Limit LimitOf(const JSErrorReport& report) {
  if (report.errorNumber == JSMSG_OVER_RECURSED && report.exnType == JSEXN_INTERNALERR)
    return Limit::kRecursion;
  return LimitOfReport(report);
}

}  // namespace

Error Call::CheckRegExpLiterals(std::string_view source, const char* filename) {
  auto [engine, err] = ThreadEngine::Get();
  // Measured in the home realm: Reflect.parse never reaches the call's.
  JS::RootedObject home(cx_, engine->home());
  JS::RootedString text(cx_,
                        JS_NewStringCopyUTF8N(cx_, JS::UTF8Chars(source.data(), source.size())));
  std::size_t longest = 0;
  if (!text || !LongestRegExpLiteral(cx_, home, text, &longest)) {
    if (StoppedByLimit()) return TakeError();
    // A script that does not parse is left to the compile, which reports
    // where.
    JS_ClearPendingException(cx_);
    return {};
  }
  if (longest <= kMaxRegExpSource) return {};
  return Error::LimitReached(Limit::kSize,
                             std::string(filename) + ": regular expression literal of " +
                                 std::to_string(longest) + " characters is over the limit of " +
                                 std::to_string(kMaxRegExpSource));
}

Error Call::HeapLimitError(std::string text, const char* detail, SourcePosition where) {
  hit_heap_limit_ = true;
  if (std::size_t bits = frame_->big_integer_bits.load()) {
    text += "BigInt of about " + std::to_string(bits) + " bits is over the limit of " +
            std::to_string(kMaxBigIntBits) + " bits";
    return Error::LimitReached(Limit::kSize, std::move(text), std::move(where));
  }
  text += "heap limit of " + MiB(frame_->limits.heap_bytes) + " reached" + detail;
  return Error::LimitReached(Limit::kHeap, std::move(text), std::move(where));
}

Error Call::TakeError(bool from_parser) {
  // A collection past the deadline may have taken the heap away; reporting
  // needs it back.
  if (frame_ && frame_->expired) SetHeapLimit(cx_, frame_->limits.heap_bytes);
  if (!JS_IsExceptionPending(cx_)) {
    if (frame_ && frame_->heap_exceeded) return HeapLimitError("", "", {});
    if (frame_ && frame_->expired) return Error::LimitReached(Limit::kTime, TimeLimitText());
    return Error("script stopped by the engine");
  }
  JS::ExceptionStack stolen(cx_);
  if (!JS::StealPendingExceptionStack(cx_, &stolen)) {
    JS_ClearPendingException(cx_);
    return Error::ScriptError("script failed with an unreadable exception");
  }
  JS::RootedValue thrown(cx_, stolen.exception());
  if (!CutThrownText(cx_, &thrown)) {
    JS_ClearPendingException(cx_);
    return Error::ScriptError("script failed with an unreadable exception");
  }
  JS::ExceptionStack stack(cx_, thrown, stolen.stack());
  if (CallObserver* observer = ThisCallThread().observer)
    observer->OnFailure(cx_, stack.exception(), stack.stack());
  std::string text;
  bool out_of_memory = IsOutOfMemory(stack.exception());
  JS::ErrorReportBuilder report(cx_);
  if (!report.init(cx_, stack, JS::ErrorReportBuilder::NoSideEffects)) {
    JS_ClearPendingException(cx_);
    if (out_of_memory) return Error::LimitReached(Limit::kHeap, "out of memory");
    return Error::ScriptError("script failed with an unreadable exception");
  }
  const JSErrorReport* r = report.report();
  SourcePosition where;
  if (r && r->filename) {
    where = {r->filename, r->lineno, r->column + (from_parser ? 1 : 0)};
    text =
        where.file + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": ";
  }
  if (out_of_memory) {
    hit_heap_limit_ = true;
    // A collection past the deadline takes the heap away to stop a native.
    if (frame_->expired)
      return Error::LimitReached(Limit::kTime, text + TimeLimitText(), std::move(where));
    return HeapLimitError(std::move(text), " (out of memory)", std::move(where));
  }
  text += report.toStringResult()
              ? WithTextAfterNul(report.toStringResult().c_str(), stack.exception())
              : "script failed";
  Limit limit = r ? LimitOf(*r) : Limit::kNone;
  if (limit != Limit::kNone) return Error::LimitReached(limit, std::move(text), std::move(where));
  return Error::ScriptError(std::move(text), std::move(where));
}

}  // namespace velmora::js
