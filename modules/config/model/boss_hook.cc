/*
 * Connects a boss script with the host's battle context in both directions. Field tables tell the
 * view layer which members a script sees and under which keys. For a call, the hook argument is
 * turned into a script value, and two global functions are installed through which the script
 * calls back into the host; a separate rule supplies the decision when the hook returns none. The
 * view, the functions and that rule reach the same caller-owned context by pointer, so a change
 * made through one is seen by the others.
 */
#include <cmath>
#include <limits>

#include <js/Conversions.h>

#include "modules/config/model/boss_hook_internal.h"
#include "platform/js/engine.h"
#include "platform/js/record_view_internal.h"

namespace velmora::model {

using js::DescribeRecord;
using js::Field;

// The unnamed pointer only selects the overload by record type; it is never read. The table is a
// local static, so it is built on first use, and the language makes other threads wait for that
// one construction.
const js::RecordType& ScriptRecordType(const BossHookPetContext*) {
  using R = BossHookPetContext;
  static const js::RecordType type =
      DescribeRecord<R>("BossHookPetContext", {
                                                  Field<&R::PetID>("pet_id"),
                                                  Field<&R::CatchTime>("catch_time"),
                                                  Field<&R::Hp>("hp"),
                                                  Field<&R::MaxHp>("max_hp"),
                                              });
  return type;
}

const js::RecordType& ScriptRecordType(const BossHookSkillContext*) {
  using R = BossHookSkillContext;
  static const js::RecordType type =
      DescribeRecord<R>("BossHookSkillContext", {
                                                    Field<&R::SkillID>("skill_id"),
                                                    Field<&R::PP>("pp"),
                                                    Field<&R::CanUse>("can_use"),
                                                });
  return type;
}

const js::RecordType& ScriptRecordType(const BossHookAttackContext*) {
  using R = BossHookAttackContext;
  static const js::RecordType type =
      DescribeRecord<R>("BossHookAttackContext", {
                                                     Field<&R::SkillID>("skill_id"),
                                                     Field<&R::AttackTime>("attack_time"),
                                                     Field<&R::IsCritical>("is_critical"),
                                                     Field<&R::LostHp>("lost_hp"),
                                                     Field<&R::GainHp>("gain_hp"),
                                                     Field<&R::RemainHp>("remain_hp"),
                                                     Field<&R::MaxHp>("max_hp"),
                                                     Field<&R::State>("state"),
                                                     Field<&R::Offensive>("offensive"),
                                                     Field<&R::Status>("status"),
                                                     Field<&R::Prop>("prop"),
                                                 });
  return type;
}

const js::RecordType& ScriptRecordType(const BossHookActionContext*) {
  using R = BossHookActionContext;
  // The order here is the field order a script sees. The key "-" keeps the two callbacks out of
  // the script's view; scripts reach them through useSkill and switchPet.
  static const js::RecordType type =
      DescribeRecord<R>("BossHookActionContext", {
                                                     Field<&R::HookAction>("hookaction"),
                                                     Field<&R::Round>("round"),
                                                     Field<&R::IsFirst>("is_first"),
                                                     Field<&R::Our>("our"),
                                                     Field<&R::Opp>("opp"),
                                                     Field<&R::Skills>("skills"),
                                                     Field<&R::OurAttack>("our_attack"),
                                                     Field<&R::OppAttack>("opp_attack"),
                                                     Field<&R::Action>("action"),
                                                     Field<&R::SkillID>("skill_id"),
                                                     Field<&R::CatchTime>("catch_time"),
                                                     Field<&R::UseSkillFn>("-"),
                                                     Field<&R::SwitchPetFn>("-"),
                                                 });
  return type;
}

// Null has two sources here: the argument is of another kind, or it is a context argument whose
// pointer is null. Use is_context() to tell them apart.
BossHookActionContext* HookArgument::context() const {
  auto* p = std::get_if<BossHookActionContext*>(&value_);
  return p ? *p : nullptr;
}

namespace {

// ToNumber truncated toward zero; NaN gives 0, values at or past +-2^63
// (infinities included) are held at the int64 bounds.
bool ToSaturatedInt64(JSContext* cx, JS::HandleValue v, int64_t* out) {
  double d = 0;
  // The conversion can run script code, such as an object's valueOf, and it throws for a Symbol.
  // On false the exception is pending and *out is untouched.
  if (!JS::ToNumber(cx, v, &d)) return false;
  // 2^63 is exact as a double while the largest int64 is not, so the bounds are compared with this
  // value. Casting an out-of-range double or NaN is undefined, and NaN fails both comparisons,
  // hence its own branch first.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(d)) {
    *out = 0;
  } else if (d >= kTwo63) {
    *out = std::numeric_limits<int64_t>::max();
  } else if (d <= -kTwo63) {
    *out = std::numeric_limits<int64_t>::min();
  } else {
    *out = static_cast<int64_t>(std::trunc(d));
  }
  return true;
}

// useSkill / switchPet: the callback is read at each call, so a caller may
// set or change it while the script runs.
template <BossHookCallback BossHookActionContext::*Callback>
bool CallContextCallback(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The callee shares its slot with the return value: read it first.
  auto* context = static_cast<BossHookActionContext*>(js::BoundData(args));
  args.rval().setUndefined();
  // With no callback or no argument the call ends before any conversion, so an argument's valueOf
  // does not run and a Symbol does not throw.
  if (!(context->*Callback) || args.length() == 0) return true;
  int64_t n = 0;
  if (!ToSaturatedInt64(cx, args[0], &n)) return false;
  // The sign is tested after truncation: -0.5 has become 0 and reaches the callback, while -1 is
  // dropped without an error.
  if (n < 0) return true;
  const BossHookCallback& callback = context->*Callback;
  if (!callback) return true;  // unset by the conversion's own script
  // Turns a C++ exception from the callback into a script exception, so that it does not unwind
  // through the engine's frames.
  return js::GuardNative(cx, [&] {
    // The cast keeps the low 32 bits: 2^32 + 5 arrives as 5, and Infinity, held at 2^63 - 1, as
    // 4294967295.
    callback(static_cast<uint32_t>(n));
    return true;
  });
}

}  // namespace

