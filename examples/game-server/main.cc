// The smallest game server on the configuration model: start the
// framework, load the configuration set, find a boss by id and let its
// hook decide one battle turn.
//
//   game_server BOSS_ID [--config-file FILE]
//
// Prints "boss <id>: hook says <true|false>, skill <id>" and exits 0, or
// prints what went wrong and exits 1.  The database comes from the
// `database.default` section of the configuration.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/zovi/initdb.h"
#include "common/zovi/zovi.h"
#include "modules/config/model/boss_pet.h"
#include "modules/config/model/config_set.h"
#include "modules/config/model/startup.h"

namespace model = velmora::model;

namespace {

// A turn in the second round: our pet against the boss, two skills ready.
model::BossHookActionContext TurnContext(uint32_t* chosen_skill) {
  model::BossHookActionContext context;
  context.Round = 2;
  context.Our = std::make_shared<model::BossHookPetContext>();
  context.Our->PetID = 1001;
  context.Our->Hp = 40;
  context.Our->MaxHp = 100;
  context.Opp = std::make_shared<model::BossHookPetContext>();
  context.Opp->PetID = 2001;
  context.Opp->Hp = 90;
  context.Opp->MaxHp = 120;
  context.Skills = {{10001, 5, true}, {10002, 1, true}};
  context.UseSkillFn = [chosen_skill](uint32_t skill) { *chosen_skill = skill; };
  return context;
}

int Run(uint64_t boss_id) {
  auto pool = velmora::zovi::getDBbyModel(model::BossConfig());
  auto set = model::ConfigSet::Load(*pool);
  if (set.err) {
    std::fprintf(stderr, "load configuration: %s\n", set.err.Describe().c_str());
    return 1;
  }
  const model::BossConfig* boss = set.value->Get<model::BossConfig>().Find(boss_id);
  if (!boss) {
    std::fprintf(stderr, "no boss %llu\n", static_cast<unsigned long long>(boss_id));
    return 1;
  }
  uint32_t skill = 0;
  model::BossHookActionContext context = TurnContext(&skill);
  auto decision = boss->RunHookActionScript(&context);
  if (decision.err) {
    std::fprintf(stderr, "boss hook: %s\n", decision.err.Describe().c_str());
    return 1;
  }
  std::printf("boss %llu: hook says %s, skill %u\n", static_cast<unsigned long long>(boss_id),
              decision.value ? "true" : "false", skill);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: game_server BOSS_ID [--config-file FILE]\n");
    return 2;
  }
  uint64_t boss_id = std::strtoull(argv[1], nullptr, 10);
  int status = 1;
  try {
    model::StartFramework(argc, argv);
    status = Run(boss_id);
  } catch (const velmora::Panic& p) {
    std::fprintf(stderr, "panic: %s\n", p.error().Describe().c_str());
  }
  velmora::zovi::Shutdown();
  return status;
}
