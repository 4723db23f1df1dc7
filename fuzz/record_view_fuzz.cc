// The record view of the boss hook's context.
//
// The input is read as a script: which records start present, strict or
// sloppy code, then statements built from the tables below (assignments,
// pushes, deletes, reads, array methods over the list views, each inside
// its own try block).  The script runs through RunHookActionScript against
// a context, and ends by reporting through useSkill/switchPet what it reads
// of every list.  Properties: nothing crashes; the generated script always
// compiles and runs; what the script read back at the end (presence, sizes
// and elements of each list) is exactly what the host record holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/check.h"
#include "modules/config/model/boss_pet.h"
#include "platform/js/limits.h"

namespace {

using velmora::model::BossHookActionContext;
using velmora::model::BossHookAttackContext;
using velmora::model::BossHookPetContext;

// Where a statement may write or read.
constexpr const char* kPlaces[] = {
    "ctx.hookaction",
    "ctx.round",
    "ctx.is_first",
    "ctx.action",
    "ctx.skill_id",
    "ctx.our",
    "ctx.opp",
    "ctx.our_attack",
    "ctx.opp_attack",
    "ctx.skills",
    "ctx.our.hp",
    "ctx.our.pet_id",
    "ctx.our_attack.offensive",
    "ctx.our_attack.gain_hp",
    "ctx.our_attack.status",
    "ctx.our_attack.prop",
    "ctx.skills[0]",
    "ctx.skills[1]",
    "ctx.skills[0].pp",
    "ctx.skills[2].can_use",
    "ctx.opp_attack.status",
    "ctx.unknown",
    "globalThis.kept",  // a bare name: strict code may not delete it
    "kept.length",
    "kept[0]",
};

// The list views.
constexpr const char* kLists[] = {
    "ctx.skills",          "ctx.our_attack.status",
    "ctx.our_attack.prop", "ctx.opp_attack.status",
    "ctx.opp_attack.prop", "kept",
};

// What a statement may assign or push.
constexpr const char* kValues[] = {
    "0",
    "-1",
    "1.5",
    "4294967297",
    "-129",
    "'x'",
    "'12'",
    "null",
    "undefined",
    "true",
    "{}",
    "[]",
    "[1, -2, 300]",
    "{hp: 7, pet_id: -1}",
    "{skill_id: 3, pp: 2, can_use: 1}",
    "[{skill_id: 1}, {pp: 9}]",
    "NaN",
    "ctx.our",
    "ctx.opp_attack",
    "ctx.skills[0]",
    "ctx.skills",
    "ctx.our_attack && ctx.our_attack.status",
    "kept",
    "Symbol()",
    "{valueOf() { throw 1; }}",
    "{get hp() { throw new Error('g'); }}",
    "ctx",
    "new Array(3)",
    "[,,5]",
};

// Statement forms: $P a place, $L a list, $V a value, $N a small number.
constexpr const char* kStatements[] = {
    "$P = $V;",
    "$L.push($V);",
    "$L.pop();",
    "$L.shift();",
    "$L.unshift($V);",
    "$L.splice($N, $N, $V);",
    "delete $P;",
    "kept = $P;",
    "$L.length = $N;",
    "$L.reverse();",
    "$L.sort();",
    "$L[$N] = $V;",
    "Object.assign($P, $V);",
    "for (const k in $P) kept = $P[k];",
    "JSON.stringify($P);",
    "$L.fill($V);",
    "$L.copyWithin($N, $N);",
    "kept = $L.slice();",
    "$L.forEach(x => $L.push(x));",
    "kept = $L; $L = $V;",
    "Object.defineProperty($P, 'hp', {value: $N});",
    "kept = Object.keys($P);",
    "$L.splice($N, $N);",
    "[].push.apply($L, $V);",
};

template <size_t N>
const char* Pick(FuzzedDataProvider& in, const char* const (&table)[N]) {
  return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

std::string Statement(FuzzedDataProvider& in) {
  std::string out;
  for (const char* c = Pick(in, kStatements); *c; ++c) {
    if (*c != '$') {
      out += *c;
      continue;
    }
    switch (*++c) {
      case 'P':
        out += Pick(in, kPlaces);
        break;
      case 'L':
        out += Pick(in, kLists);
        break;
      case 'V':
        out += Pick(in, kValues);
        break;
      case 'N':
        out += std::to_string(in.ConsumeIntegralInRange<int>(-2, 5));
        break;
    }
  }
  return "  try { " + out + " } catch (e) {}\n";
}

// The report: for each list, switchPet(1) and its length and elements
// (int8 elements offset by 1000, since useSkill ignores negative numbers),
// or switchPet(0) when it is not there.
constexpr const char* kReport = R"(
function report(list, element) {
  if (list === null || list === undefined) { switchPet(0); return; }
  switchPet(1);
  useSkill(list.length);
  for (let i = 0; i < list.length; i++) useSkill(element(list[i]));
}
function reportAll(ctx) {
  const id = (s) => s.skill_id;
  const small = (x) => x + 1000;
  report(ctx.skills, id);
  report(ctx.our_attack && ctx.our_attack.status, small);
  report(ctx.our_attack && ctx.our_attack.prop, small);
  report(ctx.opp_attack && ctx.opp_attack.status, small);
  report(ctx.opp_attack && ctx.opp_attack.prop, small);
}
)";

using Calls = std::vector<std::pair<char, uint32_t>>;  // ('s' switchPet | 'u' useSkill, n)

void Expect(Calls& out, const std::vector<int8_t>* list) {
  if (!list) return out.push_back({'s', 0});
  out.push_back({'s', 1});
  out.push_back({'u', static_cast<uint32_t>(list->size())});
  for (int8_t x : *list) out.push_back({'u', static_cast<uint32_t>(x + 1000)});
}

Calls Expected(const BossHookActionContext& ctx) {
  Calls out{{'s', 1}, {'u', static_cast<uint32_t>(ctx.Skills.size())}};
  for (const auto& s : ctx.Skills) out.push_back({'u', s.SkillID});
  for (const auto* attack : {ctx.OurAttack.get(), ctx.OppAttack.get()}) {
    Expect(out, attack ? &attack->Status : nullptr);
    Expect(out, attack ? &attack->Prop : nullptr);
  }
  return out;
}

BossHookActionContext StartingContext(FuzzedDataProvider& in) {
  BossHookActionContext ctx;
  ctx.Round = 3;
  ctx.Action = "skill";
  if (in.ConsumeBool())
    ctx.Our = std::make_shared<BossHookPetContext>(BossHookPetContext{7, 11, 90, 100});
  if (in.ConsumeBool())
    ctx.Opp = std::make_shared<BossHookPetContext>(BossHookPetContext{8, 12, 50, 80});
  if (in.ConsumeBool()) {
    ctx.OurAttack = std::make_shared<BossHookAttackContext>();
    ctx.OurAttack->Status = {1, -2, 3};
  }
  if (in.ConsumeBool()) {
    ctx.OppAttack = std::make_shared<BossHookAttackContext>();
    ctx.OppAttack->Prop = {-128, 127};
  }
  for (uint32_t id = 1; id <= in.ConsumeIntegralInRange<uint32_t>(0, 3); ++id) {
    ctx.Skills.push_back({100 + id, id, true});
  }
  return ctx;
}

}  // namespace

