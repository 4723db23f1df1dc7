// Boss hook scripts written to hurt the host: endless loops, runaway
// recursion, allocation bombs, promise floods, odd thrown values, getters
// that throw while the context is being filled, and callbacks that throw
// C++ exceptions.  Each must end as an error of the step it happened in,
// leave the thread's engine usable, and give its memory back.
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <malloc.h>

#include "modules/config/model/boss_pet.h"
#include "platform/js/allocation_guard.h"
#include "platform/js/limits.h"
#include "testing/resident_memory.h"

#if defined(__SANITIZE_ADDRESS__)
// The AddressSanitizer runtime's call that empties its quarantine.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace velmora::model {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCompileStep = "compile boss script: ";
constexpr const char* kRunStep = "run boss script: ";
constexpr const char* kHookStep = "execute boss hookAction: ";

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

using testing::ResidentBytes;

// Gives freed memory back to the system so that resident size counts only
// what is still in use.  Under AddressSanitizer freed blocks sit in its
// quarantine (up to 256 MiB) until purged; its leak checker covers leaks.
// An allocator preloaded in place of the C library's keeps freed pages
// until asked through its own call, looked up by name when present
// (tcmalloc's).
void ReleaseFreedMemory() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#endif
  malloc_trim(0);
  using Release = void (*)();
  if (auto release =
          reinterpret_cast<Release>(dlsym(RTLD_DEFAULT, "MallocExtension_ReleaseFreeMemory"))) {
    release();
  }
}

js::Limits Limited() {
  js::Limits limits;
  limits.time = 300ms;
  limits.heap_bytes = 32u << 20;
  return limits;
}

// A context whose callbacks run `use_skill` and `switch_pet`.
struct Battle {
  BossHookActionContext ctx;
  explicit Battle(std::function<void(uint32_t)> use_skill = {},
                  std::function<void(uint32_t)> switch_pet = {}) {
    ctx.HookAction = true;
    ctx.Our = std::make_shared<BossHookPetContext>(BossHookPetContext{1, 2, 3, 4});
    ctx.Skills = {{101, 5, true}};
    ctx.UseSkillFn = std::move(use_skill);
    ctx.SwitchPetFn = std::move(switch_pet);
  }
};

Result<bool> RunHook(const std::string& script, Battle& battle, const js::Limits& limits) {
  BossConfig boss;
  boss.Script = script;
  return boss.RunHookActionScript(&battle.ctx, limits);
}

// An ordinary call that must work after any hostile one, under the limits
// the hostile one had: what a stopped call left behind would show here.
void ExpectHealthyCall(const js::Limits& limits = Limited()) {
  Battle battle;
  uint32_t used = 0;
  battle.ctx.UseSkillFn = [&](uint32_t n) { used = n; };
  auto [ok, err] = RunHook(
      "function hookAction(c) { useSkill(c.skills[0].skill_id); c.round = 7; "
      "return c.hookaction; }",
      battle, limits);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(ok);
  EXPECT_EQ(used, 101u);
  EXPECT_EQ(battle.ctx.Round, 7u);
}

struct Case {
  const char* name;
  std::string script;
  const char* step;  // the prefix of the error
  const char* text;  // somewhere in the error; "" for any cause
  std::function<void(uint32_t)> use_skill = {};
};

// A row that names another cause than the time limit runs with ample time:
// on a busy machine the named cause must still be the one that ends it.
constexpr std::chrono::milliseconds kAmpleTime = 60s;

// A hook whose helper has `count` parameters, each defaulted.
std::string DefaultedParameters(int count) {
  std::string script = "function g(p0 = 0";
  for (int i = 1; i < count; ++i) script += ", p" + std::to_string(i) + " = p0";
  return script + ") { return p0; } function hookAction() { return g(); }";
}

// A callback that runs another hook on the same thread, which fails.
void NestedHookThatLoops(uint32_t) {
  Battle inner;
  auto [ok, err] = RunHook("function hookAction() { for (;;) {} }", inner, Limited());
  if (err) throw std::runtime_error("inner hook: " + err.message());
}

