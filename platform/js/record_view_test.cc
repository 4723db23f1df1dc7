// Live script views of records, through a small battle-like record: reads,
// converting writes, references and lists, strict and sloppy refusals, and
// views that stay live across host callbacks and outlive their record's
// place.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <js/Conversions.h>

#include "platform/js/call_context.h"
#include "platform/js/engine.h"
#include "platform/js/record_view_internal.h"

namespace velmora::js {
namespace {

struct Pet {
  uint32_t PetID = 0, CatchTime = 0, Hp = 0, MaxHp = 0;
};

struct Skill {
  uint32_t SkillID = 0, PP = 0;
  bool CanUse = false;
};

struct Attack {
  uint32_t SkillID = 0, AttackTime = 0, IsCritical = 0, LostHp = 0;
  int32_t GainHp = 0, RemainHp = 0;
  uint32_t MaxHp = 0, State = 0;
  float Offensive = 0;
  std::vector<int8_t> Status, Prop;
};

struct Context {
  bool HookAction = false;
  uint32_t Round = 0;
  bool IsFirst = false;
  std::shared_ptr<Pet> Our, Opp;
  std::vector<Skill> Skills;
  std::shared_ptr<Attack> OurAttack, OppAttack;
  std::string Action;
  uint32_t SkillID = 0, CatchTime = 0;
  std::function<void(uint32_t)> UseSkillFn;
};

const RecordType& ScriptRecordType(const Pet*) {
  static const RecordType type = DescribeRecord<Pet>(
      "Pet", {Field<&Pet::PetID>("pet_id"), Field<&Pet::CatchTime>("catch_time"),
              Field<&Pet::Hp>("hp"), Field<&Pet::MaxHp>("max_hp")});
  return type;
}

const RecordType& ScriptRecordType(const Skill*) {
  static const RecordType type =
      DescribeRecord<Skill>("Skill", {Field<&Skill::SkillID>("skill_id"), Field<&Skill::PP>("pp"),
                                      Field<&Skill::CanUse>("can_use")});
  return type;
}

const RecordType& ScriptRecordType(const Attack*) {
  using A = Attack;
  static const RecordType type = DescribeRecord<A>(
      "Attack",
      {Field<&A::SkillID>("skill_id"), Field<&A::AttackTime>("attack_time"),
       Field<&A::IsCritical>("is_critical"), Field<&A::LostHp>("lost_hp"),
       Field<&A::GainHp>("gain_hp"), Field<&A::RemainHp>("remain_hp"), Field<&A::MaxHp>("max_hp"),
       Field<&A::State>("state"), Field<&A::Offensive>("offensive"), Field<&A::Status>("status"),
       Field<&A::Prop>("prop")});
  return type;
}

const RecordType& ScriptRecordType(const Context*) {
  using C = Context;
  static const RecordType type = DescribeRecord<C>(
      "Context", {Field<&C::HookAction>("hookaction"), Field<&C::Round>("round"),
                  Field<&C::IsFirst>("is_first"), Field<&C::Our>("our"), Field<&C::Opp>("opp"),
                  Field<&C::Skills>("skills"), Field<&C::OurAttack>("our_attack"),
                  Field<&C::OppAttack>("opp_attack"), Field<&C::Action>("action"),
                  Field<&C::SkillID>("skill_id"), Field<&C::CatchTime>("catch_time"),
                  Field<&C::UseSkillFn>("-")});
  return type;
}

// useSkill(n): the context's callback, read at each call.
bool UseSkill(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto* context = static_cast<Context*>(BoundData(args));
  uint32_t n = 0;
  if (!JS::ToUint32(cx, args.get(0), &n)) return false;
  args.rval().setUndefined();
  if (context->UseSkillFn) context->UseSkillFn(n);
  return true;
}

// Runs `body` as a function of `c`, the view of `ctx`; returns the error
// text, empty on success.
std::string RunBody(Context& ctx, const std::string& body, bool strict = false) {
  std::string source =
      std::string(strict ? "'use strict';\n" : "") + "function f(c) {\n" + body + "\n}";
  Call call;
  if (call.error()) return call.error().message();
  JSContext* cx = call.cx();
  JS::RootedScript script(cx);
  if (Error err = call.Compile(source, "view.js", &script)) return err.message();
  if (!DefineBoundFunction(cx, call.global(), "useSkill", &UseSkill, 1, &ctx))
    return call.TakeError().message();
  if (Error err = call.Run(script)) return err.message();
  JS::RootedValue fn(cx), result(cx);
  if (Error err = call.GetGlobal("f", &fn)) return err.message();
  JS::RootedObject view(cx, NewRecordView(cx, &ctx));
  if (!view) return call.TakeError().message();
  JS::RootedValue argument(cx, JS::ObjectValue(*view));
  return call.Invoke(fn, JS::UndefinedHandleValue, JS::HandleValueArray(argument), &result)
      .message();
}

// What `expr` gives in the script, as String(expr), or "<ErrorName>" when it
// throws.  Reported through the context's action text.
std::string Show(Context& ctx, const std::string& expr, bool strict = false) {
  std::string err = RunBody(ctx,
                            "var out; try { out = String(" + expr +
                                "); } catch (e) { out = '<' + e.name + '>'; } c.action = out;",
                            strict);
  return err.empty() ? ctx.Action : "runner error: " + err;
}

Context FullContext() {
  Context ctx;
  ctx.HookAction = true;
  ctx.Round = 3;
  ctx.Our = std::make_shared<Pet>(Pet{11, 12, 13, 14});
  ctx.Skills = {{101, 5, true}, {102, 0, false}};
  ctx.OurAttack = std::make_shared<Attack>();
  ctx.OurAttack->GainHp = -20;
  ctx.OurAttack->Offensive = 1.5f;
  ctx.OurAttack->Status = {-1, 2};
  ctx.Action = "auto";
  return ctx;
}

TEST(RecordView, Reads) {
  struct Case {
    const char* expr;
    const char* want;
  };
  const Case cases[] = {
      {"Object.keys(c)",
       "hookaction,round,is_first,our,opp,skills,our_attack,opp_attack,action,skill_id,catch_time"},
      {"(() => { var k = []; for (var n in c) k.push(n); return k; })()",
       "hookaction,round,is_first,our,opp,skills,our_attack,opp_attack,action,skill_id,catch_time"},
      {"JSON.stringify(c.our)", "{\"pet_id\":11,\"catch_time\":12,\"hp\":13,\"max_hp\":14}"},
      {"JSON.stringify(c.skills)",
       "[{\"skill_id\":101,\"pp\":5,\"can_use\":true},{\"skill_id\":102,\"pp\":0,\"can_use\":false}"
       "]"},
      {"Object.keys(c.our_attack).join()",
       "skill_id,attack_time,is_critical,lost_hp,gain_hp,remain_hp,max_hp,state,offensive,status,"
       "prop"},
      {"[c.hookaction, c.round, c.is_first, c.action, c.skill_id]", "true,3,false,auto,0"},
      {"c.opp === null && c.opp_attack === null", "true"},
      {"c.UseSkillFn === undefined && c.SwitchPetFn === undefined && !('UseSkillFn' in c)", "true"},
      {"[Array.isArray(c.skills), c.skills.length, c.skills.map(s => s.skill_id)]",
       "true,2,101,102"},
      {"[c.our_attack.gain_hp, c.our_attack.offensive, c.our_attack.status, "
       "c.our_attack.prop.length, Array.isArray(c.our_attack.prop)]",
       "-20,1.5,-1,2,0,true"},
      {"Object.getPrototypeOf(c) === Object.prototype && "
       "Object.getPrototypeOf(c.skills) === Array.prototype",
       "true"},
      {"c.hasOwnProperty('round') && !c.hasOwnProperty('toString') && 'toString' in c", "true"},
      {"c.our.missing", "undefined"},
  };
  for (const Case& c : cases) {
    Context ctx = FullContext();
    EXPECT_EQ(Show(ctx, c.expr), c.want) << c.expr;
  }

  Context empty;
  EXPECT_EQ(Show(empty, "[c.our, Array.isArray(c.skills), c.skills.length, c.action === '']"),
            ",true,0,true");
  EXPECT_EQ(Show(empty, "c.our.hp"), "<TypeError>");

  // Floats widen exactly.
  Context f = FullContext();
  f.OurAttack->Offensive = 0.1f;
  EXPECT_EQ(Show(f, "c.our_attack.offensive === Math.fround(0.1)"), "true");
}

TEST(RecordView, ScalarWritesConvert) {
  struct Case {
    const char* assignment;
    std::function<bool(const Context&)> check;
  };
  const Case cases[] = {
      {"c.round = -1", [](auto& x) { return x.Round == 4294967295u; }},
      {"c.round = 2**32 + 7.9", [](auto& x) { return x.Round == 7; }},
      {"c.skill_id = '7'", [](auto& x) { return x.SkillID == 7; }},
      {"c.skill_id = 'x'", [](auto& x) { return x.SkillID == 0; }},
      {"c.round = null", [](auto& x) { return x.Round == 0; }},
      {"c.action = true", [](auto& x) { return x.Action == "true"; }},
      {"c.action = null", [](auto& x) { return x.Action.empty(); }},
      {"c.action = undefined", [](auto& x) { return x.Action.empty(); }},
      {"c.action = 'héllo ✓'", [](auto& x) { return x.Action == "héllo ✓"; }},
      {"c.action = 1.5", [](auto& x) { return x.Action == "1.5"; }},
      {"c.action = 'ab\\0cd'", [](auto& x) { return x.Action == std::string("ab\0cd", 5); }},
      {"c.is_first = 'x'", [](auto& x) { return x.IsFirst; }},
      {"c.hookaction = 0", [](auto& x) { return !x.HookAction; }},
      {"c.hookaction = {}", [](auto& x) { return x.HookAction; }},
      {"c.hookaction = null", [](auto& x) { return !x.HookAction; }},
      {"c.our_attack.gain_hp = 2**31", [](auto& x) { return x.OurAttack->GainHp == INT32_MIN; }},
      {"c.our_attack.remain_hp = -5.7", [](auto& x) { return x.OurAttack->RemainHp == -5; }},
      {"c.our_attack.is_critical = true", [](auto& x) { return x.OurAttack->IsCritical == 1; }},
      {"c.our_attack.offensive = 0.1", [](auto& x) { return x.OurAttack->Offensive == 0.1f; }},
      {"c.our_attack.offensive = null", [](auto& x) { return x.OurAttack->Offensive == 0; }},
      {"c.our_attack.status = [127, 128, -129, 300, '5', null]",
       [](auto& x) {
         return x.OurAttack->Status == std::vector<int8_t>{127, -128, 127, 44, 5, 0};
       }},
      {"c.our_attack.status[1] = 255", [](auto& x) { return x.OurAttack->Status[1] == -1; }},
      {"c.round = { valueOf() { return 42; } }", [](auto& x) { return x.Round == 42; }},
  };
  for (const Case& c : cases) {
    Context ctx = FullContext();
    EXPECT_EQ(RunBody(ctx, std::string(c.assignment) + ";"), "") << c.assignment;
    EXPECT_TRUE(c.check(ctx)) << c.assignment;
  }
}

TEST(RecordView, ReferenceAndListWrites) {
  {  // An object fills a new record for an absent reference...
    Context ctx;
    EXPECT_EQ(RunBody(ctx, "c.our = { hp: 5, extra: 1 };"), "");
    ASSERT_TRUE(ctx.Our);
    EXPECT_EQ(ctx.Our->Hp, 5u);
    EXPECT_EQ(ctx.Our->PetID, 0u);
  }
  {  // ...and only the named fields of a present one.
    Context ctx = FullContext();
    auto our = ctx.Our;
    EXPECT_EQ(RunBody(ctx, "c.our = { hp: 5 };"), "");
    EXPECT_EQ(ctx.Our, our);
    EXPECT_EQ((std::vector<uint32_t>{our->PetID, our->CatchTime, our->Hp, our->MaxHp}),
              (std::vector<uint32_t>{11, 12, 5, 14}));
  }
  {  // null clears; a view assigned to another field is copied.
    Context ctx = FullContext();
    EXPECT_EQ(RunBody(ctx, "c.opp = c.our; c.opp.hp = 1; c.our = null;"), "");
    EXPECT_FALSE(ctx.Our);
    ASSERT_TRUE(ctx.Opp);
    EXPECT_EQ(ctx.Opp->PetID, 11u);
    EXPECT_EQ(ctx.Opp->Hp, 1u);
  }
  {  // Lists: push, element writes, length, array methods, replacement.
    Context ctx = FullContext();
    EXPECT_EQ(RunBody(ctx, "c.skills.push({ skill_id: 9 });"), "");
    ASSERT_EQ(ctx.Skills.size(), 3u);
    EXPECT_EQ(ctx.Skills[2].SkillID, 9u);
    EXPECT_EQ(ctx.Skills[2].PP, 0u);
    EXPECT_FALSE(ctx.Skills[2].CanUse);

    EXPECT_EQ(RunBody(ctx, "c.skills[0].pp = 77; c.skills[4] = { pp: 1 };"), "");
    ASSERT_EQ(ctx.Skills.size(), 5u);
    EXPECT_EQ(ctx.Skills[0].PP, 77u);
    EXPECT_EQ(ctx.Skills[3].SkillID, 0u);
    EXPECT_EQ(ctx.Skills[4].PP, 1u);

    EXPECT_EQ(RunBody(ctx, "c.skills.length = 2; c.skills.reverse(); c.skills.shift();"), "");
    ASSERT_EQ(ctx.Skills.size(), 1u);
    EXPECT_EQ(ctx.Skills[0].SkillID, 101u);

    EXPECT_EQ(RunBody(ctx, "c.skills = [{ skill_id: 1, can_use: 1 }, null];"), "");
    ASSERT_EQ(ctx.Skills.size(), 2u);
    EXPECT_TRUE(ctx.Skills[0].CanUse);
    EXPECT_EQ(ctx.Skills[1].SkillID, 0u);

    EXPECT_EQ(RunBody(ctx, "c.skills = c.skills.filter(s => s.skill_id > 0);"), "");
    EXPECT_EQ(ctx.Skills.size(), 1u);

    EXPECT_EQ(RunBody(ctx, "c.skills = null;"), "");
    EXPECT_TRUE(ctx.Skills.empty());

    EXPECT_EQ(RunBody(ctx,
                      "c.our_attack = {}; c.our_attack.prop.push(1, -2); "
                      "c.our_attack.status = c.our_attack.prop.concat([3]);"),
              "");
    EXPECT_EQ(ctx.OurAttack->Prop, (std::vector<int8_t>{1, -2}));
    EXPECT_EQ(ctx.OurAttack->Status, (std::vector<int8_t>{1, -2, 3}));

    // A list view is an array too: assigning it copies its values.
    EXPECT_EQ(RunBody(ctx, "'use strict'; c.our_attack.prop = c.our_attack.status;"), "");
    EXPECT_EQ(ctx.OurAttack->Prop, (std::vector<int8_t>{1, -2, 3}));
    EXPECT_EQ(RunBody(ctx, "c.opp_attack = {}; c.opp_attack.status = c.our_attack.prop;"), "");
    EXPECT_EQ(ctx.OppAttack->Status, (std::vector<int8_t>{1, -2, 3}));
    EXPECT_EQ(RunBody(ctx,
                      "c.skills = [{ pp: 4 }]; c.skills = c.skills.concat(c.skills); "
                      "c.skills = c.skills;"),
              "");
    ASSERT_EQ(ctx.Skills.size(), 2u);
    EXPECT_EQ(ctx.Skills[1].PP, 4u);
  }
  {  // A bad length is a RangeError, as for arrays.
    Context ctx = FullContext();
    EXPECT_EQ(Show(ctx, "c.skills.length = -1"), "<RangeError>");
    EXPECT_EQ(ctx.Skills.size(), 2u);
  }
}

TEST(RecordView, StrictAndSloppyRefusals) {
  struct Case {
    const char* statement;
    const char* sloppy;  // what the script sees in sloppy code
  };
  const Case cases[] = {
      {"c.extra = 1", "1"},
      {"delete c.round", "false"},
      {"c.our = 5", "5"},
      {"c.skills = 5", "5"},
      {"c.skills = { length: 1 }", "[object Object]"},
      {"Object.defineProperty(c, 'round', { get() { return 1; } })", "<TypeError>"},
      {"c.skills.extra = 1", "1"},
      {"delete c.skills.length", "false"},
  };
  for (const Case& c : cases) {
    Context ctx = FullContext();
    EXPECT_EQ(Show(ctx, c.statement, /*strict=*/false), c.sloppy) << c.statement;
    EXPECT_EQ(Show(ctx, c.statement, /*strict=*/true), "<TypeError>") << c.statement;
    // Nothing changed, and no property appeared.
    EXPECT_EQ(ctx.Round, 3u) << c.statement;
    ASSERT_TRUE(ctx.Our);
    EXPECT_EQ(ctx.Skills.size(), 2u) << c.statement;
    EXPECT_EQ(Show(ctx, "'extra' in c || 'extra' in c.skills || Object.isExtensible(c)"), "false");
  }
}

TEST(RecordView, ViewsAreLiveAcrossCallbacks) {
  Context ctx = FullContext();
  std::string seen_action;
  ctx.UseSkillFn = [&](uint32_t n) {
    seen_action = ctx.Action;
    ctx.Round = 100;
    ctx.Our->Hp = n;
    ctx.Skills.push_back({55, 1, true});
  };
  EXPECT_EQ(Show(ctx,
                 "(() => { var s = c.skills; c.action = 'mine'; useSkill(9);"
                 " return [c.round, c.our.hp, s.length, s[2].skill_id]; })()"),
            "100,9,3,55");
  EXPECT_EQ(seen_action, "mine");
}

TEST(RecordView, RemovedRecordsLiveOnInTheirViews) {
  Context ctx = FullContext();
  EXPECT_EQ(Show(ctx,
                 "(() => { var s = c.skills[1]; var o = c.our; c.skills = []; c.our = null;"
                 " o.hp = 3; s.pp = 4; return [s.skill_id, s.pp, o.pet_id, o.hp]; })()",
                 true),
            "102,4,11,3");
  EXPECT_FALSE(ctx.Our);
  EXPECT_TRUE(ctx.Skills.empty());
  // Records moved around within a list keep their identity in the views.
  ctx = FullContext();
  ctx.Skills.push_back({103, 0, false});
  EXPECT_EQ(
      Show(ctx,
           "(() => { var first = c.skills[0]; c.skills.sort((a, b) => b.skill_id - a.skill_id);"
           " var popped = c.skills.pop(); return [first.skill_id, popped.skill_id,"
           " c.skills.map(s => s.skill_id)]; })()"),
      "101,101,103,102");
  // Getters that reshape the record while it is being filled.
  ctx = FullContext();
  EXPECT_EQ(RunBody(ctx, "c.skills[0] = { get pp() { c.skills = []; return 1; } };"), "");
  ASSERT_EQ(ctx.Skills.size(), 1u);
  EXPECT_EQ(ctx.Skills[0].PP, 1u);
  ctx = FullContext();
  EXPECT_EQ(RunBody(ctx, "c.our = { get pet_id() { c.our = null; return 1; }, hp: 2 };"), "");
  EXPECT_FALSE(ctx.Our);
}

// A tool may replace what a call's limits allow: the host memory a script
// makes the host hold is charged through the thread's policy.
TEST(RecordView, HostMemoryIsChargedThroughTheThreadsPolicy) {
  struct AtMostEightBytes : LimitPolicy {
    bool AllowHostBytes(const CallContext& call, std::size_t bytes) const override {
      return call.host_bytes + bytes <= 8;
    }
  } policy;
  Context ctx;
  {
    ScopedLimitPolicy replaced(&policy);
    EXPECT_EQ(RunBody(ctx, "c.action = 'eight ch';"), "");
    EXPECT_EQ(ctx.Action, "eight ch");
    EXPECT_EQ(RunBody(ctx, "c.action = 'nine char';"),
              "view.js:2:1: Error: heap limit of 256 MiB reached (9 more bytes were asked for)");
    EXPECT_EQ(ctx.Action, "eight ch");
  }
  EXPECT_EQ(RunBody(ctx, "c.action = 'nine char';"), "");
  EXPECT_EQ(ctx.Action, "nine char");
}

}  // namespace
}  // namespace velmora::js
