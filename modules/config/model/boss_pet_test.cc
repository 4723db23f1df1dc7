// The package's self-tests: the boss hook runner driven the way battle code
// drives it, a boss record with a script and a context with callbacks.
#include "modules/config/model/boss_pet.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace velmora::model {
namespace {

// A text in double quotes with special characters escaped.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not compare as negative and below 0x20; UTF-8
  // sequences pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // The escape takes four characters plus the terminator, so eight bytes are enough; 0x1B
          // becomes \x1b.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The strict comparison yields true only for a real boolean, so a missing or merely truthy
// property would make the hook return false.
const std::string kScriptReturnsHookAction =
    "\n\t\t\tfunction hookAction(hookaction) {\n\t\t\t\treturn hookaction.hookaction === true;"
    "\n\t\t\t}\n\t\t";
const std::string kScriptCallsUseSkill =
    "\n\t\t\tfunction hookAction(hookaction) {\n\t\t\t\tif (hookaction.round >= 2) {"
    "\n\t\t\t\t\tuseSkill(5001);\n\t\t\t\t}\n\t\t\t\treturn true;\n\t\t\t}\n\t\t";
const std::string kScriptCallsSwitchPet =
    "\n\t\t\tfunction hookAction(hookaction) {\n\t\t\t\tswitchPet(3);\n\t\t\t\treturn true;"
    "\n\t\t\t}\n\t\t";

TEST(BossPet, TestBossConfigRunHookActionScript) {
  // Pins the exact script text, tabs and newlines included; a mismatch ends the test before
  // anything runs.
  ASSERT_EQ(kScriptReturnsHookAction.size(), 88u);
  BossConfig boss;
  boss.Script = kScriptReturnsHookAction;
  BossHookActionContext ctx;
  ctx.HookAction = true;

  auto [ok, err] = boss.RunHookActionScript(&ctx);
  // Checked before the decision, because an error also comes with false and its message tells the
  // cause.
  if (err) FAIL() << "RunHookActionScript returned error: " << err.message();
  if (!ok) FAIL() << "RunHookActionScript = false, want true";
}

TEST(BossPet, TestBossConfigRunHookActionScriptCallUseSkillFn) {
  ASSERT_EQ(kScriptCallsUseSkill.size(), 122u);
  BossConfig boss;
  boss.Script = kScriptCallsUseSkill;
  BossHookActionContext ctx;
  ctx.HookAction = true;
  // The smallest round that satisfies the script's round >= 2. With 1 the hook would still return
  // true, but useSkill would not be called and Action would stay "auto".
  ctx.Round = 2;
  ctx.Action = "auto";
  // Writes into the same context the script is given. Capturing by reference works because ctx
  // outlives the synchronous call below.
  ctx.UseSkillFn = [&ctx](uint32_t skill_id) {
    ctx.Action = "skill";
    ctx.SkillID = skill_id;
  };

  auto [ok, err] = boss.RunHookActionScript(&ctx);
  if (err) FAIL() << "RunHookActionScript returned error: " << err.message();
  if (!ok) FAIL() << "RunHookActionScript = false, want true";
  // The true decision alone does not show that the callback ran, so both its marker and the number
  // passed from JavaScript are checked.
  if (ctx.Action != "skill" || ctx.SkillID != 5001) {
    FAIL() << "useSkill not applied, got action=" << Quote(ctx.Action)
           << " skill_id=" << ctx.SkillID;
  }
}

TEST(BossPet, TestBossConfigRunHookActionScriptCallSwitchPetFn) {
  ASSERT_EQ(kScriptCallsSwitchPet.size(), 80u);
  BossConfig boss;
  boss.Script = kScriptCallsSwitchPet;
  BossHookActionContext ctx;
  ctx.HookAction = true;
  ctx.Action = "auto";
  // The script calls switchPet unconditionally, so this test leaves Round unset.
  ctx.SwitchPetFn = [&ctx](uint32_t catch_time) {
    ctx.Action = "switch";
    ctx.CatchTime = catch_time;
  };

  auto [ok, err] = boss.RunHookActionScript(&ctx);
  if (err) FAIL() << "RunHookActionScript returned error: " << err.message();
  if (!ok) FAIL() << "RunHookActionScript = false, want true";
  // "switch" can only come from the callback, since Action started as "auto"; the 3 is the
  // script's literal argument.
  if (ctx.Action != "switch" || ctx.CatchTime != 3) {
    FAIL() << "switchPet not applied, got action=" << Quote(ctx.Action)
           << " catch_time=" << ctx.CatchTime;
  }
}

}  // namespace
}  // namespace velmora::model