std::vector<Case> MakeCases() {
  std::vector<Case> cases = {
      // Endless loops.
      {"loop in the hook", "function hookAction() { for (;;) {} }", kHookStep,
       "time limit of 300 ms exceeded"},
      {"loop in a getter read by the hook",
       "var o = { get x() { for (;;) {} } }; function hookAction() { return o.x; }", kHookStep,
       "time limit"},
      {"loop in a getter read while the context is filled",
       "function hookAction(c) { c.our = { get hp() { for (;;) {} } }; }", kHookStep, "time limit"},
      {"loop in a promise continuation at top level",
       "Promise.resolve().then(() => { for (;;) {} }); function hookAction() {}", kRunStep,
       "time limit"},
      {"loop in a promise continuation of the hook",
       "async function hookAction() { await null; for (;;) {} }", kHookStep, "time limit"},
      {"loop in a conversion done by useSkill",
       "function hookAction() { useSkill({ valueOf() { for (;;) {} } }); }", kHookStep,
       "time limit", [](uint32_t) {}},
      // Backtracking ends on the time or the stack limit.
      {"loop in a regular expression",
       "function hookAction() { /(a+)+$/.test('a'.repeat(40) + 'b'); }", kHookStep, ""},
      // Backtracking whose stack would take the call past its heap limit
      // (the engine grows it by doubling, and cannot survive a refused
      // block): the text alone is over the limit, under it with the stack
      // over it, or under it beside memory held near the limit.
      // (A sanitizer build has no guard in front of the text's block, so
      // there the call may end on its time limit first.)
      {"backtracking over a text of 160 M characters",
       "function hookAction() { /(a)+$/.exec('a'.repeat(1.6e8)); return true; }", kHookStep,
       js::kAllocationGuardInstalled ? "heap limit of 32 MiB" : ""},
      {"backtracking whose stack outgrows the heap limit",
       "function hookAction() { /(a)+$/.exec('a'.repeat(1e7)); return true; }", kHookStep, ""},
      {"backtracking beside memory held near the heap limit",
       "function hookAction() { var keep = new Array(3e6).fill(0); "
       "/(a)+$/.exec('a'.repeat(1e6)); return keep.length; }",
       kHookStep, ""},
      // Runaway recursion.
      {"recursion in the hook", "function hookAction() { return hookAction() + 1; }", kHookStep,
       "too much recursion"},
      {"recursion through getters",
       "var o = { get x() { return this.x; } }; function hookAction() { return o.x; }", kHookStep,
       "too much recursion"},
      {"recursion through the host function",
       "var v = { valueOf() { useSkill(v); return 1; } }; function hookAction() { useSkill(v); }",
       kHookStep, "too much recursion", [](uint32_t) {}},
      {"recursion through the context view",
       "function hookAction(c) { var o = { get hp() { c.our = o; return 1; } }; c.our = o; }",
       kHookStep, "too much recursion"},
      {"recursion through toString in the error report",
       "var e = { toString() { return String(e); } }; function hookAction() { throw e; }",
       kHookStep, ""},
      // Allocation bombs; some end on the time limit first.
      {"array of strings", "function hookAction() { var a = []; for (;;) a.push('x' + a.length); }",
       kHookStep, ""},
      {"array elements", "function hookAction() { new Array(2e8).fill(0.5); }", kHookStep, ""},
      {"string doubling",
       "function hookAction() { var s = 'x'; for (;;) { s += s; s.indexOf('y'); } }", kHookStep,
       ""},
      {"huge repeat", "function hookAction() { return 'xy'.repeat(2 ** 29).length; }", kHookStep,
       ""},
      {"joined array", "function hookAction() { return new Array(2 ** 28).join('ab').length; }",
       kHookStep, ""},
      {"array buffer written", "function hookAction() { new Uint8Array(2 ** 31).fill(1); }",
       kHookStep, ""},
      {"host list", "function hookAction(c) { c.skills.length = 2 ** 30; }", kHookStep,
       "list length limit of 65536 elements"},
      {"host lists, four of them at once",
       "function hookAction(c) { c.our_attack = {}; c.opp_attack = {}; "
       "c.our_attack.status.length = 2**28 - 1; c.opp_attack.status.length = 2**28 - 1; "
       "c.our_attack.prop.length = 2**28 - 1; c.opp_attack.prop.length = 2**28 - 1; }",
       kHookStep, "list length limit"},
      {"sparse array copied into a host list",
       "function hookAction(c) { c.our_attack = {}; c.our_attack.status = new Array(2**28); }",
       kHookStep, "list length limit"},
      {"sparse array copied into the skills",
       "function hookAction(c) { c.skills = new Array(2e7); }", kHookStep, "list length limit"},
      {"engine objects and buffers, each under the heap limit, together over it",
       "function hookAction() { var keep = []; for (var i = 0; i < 4e5; i++) keep.push({a: i}); "
       "var buffer = new Uint8Array(24 << 20).fill(1); for (;;) {} }",
       kHookStep, "heap limit of 32 MiB"},
      {"huge string into a string field",
       "function hookAction(c) { c.action = 'x'.repeat(2**29); }", kHookStep,
       "heap limit of 32 MiB"},
      {"string field written over and over",
       "function hookAction(c) { var s = 'x'.repeat(2**20); for (;;) c.action = s + c.round++; }",
       kHookStep, ""},
      // Natives that run long without an interrupt check.
      {"keys of a big array", "function hookAction() { Object.keys(new Array(2**22).fill(0)); }",
       kHookStep, ""},
      {"keys of a big host list",
       "function hookAction(c) { c.our_attack = {}; c.our_attack.status.length = 2**22; "
       "for (var k in c.our_attack.status) break; }",
       kHookStep, "list length limit"},
      {"long JSON", "function hookAction() { JSON.parse('['.repeat(1e6) + ']'.repeat(1e6)); }",
       kHookStep, "RangeError: JSON.parse: text of 2000000 characters"},
      {"deep JSON", "function hookAction() { JSON.parse('['.repeat(4e5) + ']'.repeat(4e5)); }",
       kHookStep, "RangeError: JSON.parse: text nested deeper"},
      {"long source through eval", "function hookAction() { eval('0,'.repeat(1e7) + '0'); }",
       kHookStep, "EvalError"},
      // Work that grows faster than its input, in one native step: refused
      // by its size before it starts.
      {"search of a long pattern in a long text",
       "function hookAction() { return 'a'.repeat(4 << 20).indexOf('a'.repeat(100000) + 'b'); }",
       kHookStep, "RangeError: String.prototype.indexOf: searching a text of 4194304 characters"},
      {"split by a long pattern",
       "function hookAction() { return 'a'.repeat(4 << 20).split('a'.repeat(100000) + 'b'); }",
       kHookStep, "RangeError: String.prototype.split: searching"},
      {"decimal big integer of 300,000 digits",
       "function hookAction() { return BigInt('9'.repeat(300000)) > 0n; }", kHookStep,
       "RangeError: BigInt: text of 300000 digits"},
      {"decimal big integer through asIntN",
       "function hookAction() { return BigInt.asIntN(64, '9'.repeat(300000)); }", kHookStep,
       "RangeError: BigInt.asIntN: text of 300000 digits"},
      // Big integers past their size limit are refused as they are made;
      // a sanitizer build does not see the engine's requests (there the
      // time limit ends this one, after a second or two; the rows that
      // would run for many seconds are added below only where it does).
      {"big integer of a million bits written out",
       "function hookAction() { return (2n ** 1000000n - 1n).toString().length; }", kHookStep,
       js::GuardsBigIntegers() ? "BigInt of about 1000064 bits" : ""},
      {"regular expression of 32,000 optional groups",
       "function hookAction() { return new RegExp('(a)?'.repeat(32000)).test('a'); }", kHookStep,
       "RangeError: RegExp: pattern of 128000 characters"},
      {"regular expression made by match from a string",
       "function hookAction() { return 'a'.match('(a)?'.repeat(32000)); }", kHookStep,
       "RangeError: String.prototype.match: pattern of 128000 characters"},
      {"regular expression literal of 16,000 optional groups through eval",
       "function hookAction() { return eval('/' + '(a)?'.repeat(16000) + '/.test(1)'); }",
       kHookStep, "EvalError: call to eval() blocked by CSP"},
      {"function of 50,000 defaulted parameters", DefaultedParameters(50000), kCompileStep,
       "script of 638952 bytes is over the limit of 65536 bytes"},
      {"function of 50,000 defaulted parameters through eval",
       "function hookAction() { var s = 'p0=0'; for (var i = 1; i < 50000; i++) "
       "s += ',p' + i + '=p0'; eval('(function(' + s + ') {})'); }",
       kHookStep, "EvalError"},
      // Memory outside the engine's heap.
      {"WebAssembly memory",
       "function hookAction() { var m = []; for (;;) m.push(new WebAssembly.Memory({initial: "
       "65535})); }",
       kHookStep, "ReferenceError: WebAssembly is not defined"},
      {"host list pushes",
       "function hookAction(c) { for (;;) c.our_attack = (c.our_attack || {}), "
       "c.our_attack.status.push(1, 2, 3, 4, 5, 6, 7, 8); }",
       kHookStep, ""},
      // Promise floods.
      {"promise jobs queued until the heap is full",
       "function hookAction() { for (;;) { var o = [{}, {}, {}, {}, {}, {}, {}, {}]; "
       "Promise.resolve().then(() => o); } }",
       kHookStep, ""},
      {"job queue that refills itself",
       "(function f() { Promise.resolve().then(f); })(); function hookAction() {}", kRunStep,
       "time limit"},
      {"pending promises piling up", "function hookAction() { for (;;) new Promise(() => {}); }",
       kHookStep, ""},
      // Thrown values that are not errors.
      {"string", "function hookAction() { throw 'plain'; }", kHookStep,
       "uncaught exception: plain"},
      {"number", "function hookAction() { throw 42; }", kHookStep, "uncaught exception: 42"},
      {"object", "function hookAction() { throw { code: 1 }; }", kHookStep, ""},
      {"null", "function hookAction() { throw null; }", kHookStep, "uncaught exception: null"},
      {"undefined", "function hookAction() { throw undefined; }", kHookStep, ""},
      {"symbol", "function hookAction() { throw Symbol('s'); }", kHookStep, ""},
      {"bigint", "function hookAction() { throw 10n ** 1000n; }", kHookStep, ""},
      {"object whose toString throws",
       "function hookAction() { throw { toString() { throw new Error('again'); } }; }", kHookStep,
       ""},
      {"error whose message getter throws",
       "function hookAction() { var e = new Error('x'); "
       "Object.defineProperty(e, 'message', { get() { throw 1; } }); throw e; }",
       kHookStep, ""},
      {"proxy that throws on every trap",
       "function hookAction() { throw new Proxy({}, new Proxy({}, { get() { "
       "return () => { throw 1; }; } })); }",
       kHookStep, ""},
      {"thrown at top level", "throw Symbol.iterator;", kRunStep, ""},
      {"hookAction getter that loops",
       "Object.defineProperty(globalThis, 'hookAction', { get() { for (;;) {} } });", kRunStep,
       "time limit of 300 ms exceeded"},
      // Getters that throw while a plain object is written into the context.
      {"record field getter", "function hookAction(c) { c.our = { get hp() { throw 1; } }; }",
       kHookStep, "uncaught exception: 1"},
      {"absent record filled", "function hookAction(c) { c.opp = { get hp() { throw null; } }; }",
       kHookStep, ""},
      {"list element getter",
       "function hookAction(c) { c.skills = [{ get pp() { throw new TypeError('pp'); } }]; }",
       kHookStep, "TypeError: pp"},
      {"pushed element getter",
       "function hookAction(c) { c.skills.push({ get skill_id() { throw Symbol(); } }); }",
       kHookStep, ""},
      {"list getter of a record",
       "function hookAction(c) { c.our_attack = { get status() { throw 'no'; } }; }", kHookStep,
       "uncaught exception: no"},
      {"list element conversion",
       "function hookAction(c) { c.our_attack = {}; "
       "c.our_attack.prop = [{ valueOf() { throw 2; } }]; }",
       kHookStep, ""},
      {"proxy in place of a record",
       "function hookAction(c) { c.our = new Proxy({}, { get() { throw 3; }, "
       "ownKeys() { throw 4; }, has() { throw 5; } }); }",
       kHookStep, ""},
      // Callbacks that throw C++ exceptions.
      {"callback throws std::runtime_error", "function hookAction() { useSkill(1); }", kHookStep,
       "host callback failed: no such skill",
       [](uint32_t) { throw std::runtime_error("no such skill"); }},
      {"callback throws std::bad_alloc", "function hookAction() { useSkill(1); }", kHookStep, "",
       [](uint32_t) { throw std::bad_alloc(); }},
      {"callback throws a non-exception", "function hookAction() { useSkill(1); }", kHookStep,
       "host callback failed", [](uint32_t) { throw 42; }},
      {"callback text with format directives", "function hookAction() { useSkill(1); }", kHookStep,
       "host callback failed: %s %n %d", [](uint32_t) { throw std::runtime_error("%s %n %d"); }},
      {"callback throws at top level", "useSkill(1);", kRunStep, "host callback failed: early",
       [](uint32_t) { throw std::logic_error("early"); }},
      // A thousand caught throws: enough to show nothing piles up per throw,
      // and well inside the time limit even in an instrumented build.
      {"callback keeps throwing while the script catches",
       "function hookAction() { for (var i = 0; i < 1000; i++) try { useSkill(i); } catch (e) {} "
       "useSkill(0); }",
       kHookStep, "host callback failed: refused",
       [](uint32_t) { throw std::runtime_error("refused"); }},
      {"callback runs a nested hook that loops", "function hookAction() { useSkill(1); }",
       kHookStep, "inner hook: execute boss hookAction: ", NestedHookThatLoops},
  };
  if (js::GuardsBigIntegers()) {
    cases.push_back({"string of 300,000 digits compared with a big integer",
                     "function hookAction() { return '9'.repeat(300000) == 1n; }", kHookStep,
                     "BigInt of about 1003136 bits"});
    cases.push_back({"string of 300,000 digits stored into a BigInt64Array",
                     "function hookAction() { new BigInt64Array(1)[0] = '9'.repeat(300000); }",
                     kHookStep, "BigInt of about 1003136 bits"});
  }
  return cases;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = MakeCases();
  return cases;
}