// Engine objects, and the view data a view's finalizer deletes, are freed by
// the engine's collector, whose heap LeakSanitizer does not scan: what they
// own looks unreachable until the next collection.  Whether memory returns
// to its baseline is measured by the hook runner's own tests instead.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libmozjs-102.so\n"
         "leak:velmora::js::(anonymous namespace)::NewView\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  BossHookActionContext ctx = StartingContext(in);
  std::string script = in.ConsumeBool() ? "'use strict';\n" : "";
  script += "var kept = null;\nfunction hookAction(ctx) {\n";
  while (in.remaining_bytes() > 0) script += Statement(in);
  script += "  reportAll(ctx);\n}\n";
  script += kReport;

  Calls calls;
  ctx.UseSkillFn = [&calls](uint32_t n) { calls.push_back({'u', n}); };
  ctx.SwitchPetFn = [&calls](uint32_t n) { calls.push_back({'s', n}); };
  velmora::model::BossConfig boss;
  boss.Script = script;
  // Statements that keep doubling a list end at this limit; a shorter one
  // than a game's keeps the executions per second up.
  velmora::js::Limits limits;
  limits.time = std::chrono::milliseconds(250);
  auto result = boss.RunHookActionScript(&ctx, limits);
  if (result.err) {
    // Only a limit may stop a script whose every statement is guarded.
    FUZZ_CHECK(result.err.message().find("limit") != std::string::npos,
               result.err.message() + "\n" + script);
    return 0;
  }
  FUZZ_CHECK(calls == Expected(ctx), script);
  return 0;
}