bool bindBossScriptFunctions(JSContext* cx, JS::HandleObject global,
                             const HookArgument& hookAction) {
  BossHookActionContext* context = hookAction.context();
  // The globals then stay undefined, so a script that calls useSkill gets a ReferenceError, not a
  // silent no-op.
  if (!context) return true;
  // Both functions hold the raw context pointer, so the context must outlive every call the script
  // can make.
  return js::DefineBoundFunction(cx, global, "useSkill",
                                 &CallContextCallback<&BossHookActionContext::UseSkillFn>, 1,
                                 context) &&
         js::DefineBoundFunction(cx, global, "switchPet",
                                 &CallContextCallback<&BossHookActionContext::SwitchPetFn>, 1,
                                 context);
}

bool defaultHookActionResult(const HookArgument& hookAction) {
  const auto& v = hookAction.value();
  if (auto* context = std::get_if<BossHookActionContext*>(&v)) {
    return *context ? (*context)->HookAction : true;
  }
  if (auto* b = std::get_if<bool>(&v)) return *b;
  return true;
}

bool HookArgumentToValue(JSContext* cx, const HookArgument& hookAction,
                         JS::MutableHandleValue out) {
  struct Visitor {
    JSContext* cx;
    JS::MutableHandleValue out;
    bool operator()(HookArgument::NoValue) {
      out.setNull();
      return true;
    }
    bool operator()(BossHookActionContext* context) {
      if (!context) {
        out.setNull();
        return true;
      }
      JSObject* view = js::NewRecordView(cx, context);
      if (!view) return false;
      out.setObject(*view);
      return true;
    }
    bool operator()(bool b) {
      out.setBoolean(b);
      return true;
    }
    bool operator()(int64_t n) {
      // A script number is a double, so integers beyond 2^53 in magnitude may be rounded; 2^40
      // arrives exactly as 1099511627776.
      out.setNumber(static_cast<double>(n));
      return true;
    }
    bool operator()(double d) {
      // The engine keeps type tags in NaN bit patterns, so an arbitrary NaN must be made canonical
      // before it is stored as a value.
      out.set(JS::CanonicalizedDoubleValue(d));
      return true;
    }
    bool operator()(const std::string& s) {
      // The length is passed along, so a NUL inside the text does not cut it short.
      JSString* str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(s.data(), s.size()));
      if (!str) return false;
      out.setString(str);
      return true;
    }
  };
  return std::visit(Visitor{cx, out}, hookAction.value());
}

}  // namespace velmora::model