// Runs `body` on a new thread whose stack is `bytes` large.
void RunOnThreadWithStack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

void RunCase(const Case& c) {
  Battle battle(c.use_skill, c.use_skill);
  js::Limits limits = Limited();
  std::string_view named(c.text);
  if (!named.empty() && !named.starts_with("time limit")) limits.time = kAmpleTime;
  auto start = std::chrono::steady_clock::now();
  auto [ok, err] = RunHook(c.script, battle, limits);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(err) << "the script ended without an error";
  EXPECT_TRUE(StartsWith(err.message(), c.step)) << err.message();
  EXPECT_NE(err.message().find(c.text), std::string::npos) << err.message();
  EXPECT_GT(err.message().size(), std::string(c.step).size()) << "no cause";
}

TEST(HostileScripts, EachEndsAsAnErrorOfItsStepAndTheNextCallWorks) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    RunCase(c);
    ExpectHealthyCall();
  }
}

// Built-ins that work on a whole huge string in one native step, with no
// point where a limit could stop them: their first buffer is refused before
// the work starts.  (A sanitizer build brings its own malloc, without that
// check; these would run for seconds and take GiBs there.)
TEST(HostileScripts, NativesOnHugeStringsEndAtTheHeapLimitBeforeTheWork) {
  if (!js::kAllocationGuardInstalled) GTEST_SKIP() << "no allocation guard in this build";
  const Case natives[] = {
      {"normalize",
       "function hookAction() { return '\\u00e9'.repeat(2**27).normalize('NFD').length; }",
       kHookStep, "heap limit of 32 MiB"},
      {"split", "function hookAction() { return 'a'.repeat(1e8).split('').length; }", kHookStep,
       "heap limit of 32 MiB"},
      {"localeCompare",
       "function hookAction() { var a = 'a'.repeat(2**27), b = a + 'b'; return a.localeCompare(b); "
       "}",
       kHookStep, "heap limit of 32 MiB"},
  };
  for (const Case& c : natives) {
    SCOPED_TRACE(c.name);
    RunCase(c);
    ExpectHealthyCall();
  }
}

