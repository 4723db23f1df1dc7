// The boss hook runner, beyond the package's three self-tests: the failure
// table, lookup and result rules, the hook argument kinds, the integer rule
// of useSkill/switchPet, threads and resource limits.  The script view's
// own rules (reads, writes, refusals) are tested with the view, in
// platform/js/record_view_test.cc.
#include <atomic>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "modules/config/model/boss_pet.h"
#include "platform/js/limits.h"

namespace velmora::model {
namespace {

using namespace std::chrono_literals;

// Each call uses a fresh BossConfig. With the default argument the hook gets null and useSkill and
// switchPet are not defined; pass &ctx when a script needs them.
Result<bool> RunScript(const std::string& script, HookArgument arg = {}, js::Limits limits = {}) {
  BossConfig boss;
  boss.Script = script;
  return boss.RunHookActionScript(arg, limits);
}

// Runs `body` as the hook's body, the context view bound to `c`; returns the
// error text, empty on success.
std::string RunBody(BossHookActionContext& ctx, const std::string& body, bool strict = false) {
  std::string script =
      std::string(strict ? "'use strict';\n" : "") + "function hookAction(c) {\n" + body + "\n}";
  // Only the error text is returned; the hook's decision is dropped, so tests about the decision
  // call RunScript directly.
  return RunScript(script, &ctx).err.message();
}

// What `expr` gives in the script, as String(expr), or "<ErrorName>" when it
// throws.  Reported through the context's action text.
std::string Show(BossHookActionContext& ctx, const std::string& expr, bool strict = false) {
  // The text is placed inside String(...), so it must be an expression; statements need a function
  // around them. For example, "null.x" gives "<TypeError>". The result overwrites the context's
  // Action.
  std::string err = RunBody(ctx,
                            "var out; try { out = String(" + expr +
                                "); } catch (e) { out = '<' + e.name + '>'; } c.action = out;",
                            strict);
  // A failure outside the expression's own try block, such as a syntax error or a limit, gets a
  // prefix so that it cannot pass for a script value.
  return err.empty() ? ctx.Action : "runner error: " + err;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A context whose callbacks record what they receive.
struct Recorder {
  BossHookActionContext ctx;
  std::vector<std::string> calls;
  Recorder() {
    // Both callbacks capture this, so a Recorder must stay where it was built: those of a copy
    // would still write to the first object's list.
    ctx.UseSkillFn = [this](uint32_t n) { calls.push_back("use " + std::to_string(n)); };
    ctx.SwitchPetFn = [this](uint32_t n) { calls.push_back("switch " + std::to_string(n)); };
  }
};

// ---- the runner -----------------------------------------------------------

TEST(BossHookRunner, AbsentBossOrBlankScriptDecidesTrueWithoutRunning) {
  Recorder r;
  // False here and in the boolean argument, so a true decision cannot have been read from either.
  r.ctx.HookAction = false;
  r.ctx.UseSkillFn = [](uint32_t) { FAIL() << "callback ran"; };
  for (HookArgument arg : {HookArgument(&r.ctx), HookArgument(false), HookArgument()}) {
    auto [ok, err] = RunHookActionScript(nullptr, arg);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(err);
  }
  // Unicode white space, ASCII and beyond, NEL included.
  for (const char* blank :
       {"", "   ", " \t\n\r\v\f ", "\u00a0\u2028\u2029\u3000\u2003", "\u0085\n\u0085\r\n"}) {
    // U+0085 is not white space to the script language and would be a syntax error there. Its row
    // passes only if the runner finds the script blank before compiling it.
    auto [ok, err] = RunScript(blank, &r.ctx);
    EXPECT_TRUE(ok) << blank;
    EXPECT_FALSE(err) << err.message();
  }
  // The byte order mark is no white space: the script compiles, and holds
  // no hook.
  auto [ok, err] = RunScript("\ufeff", &r.ctx);
  // The script language itself skips U+FEFF, so this is an empty program: it compiles and runs,
  // then the hook lookup fails.
  EXPECT_FALSE(ok);
  EXPECT_EQ(err.message(), "boss script function not found: hookAction");
}

TEST(BossHookRunner, FailureTable) {
  struct Case {
    const char* name;
    std::string script;
    HookArgument arg;
    std::string prefix;  // the step's prefix; the whole text when no cause
    // Left empty when the failure has no cause; the loop uses that to choose between its two sets
    // of checks.
    std::string where;   // "file:line:column" starting the cause
    std::string detail;  // the engine's message, after the location
  };
  BossHookActionContext ctx;
  // Lines and columns count from 1. In "x = ;" the semicolon is the fifth character, hence 1:5;
  // the unfinished function ends after 22 characters, hence 2:23. An Error object reports where it
  // was constructed, so "  throw new Error" gives column 9, while a thrown string reports the
  // throw statement. Expected texts with a NUL are built with an explicit length, 12 and 23,
  // because a plain C string would end at the NUL.
  const Case cases[] = {
      {"syntax error", "\nfunction hookAction( {", &ctx,
       "compile boss script: ", "boss_hook_action.js:2:23: ", "SyntaxError: "},
      {"syntax error mid-line, columns from 1", "x = ;", &ctx, "compile boss script: ",
       "boss_hook_action.js:1:5: ", "SyntaxError: expected expression, got ';'"},
      {"top level throws", "\n  throw new Error('boom');", &ctx,
       "run boss script: ", "boss_hook_action.js:2:9: ", "Error: boom"},
      {"top level throws a string", "throw 'plain';", &ctx,
       "run boss script: ", "boss_hook_action.js:1:1: ", "uncaught exception: plain"},
      {"hook throws", "function hookAction() {\n  null.x;\n}", &ctx,
       "execute boss hookAction: ", "boss_hook_action.js:2:3: ", "TypeError: "},
      {"host function absent without a context", "function hookAction() {\n useSkill(1); }",
       HookArgument(false), "execute boss hookAction: ", "boss_hook_action.js:2:2: ",
       "ReferenceError: useSkill is not defined"},
      {"no hook at all", "// nothing here", &ctx, "boss script function not found: hookAction", "",
       ""},
      {"NUL in a thrown message", std::string("throw new Error('ab\\0cd');"), &ctx,
       "run boss script: ", "boss_hook_action.js:1:7: ", std::string("Error: ab\0cd", 12)},
      {"NUL in a thrown string", "function hookAction() { throw 'x\\0y'; }", &ctx,
       "execute boss hookAction: ", "boss_hook_action.js:1:25: ",
       std::string("uncaught exception: x\0y", 23)},
      // The engine's own text, thrown by the script: no limit was reached.
      {"hook throws the out-of-memory text", "function hookAction() { throw 'out of memory'; }",
       &ctx, "execute boss hookAction: ", "boss_hook_action.js:1:25: ",
       "uncaught exception: out of memory"},
      {"hook names bound to non-callables", "var hookAction = 1, HookAction = {}, hookaction;",
       &ctx, "boss script function not found: hookAction", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ok, err] = RunScript(c.script, c.arg);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(err);
    if (c.where.empty()) {
      // A missing hook is not a script error: there is no cause or position, and the kind is
      // kNotFound.
      EXPECT_EQ(err.message(), c.prefix);
      EXPECT_FALSE(err.cause());
      EXPECT_EQ(err.kind(), ErrorKind::kNotFound);
      continue;
    }
    const std::string& cause = err.cause().message();
    EXPECT_EQ(err.message(), c.prefix + cause);
    // Only the start of the cause is compared, so a row may give just "TypeError: " and leave the
    // engine's wording open.
    EXPECT_TRUE(StartsWith(cause, c.where + c.detail)) << cause;
    // The place in the message is also the error's position.
    EXPECT_EQ(err.kind(), ErrorKind::kScriptError);
    const SourcePosition& at = err.position();
    EXPECT_EQ(at.file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ",
              c.where);
  }
}

TEST(BossHookRunner, WorkDoneBeforeAFailureStays) {
  Recorder r;
  // The host call happens while the top level runs, before any hook is looked up, and is not
  // undone by the later throw.
  auto [ok, err] = RunScript("useSkill(7);\nthrow 1;", &r.ctx);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(StartsWith(err.message(), "run boss script: ")) << err.message();
  EXPECT_EQ(r.calls, std::vector<std::string>{"use 7"});

  // our is absent, so it reads as null and .hp throws a TypeError. The assignment before it has
  // already reached the host record and is not rolled back.
  std::string e = RunBody(r.ctx, "c.round = 9; c.our.hp;");
  EXPECT_TRUE(StartsWith(e, "execute boss hookAction: ")) << e;
  EXPECT_NE(e.find("TypeError"), std::string::npos) << e;
  EXPECT_EQ(r.ctx.Round, 9u);
}

TEST(BossHookRunner, HookLookupOrderAndBindingKinds) {
  struct Case {
    const char* script;
    bool want;
  };
  // let, const and class bindings are not properties of the global object, so the lookup has to
  // find both sorts. A name bound to something that cannot be called is passed over for the next
  // spelling, and hookAction wins over HookAction when both are functions.
  const Case cases[] = {
      {"function HookAction() { return false; }", false},
      {"function hookaction() { return false; }", false},
      {"var hookAction = 1; function hookaction() { return false; }", false},
      {"let hookAction = () => false;", false},
      {"const HookAction = function () { return 0; };", false},
      {"globalThis.hookAction = () => false;", false},
      {"class hookAction {}", false},  // callable for the lookup; calling it throws
      {"function hookAction() { return false; } function HookAction() { return true; }", false},
      {"let hookAction = 0; var HookAction = () => false;", false},
  };
  for (const Case& c : cases) {
    // The argument true makes the default decision true, so an expected false can come only from
    // the hook's own return value.
    auto [ok, err] = RunScript(c.script, HookArgument(true));
    // A class counts as callable, so the lookup accepts it, but calling it without new throws;
    // this row therefore expects an error in the execute step.
    if (std::string(c.script) == "class hookAction {}") {
      EXPECT_TRUE(StartsWith(err.message(), "execute boss hookAction: TypeError")) << err.message();
      continue;
    }
    EXPECT_FALSE(err) << c.script << ": " << err.message();
    EXPECT_EQ(ok, c.want) << c.script;
  }
}

TEST(BossHookRunner, ReturnValueIsReadAsBoolean) {
  struct Case {
    const char* returns;
    bool hook_action;
    bool want;
  };
  // Where the returned value decides, hook_action is the opposite of the expected result, so the
  // default cannot pass for it. Plain undefined and null fall back to HookAction. The last two
  // rows change hookaction inside the hook and expect the new value, which shows that the default
  // is read after the hook has run.
  const Case cases[] = {
      {"0", true, false},
      {"-0", true, false},
      {"''", true, false},
      {"NaN", true, false},
      {"false", true, false},
      {"'0'", false, true},
      {"'false'", false, true},
      {"({})", false, true},
      {"[]", false, true},
      {"1n", false, true},
      {"undefined", true, true},
      {"undefined", false, false},
      {"null", true, true},
      {"null", false, false},
      {"(c.hookaction = false, undefined)", true, false},
      {"(c.hookaction = true, null)", false, true},
  };
  for (const Case& c : cases) {
    BossHookActionContext ctx;
    ctx.HookAction = c.hook_action;
    auto [ok, err] =
        RunScript(std::string("function hookAction(c) { return ") + c.returns + "; }", &ctx);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(ok, c.want) << c.returns << " with HookAction " << c.hook_action;
  }
}

TEST(BossHookRunner, AsyncHookRunsItsContinuationsBeforeTheRunnerReturns) {
  Recorder r;
  // The top-level promise job is queued before the hook starts and jobs run in order, so "use 0"
  // comes ahead of the hook's first continuation.
  auto [ok, err] = RunScript(
      "async function hookAction(c) {\n"
      "  await null;\n"
      "  useSkill(1);\n"
      "  await Promise.resolve();\n"
      "  c.hookaction = false;\n"
      "  switchPet(2);\n"
      "}\n"
      "Promise.resolve().then(() => useSkill(0));",
      &r.ctx);
  EXPECT_FALSE(err) << err.message();
  EXPECT_TRUE(ok);  // a promise is an object
  // Set after the second await, so it shows that the continuations ran to their end. The decision
  // stays true because it comes from the returned promise, not from HookAction.
  EXPECT_FALSE(r.ctx.HookAction);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"use 0", "use 1", "switch 2"}));
}

