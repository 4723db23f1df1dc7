// The battle context a boss hook script decides on.
//
// The caller describes the battle in a BossHookActionContext and hands it to
// the hook runner (boss_pet.h).  The script sees each record through a live
// view (platform/js/record_view.h): every field under its JSON key, in
// declaration order, and its assignments land in these records at once.
// The two callbacks are never visible to scripts; the script reaches them
// through the global functions useSkill(skillId) and switchPet(catchTime).
//
// The caller owns the context and everything it refers to; one call of the
// runner uses it at a time.
//
// Nothing here needs the engine's headers; binding a context into a script
// global is in boss_hook_internal.h, for the runner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/js/record_view.h"

namespace velmora::model {

// One pet on the field.
struct BossHookPetContext {
  uint32_t PetID = 0;      // pet_id
  uint32_t CatchTime = 0;  // catch_time: identifies the individual pet
  uint32_t Hp = 0;         // hp
  uint32_t MaxHp = 0;      // max_hp
};

// One skill slot.
struct BossHookSkillContext {
  uint32_t SkillID = 0;  // skill_id
  uint32_t PP = 0;       // pp: remaining uses
  bool CanUse = false;   // can_use
};

// One side's latest attack.
struct BossHookAttackContext {
  uint32_t SkillID = 0;        // skill_id
  uint32_t AttackTime = 0;     // attack_time
  uint32_t IsCritical = 0;     // is_critical: an integer indicator, not a boolean
  uint32_t LostHp = 0;         // lost_hp
  int32_t GainHp = 0;          // gain_hp
  int32_t RemainHp = 0;        // remain_hp
  uint32_t MaxHp = 0;          // max_hp
  uint32_t State = 0;          // state
  float Offensive = 0;         // offensive
  std::vector<int8_t> Status;  // status
  std::vector<int8_t> Prop;    // prop
};

// Invoked with a skill identifier or a pet's catch time.
using BossHookCallback = std::function<void(uint32_t)>;

// The record handed to the hook.
struct BossHookActionContext {
  bool HookAction = false;                           // hookaction: the caller's proposed decision
  uint32_t Round = 0;                                // round
  bool IsFirst = false;                              // is_first
  std::shared_ptr<BossHookPetContext> Our;           // our: may be absent
  std::shared_ptr<BossHookPetContext> Opp;           // opp: may be absent
  std::vector<BossHookSkillContext> Skills;          // skills
  std::shared_ptr<BossHookAttackContext> OurAttack;  // our_attack: may be absent
  std::shared_ptr<BossHookAttackContext> OppAttack;  // opp_attack: may be absent
  std::string Action;                                // action: the action chosen so far
  uint32_t SkillID = 0;                              // skill_id: the chosen skill
  uint32_t CatchTime = 0;                            // catch_time: the pet chosen to switch to
  BossHookCallback UseSkillFn;                       // called by useSkill; may be unset
  BossHookCallback SwitchPetFn;                      // called by switchPet; may be unset
};

// The field declarations that drive the script views.
const js::RecordType& ScriptRecordType(const BossHookPetContext*);
const js::RecordType& ScriptRecordType(const BossHookSkillContext*);
const js::RecordType& ScriptRecordType(const BossHookAttackContext*);
const js::RecordType& ScriptRecordType(const BossHookActionContext*);

// The hook argument: what the script's hookAction receives.  In play it is
// a present context; the runner also accepts an absent context, a boolean,
// no value at all, or another plain value (a number or a string).
class HookArgument {
 public:
  struct NoValue {};
  using Value = std::variant<NoValue, BossHookActionContext*, bool, int64_t, double, std::string>;

  HookArgument() = default;  // no value
  // The one implicit conversion: a context, which may be null (absent).
  HookArgument(BossHookActionContext* context) : value_(context) {}
  // A context the hook may not write to cannot be handed over.
  HookArgument(const BossHookActionContext* context) = delete;
  // Exactly a bool: no pointer or number turns into one on the way.
  template <typename Bool, std::enable_if_t<std::is_same_v<Bool, bool>, int> = 0>
  explicit HookArgument(Bool b) : value_(b) {}
  template <typename Int,
            std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>, int> = 0>
  explicit HookArgument(Int n) : value_(static_cast<int64_t>(n)) {}
  explicit HookArgument(double d) : value_(d) {}
  explicit HookArgument(std::string s) : value_(std::move(s)) {}
  explicit HookArgument(const char* s) : value_(std::string(s)) {}

  const Value& value() const { return value_; }
  // The context when the argument is one (null when absent or not a context).
  BossHookActionContext* context() const;
  bool is_context() const { return std::holds_alternative<BossHookActionContext*>(value_); }

 private:
  Value value_;
};

// The decision when the hook returns undefined or null: a present context's
// HookAction (as it stands after the hook), a boolean's value, and true for
// anything else, an absent context included (as if no value was passed).
bool defaultHookActionResult(const HookArgument& hookAction);

}  // namespace velmora::model