// A backtracking match needs a stack that the engine grows by doubling, up
// to a cap of its own, and cannot survive a refused block of: under every
// heap limit, a match whose stack passes the limit ends as a call error
// (the heap limit, or the engine's cap on the stack), and the next call
// under the same limits runs normally.
TEST(HostileScripts, BacktrackingEndsAsACallErrorUnderEveryHeapLimit) {
  if (!js::kAllocationGuardInstalled) GTEST_SKIP() << "no allocation guard in this build";
  for (std::size_t mib : {16, 48, 128, 256}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    js::Limits limits;
    limits.time = kAmpleTime;
    limits.heap_bytes = mib << 20;
    // Array slots holding five eighths of the limit, and a text of an
    // eighth of it: the stack passes the limit while it grows.
    const std::string held = std::to_string(mib * 5 * (1u << 20) / 64);
    const std::string text = std::to_string(mib * (1u << 20) / 8);
    const std::string shapes[] = {
        "function hookAction() { /(a)+$/.exec('a'.repeat(1.6e8)); return true; }",
        "function hookAction() { var keep = new Array(25e6).fill(0); "
        "/(a)+$/.exec('a'.repeat(1e7)); return keep.length; }",
        "function hookAction() { /(a)+$/.exec('a'.repeat(" + text + ")); return true; }",
        "function hookAction() { var keep = new Array(" + held +
            ").fill(0); try { "
            "/(a|b)*$/.exec('ab'.repeat(" +
            text + " / 2)); } catch (e) {} return keep.length; }",
    };
    for (const std::string& shape : shapes) {
      SCOPED_TRACE(shape);
      Battle battle;
      auto [ok, err] = RunHook(shape, battle, limits);
      EXPECT_FALSE(ok);
      ASSERT_TRUE(err) << "the script ended without an error";
      EXPECT_TRUE(StartsWith(err.message(), kHookStep)) << err.message();
      EXPECT_TRUE(err.message().find("heap limit of " + std::to_string(mib) + " MiB") !=
                      std::string::npos ||
                  err.message().find("too much recursion") != std::string::npos)
          << err.message();
      ExpectHealthyCall(limits);
    }
  }
}