// Only a writable context converts implicitly: a pointer to a const
// context, or any other pointer, must not turn into the boolean argument.
static_assert(std::is_convertible_v<BossHookActionContext*, HookArgument>);
// The overload for a const context is deleted; without it the pointer would simply find no match,
// and this check keeps it from ever becoming a boolean.
static_assert(!std::is_constructible_v<HookArgument, const BossHookActionContext*>);
// The boolean constructor is a template that accepts exactly bool, which blocks the built-in
// conversion from pointer to bool.
static_assert(!std::is_constructible_v<HookArgument, int*>);
// These three kinds do have constructors, but explicit ones, so a caller has to write
// HookArgument(false) or HookArgument("boss").
static_assert(!std::is_convertible_v<bool, HookArgument>);
static_assert(!std::is_convertible_v<int, HookArgument>);
static_assert(!std::is_convertible_v<const char*, HookArgument>);

TEST(BossHookRunner, HookArgumentKinds) {
  struct Case {
    const char* name;
    HookArgument arg;
    const char* seen;  // holds for the argument as the hook sees it
    bool want;         // the decision when the hook returns nothing
  };
  BossHookActionContext ctx;
  // Makes a present context decide false while an absent one decides true, so the two rows cannot
  // be confused.
  ctx.HookAction = false;
  // The absent context needs the cast because a bare nullptr fits both context constructors, the
  // deleted one included. The integer row uses 2^40, which is too large for 32 bits yet exact as a
  // double.
  const Case cases[] = {
      {"present context", &ctx, "a.hookaction === false && typeof useSkill === 'function'", false},
      {"absent context", static_cast<BossHookActionContext*>(nullptr),
       "a === null && typeof useSkill === 'undefined'", true},
      {"no value", HookArgument(), "a === null && typeof switchPet === 'undefined'", true},
      {"false", HookArgument(false), "a === false && typeof useSkill === 'undefined'", false},
      {"true", HookArgument(true), "a === true", true},
      {"64-bit integer", HookArgument(int64_t{1} << 40), "a === 1099511627776", true},
      {"string", HookArgument("boss"), "a === 'boss'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook throws when the condition fails, which puts the value it saw into the error text.
    // Otherwise it returns nothing, so the decision checked is the default for that kind of
    // argument.
    auto [ok, err] = RunScript(std::string("function hookAction(a) { if (!(") + c.seen +
                                   ")) throw new Error('saw ' + a); }",
                               c.arg);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(ok, c.want);
  }
}

TEST(BossHookRunner, IntegerRuleOfTheHostFunctions) {
  struct Case {
    const char* args;
    std::vector<std::string> want;
  };
  // Values are truncated toward zero, then negatives are dropped, then the low 32 bits are kept.
  // So 7.9 gives 7, -0.5 gives 0 and is still reported, and 2**32 + 5 gives 5. Infinity and 2**63
  // are first held at 2^63 - 1, whose low 32 bits are 4294967295. An explicit undefined converts
  // to NaN and then 0, whereas an empty argument list makes no call at all.
  const Case cases[] = {
      {"5001", {"use 5001"}},
      {"'5001'", {"use 5001"}},
      {"7.9", {"use 7"}},
      {"-0.5", {"use 0"}},
      {"-1", {}},
      {"2**32 + 5", {"use 5"}},
      {"Infinity", {"use 4294967295"}},
      {"-Infinity", {}},
      {"NaN", {"use 0"}},
      {"undefined", {"use 0"}},
      {"null", {"use 0"}},
      {"", {}},
      {"true", {"use 1"}},
      {"{}", {"use 0"}},
      {"{ valueOf() { return 12; } }", {"use 12"}},
      {"2**63", {"use 4294967295"}},
      {"9, 10", {"use 9"}},
  };
  for (const Case& c : cases) {
    Recorder r;
    std::string err = RunBody(r.ctx, std::string("useSkill(") + c.args + ");");
    EXPECT_EQ(err, "") << c.args;
    EXPECT_EQ(r.calls, c.want) << c.args;
  }
  Recorder r;
  // A Symbol has no number value, so the conversion throws before the callback is reached and
  // nothing is recorded.
  std::string err = RunBody(r.ctx, "switchPet(Symbol());");
  EXPECT_TRUE(StartsWith(err, "execute boss hookAction: ")) << err;
  EXPECT_NE(err.find("TypeError"), std::string::npos) << err;
  EXPECT_TRUE(r.calls.empty());
}

TEST(BossHookRunner, CallbacksRunInOrderAndAreReadAtEachCall) {
  Recorder r;
  EXPECT_EQ(RunBody(r.ctx, "useSkill(1); switchPet(2); useSkill(1); return useSkill(3);"), "");
  EXPECT_EQ(r.calls, (std::vector<std::string>{"use 1", "switch 2", "use 1", "use 3"}));

  // Unset callbacks do nothing; one set by another callback is used at once.
  BossHookActionContext ctx;
  std::vector<uint32_t> used;
  // useSkill(1) finds no callback and is dropped; switchPet(0) then installs one, so useSkill(2)
  // is the only call recorded.
  ctx.SwitchPetFn = [&](uint32_t) { ctx.UseSkillFn = [&](uint32_t n) { used.push_back(n); }; };
  EXPECT_EQ(RunBody(ctx, "useSkill(1); switchPet(0); useSkill(2);"), "");
  EXPECT_EQ(used, std::vector<uint32_t>{2});

  // The receiver does not matter.
  Recorder detached;
  // The context is bound to the function itself, so a detached copy and a foreign this both reach
  // the same callbacks.
  EXPECT_EQ(RunBody(detached.ctx, "var f = useSkill; f(4); useSkill.call({}, 5);"), "");
  EXPECT_EQ(detached.calls, (std::vector<std::string>{"use 4", "use 5"}));
}

TEST(BossHookRunner, FailingCallbackBecomesAScriptException) {
  BossHookActionContext ctx;
  // The C++ exception must arrive as a script exception that keeps its text: uncaught, it fails
  // the execute step; caught, the script carries on.
  ctx.UseSkillFn = [](uint32_t) { throw std::runtime_error("no such skill"); };
  std::string err = RunBody(ctx, "useSkill(1);");
  EXPECT_TRUE(StartsWith(err, "execute boss hookAction: ")) << err;
  EXPECT_NE(err.find("no such skill"), std::string::npos) << err;
  // Catchable by the script like any other exception.
  EXPECT_EQ(Show(ctx, "(() => { try { useSkill(1); } catch (e) { return 'caught'; } })()"),
            "caught");
}

TEST(BossHookRunner, NothingSurvivesACall) {
  // If the global object were reused, the second run would find counter at 1 and store 2 in round.
  const std::string script =
      "var counter = (globalThis.counter || 0) + 1;\n"
      "Object.prototype.polluted = true;\n"
      "function hookAction(c) { c.round = counter; }";
  for (int i = 0; i < 2; ++i) {
    BossHookActionContext ctx;
    EXPECT_FALSE(RunScript(script, &ctx).err);
    EXPECT_EQ(ctx.Round, 1u);
  }
  // Checks the built-in prototypes too: a property left on Object.prototype by the runs above
  // would make this hook return false.
  EXPECT_TRUE(RunScript("function hookAction() { return !('polluted' in {}); }").value);
}

TEST(BossHookRunner, CallsOnSeveralThreadsOverlap) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kCalls; ++i) {
        BossHookActionContext ctx;
        // i stays below 1000, so each call on each thread has its own round number; t = 2, i = 5
        // gives 2005 and expects 4010. A context mixed up between threads would show as a wrong
        // product.
        ctx.Round = static_cast<uint32_t>(t * 1000 + i);
        uint32_t got = 0;
        ctx.UseSkillFn = [&](uint32_t n) { got = n; };
        auto [ok, err] =
            RunScript("function hookAction(c) { useSkill(c.round * 2); return true; }", &ctx);
        // The threads only count failures in an atomic; the assertion is made once, after all of
        // them have been joined.
        if (err || !ok || got != ctx.Round * 2) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

TEST(BossHookRunner, ResourceLimitsEndTheCallAndTheNextCallWorks) {
  js::Limits short_time;
  short_time.time = 300ms;
  js::Limits small_heap;
  small_heap.time = 60s;  // ample: these rows expect the heap limit
  small_heap.heap_bytes = 16u << 20;
  // Raises the per-list limit to 2^30 elements so that the shared heap limit is the one reached:
  // three lists of 6 MiB each pass it together at 18 MiB, though each alone would fit in 16.
  js::Limits long_lists = small_heap;
  long_lists.list_length = std::size_t{1} << 30;
  struct Case {
    const char* name;
    std::string script;
    js::Limits limits;
    // Names the step that was running. The looping getter belongs to "run boss script" because it
    // runs while the hook is looked up, before the hook is called.
    std::string want_prefix;
    std::string want_text;
    Limit want_limit;
  };
  // The rows that catch everything show that a limit ends the call even when the script handles
  // the exception: the hook that would return true after its failed allocation still reports the
  // heap limit. A list length of 2**31 is refused by the element limit. Recursion and JSON nesting
  // use the default limits and share one limit kind.
  const Case cases[] = {
      {"endless hook", "function hookAction() { for (;;) {} }", short_time,
       "execute boss hookAction: ", "time limit of 300 ms exceeded", Limit::kTime},
      {"endless top level", "while (true) {}", short_time,
       "run boss script: ", "time limit of 300 ms exceeded", Limit::kTime},
      {"endless promise jobs", "async function hookAction() { for (;;) await null; }", short_time,
       "execute boss hookAction: ", "time limit of 300 ms exceeded", Limit::kTime},
      {"endless loop that catches everything",
       "function hookAction() { for (;;) { try { for (;;) {} } catch (e) {} } }", short_time,
       "execute boss hookAction: ", "time limit of 300 ms exceeded", Limit::kTime},
      {"deep recursion",
       "function hookAction() { return hookAction() + 1; }",
       {},
       "execute boss hookAction: ",
       "too much recursion",
       Limit::kRecursion},
      {"deep recursion at top level",
       "(function f() { f(); })();",
       {},
       "run boss script: ",
       "too much recursion",
       Limit::kRecursion},
      {"huge engine heap",
       "function hookAction() { var a = []; for (;;) a.push('x'.repeat(1000) + Math.random()); }",
       small_heap, "execute boss hookAction: ", "heap limit of 16 MiB reached", Limit::kHeap},
      {"huge array elements", "function hookAction() { new Array(1e9).fill(1.5); }", small_heap,
       "execute boss hookAction: ", "heap limit of 16 MiB reached", Limit::kHeap},
      {"huge allocation caught by the script",
       "function hookAction() { try { new Array(1e9).fill(1.5); } catch (e) {} return true; }",
       small_heap, "execute boss hookAction: ", "heap limit of 16 MiB reached", Limit::kHeap},
      {"huge host list",
       "function hookAction(c) { c.our_attack = {}; c.our_attack.status.length = 2**31; }",
       small_heap, "execute boss hookAction: ", "list length limit of 65536 elements exceeded",
       Limit::kSize},
      {"host lists together past the heap",
       "function hookAction(c) { c.our_attack = {}; c.opp_attack = {}; "
       "c.our_attack.status.length = 6 << 20; c.opp_attack.status.length = 6 << 20; "
       "c.our_attack.prop.length = 6 << 20; }",
       long_lists, "execute boss hookAction: ", "heap limit of 16 MiB reached", Limit::kHeap},
      {"JSON nested past the parse limit",
       "function hookAction() { JSON.parse('['.repeat(600)); }",
       {},
       "execute boss hookAction: ",
       "RangeError: JSON.parse: text nested deeper",
       Limit::kRecursion},
      {"looping hookAction getter",
       "Object.defineProperty(globalThis, 'hookAction', { get() { for (;;) {} } });", short_time,
       "run boss script: ", "time limit of 300 ms exceeded", Limit::kTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BossHookActionContext ctx;
    auto start = std::chrono::steady_clock::now();
    auto [ok, err] = RunScript(c.script, &ctx, c.limits);
    // Far above the 300 ms time limit but well below the 60 s given to the heap rows, so a heap
    // row that merely ran out its time would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(StartsWith(err.message(), c.want_prefix)) << err.message();
    EXPECT_NE(err.message().find(c.want_text), std::string::npos) << err.message();
    EXPECT_EQ(err.kind(), ErrorKind::kLimitReached) << err.message();
    // The kind is the same for every row, so the limit is what tells time, heap, size and
    // recursion apart.
    EXPECT_EQ(err.limit(), c.want_limit) << err.message();
    // The thread's engine is fine afterwards, with the default limits too.
    BossHookActionContext next;
    next.HookAction = true;
    // Runs on the same thread with a new context and reads a field through its view, so both the
    // engine and the views must work again after the stop.
    auto after = RunScript("function hookAction(c) { return c.hookaction; }", &next);
    EXPECT_FALSE(after.err) << after.err.message();
    EXPECT_TRUE(after.value);
  }
}

}  // namespace
}  // namespace velmora::model
