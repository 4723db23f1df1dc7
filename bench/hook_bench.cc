// Cost of one boss hook call (compile, fresh global, run, call), for the
// three scripts of the model self-tests, and the memory it leaves behind.
//
//   hook_bench                      the per-call benchmarks
//   hook_bench --rss [calls]        resident memory after 10,000 calls, at
//                                   each tenth of `calls` and after all of
//                                   them (default 1,000,000)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "modules/config/model/boss_pet.h"
#include "testing/resident_memory.h"

namespace {

using velmora::model::BossConfig;
using velmora::model::BossHookActionContext;

const char* const kScripts[] = {
    "\n\t\t\tfunction hookAction(hookaction) {\n\t\t\t\treturn hookaction.hookaction === true;"
    "\n\t\t\t}\n\t\t",
    "\n\t\t\tfunction hookAction(hookaction) {\n\t\t\t\tif (hookaction.round >= 2) {"
    "\n\t\t\t\t\tuseSkill(5001);\n\t\t\t\t}\n\t\t\t\treturn true;\n\t\t\t}\n\t\t",
    "\n\t\t\tfunction hookAction(hookaction) {\n\t\t\t\tswitchPet(3);\n\t\t\t\treturn true;"
    "\n\t\t\t}\n\t\t",
};

// One call as the self-tests make it; false when the call failed.
bool CallOnce(const BossConfig& boss, int script) {
  BossHookActionContext ctx;
  ctx.HookAction = true;
  ctx.Round = script == 1 ? 2 : 0;
  ctx.Action = "auto";
  ctx.UseSkillFn = [&ctx](uint32_t id) {
    ctx.Action = "skill";
    ctx.SkillID = id;
  };
  ctx.SwitchPetFn = [&ctx](uint32_t t) {
    ctx.Action = "switch";
    ctx.CatchTime = t;
  };
  auto [ok, err] = boss.RunHookActionScript(&ctx);
  return ok && !err;
}

void BM_HookCall(benchmark::State& state) {
  int script = static_cast<int>(state.range(0));
  BossConfig boss;
  boss.Script = kScripts[script];
  for (auto _ : state) {
    if (!CallOnce(boss, script)) {
      state.SkipWithError("hook call failed");
      break;
    }
  }
}
BENCHMARK(BM_HookCall)->Arg(0)->Arg(1)->Arg(2);

long ResidentKiB() { return static_cast<long>(velmora::testing::ResidentBytes() / 1024); }

int ReportResidentMemory(long calls) {
  BossConfig boss;
  boss.Script = kScripts[1];
  long rss_10k = 0;
  for (long i = 1; i <= calls; ++i) {
    if (!CallOnce(boss, 1)) {
      std::fprintf(stderr, "call %ld failed\n", i);
      return 1;
    }
    if (i == 10000) rss_10k = ResidentKiB();
    // Where the growth happens: early and then level, or all along.
    if (calls >= 100000 && i % (calls / 10) == 0 && i < calls) {
      std::printf("rss after %ld calls: %.1f MiB\n", i, ResidentKiB() / 1024.0);
    }
  }
  long rss_end = ResidentKiB();
  std::printf("rss after 10000 calls: %.1f MiB\nrss after %ld calls: %.1f MiB\ngrowth: %.1f MiB\n",
              rss_10k / 1024.0, calls, rss_end / 1024.0, (rss_end - rss_10k) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--rss") == 0) {
    return ReportResidentMemory(argc >= 3 ? std::atol(argv[2]) : 1000000);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