// A thrown text of hundreds of MiB reaches the caller cut to 4,096
// characters, or described by its length, with its place and kind kept:
// the error is what a game server logs.
TEST(HostileScripts, HugeThrownTextsAreCut) {
  std::string han;  // U+4E00, 4,096 times
  for (int i = 0; i < 4096; ++i) han += "\xe4\xb8\x80";
  const struct {
    const char* name;
    const char* script;
    std::string error;
  } throws[] = {
      {"error message",
       "function hookAction() {\n  throw new TypeError(Array(5001).join('\\u4e00'));\n}",
       "boss_hook_action.js:2:9: TypeError: " + han + "..."},
      {"string with a NUL", "function hookAction() { throw 'a\\0' + Array(5001).join('x'); }",
       "boss_hook_action.js:1:51: uncaught exception: a" + std::string(1, '\0') +
           std::string(4094, 'x') + "..."},
      // Texts built by concatenation that only a flat copy of hundreds of
      // MiB could cut.
      {"error message of 100 Mi characters",
       "function hookAction() {\n  throw new TypeError('\\u4e00'.repeat(100 * 1024 * 1024));\n}",
       "boss_hook_action.js:2:9: TypeError: <text of 104857600 characters>"},
      {"string of 512 Mi characters", "function hookAction() { throw 'x'.repeat(2**29); }",
       "boss_hook_action.js:1:35: uncaught exception: <text of 536870912 characters>"},
  };
  for (const auto& c : throws) {
    SCOPED_TRACE(c.name);
    Battle battle;
    auto [ok, err] = RunHook(c.script, battle, js::Limits{});
    EXPECT_EQ(err.message(), kHookStep + c.error);
    ExpectHealthyCall(js::Limits{});
  }
}

// Promise jobs left queued by a call that a limit stopped belong to that
// call: they must not run in a later call, where their context (and the
// callbacks bound to it) may be gone.  A queue that grows faster than it
// drains must also end at the time limit.
TEST(HostileScripts, JobsOfAStoppedCallNeverRunLater) {
  const std::string flood =
      "function hookAction() { (function f() { useSkill(1); Promise.resolve().then(f); "
      "Promise.resolve().then(f); })(); }";
  bool first_call_over = false;
  int late_calls = 0;
  Battle first([&](uint32_t) { late_calls += first_call_over; });
  auto start = std::chrono::steady_clock::now();
  auto [ok, err] = RunHook(flood, first, Limited());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << err.message();
  EXPECT_TRUE(StartsWith(err.message(), kHookStep)) << err.message();
  first_call_over = true;
  ExpectHealthyCall();
  ExpectHealthyCall();
  EXPECT_EQ(late_calls, 0);
}

// Runaway recursion on threads of every stack size ends as the step's error,
// whether the stack is small, the default or large (the engine uses at most
// 8 MiB of it, as with `ulimit -s unlimited`).
TEST(HostileScripts, RecursionEndsOnEveryStackSize) {
  const Case recursions[] = {
      {"plain", "function f(n) { return f(n + 1) + 1; } function hookAction() { return f(0); }",
       kHookStep, "too much recursion"},
      {"at top level", "(function f() { f(); })(); function hookAction() {}", kRunStep,
       "too much recursion"},
      {"through getters",
       "var o = { get x() { return this.x; } }; function hookAction() { return o.x; }", kHookStep,
       "too much recursion"},
      {"through the context view",
       "function hookAction(c) { var o = { get hp() { c.our = o; return 1; } }; c.our = o; }",
       kHookStep, "too much recursion"},
      {"through the host function",
       "var v = { valueOf() { useSkill(v); return 1; } }; function hookAction() { useSkill(v); }",
       kHookStep, "too much recursion", [](uint32_t) {}},
      {"deep array written out as JSON",
       "function hookAction() { var a = []; for (var i = 0; i < 1e5; i++) a = [a]; "
       "return JSON.stringify(a); }",
       kHookStep, ""},
  };
  for (std::size_t kib : {128, 256, 512, 1024, 8192, 65536}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB stack");
    RunOnThreadWithStack(kib << 10, [&] {
      for (int round = 0; round < 2; ++round) {
        for (const Case& c : recursions) {
          SCOPED_TRACE(c.name);
          RunCase(c);
          ExpectHealthyCall();
        }
      }
    });
  }
}

// A long-lived thread runs these scripts for days: memory after many
// hostile calls must come back to where it was.  Resident size is no
// measure under a sanitizer (its allocator keeps freed memory in
// quarantine); LeakSanitizer checks for leaks there instead.
TEST(HostileScripts, MemoryReturnsToItsBaseline) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident memory is measured in the plain build";
#endif
  for (int i = 0; i < 200; ++i) ExpectHealthyCall(js::Limits{});
  // Free pages the allocator merely keeps cached count for neither side.
  ReleaseFreedMemory();
  const std::size_t baseline = ResidentBytes();
  ASSERT_GT(baseline, 0u);
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(c.name);
      RunCase(c);
    }
  }
  for (int i = 0; i < 200; ++i) ExpectHealthyCall(js::Limits{});
  ReleaseFreedMemory();
  const std::size_t after = ResidentBytes();
  // One hostile call may hold up to its heap limit (32 MiB) until the next
  // collection; more than that left over would be a leak.
  EXPECT_LT(after, baseline + (64u << 20))
      << "baseline " << (baseline >> 20) << " MiB, after " << (after >> 20) << " MiB";
}

}  // namespace
}  // namespace velmora::model
