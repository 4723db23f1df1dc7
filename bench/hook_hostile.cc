// Runs one hook script under given limits and reports, per call, its wall
// time, resident memory after it and its error, then the peak resident
// memory of the process.  bench/hook_hostile.sh drives it over the hostile
// shapes, one process per shape so each peak is the shape's own.
//
//   hook_hostile [--time-ms N] [--heap-mib N] [--calls N] [--stack-kib N] SCRIPT_FILE...
//
// Each script runs `calls` times, the scripts one after another on the same
// thread; with --stack-kib that thread has a stack of that size.
#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modules/config/model/boss_pet.h"
#include "platform/js/limits.h"
#include "testing/resident_memory.h"

namespace {

using velmora::model::BossConfig;
using velmora::model::BossHookActionContext;

struct Options {
  velmora::js::Limits limits;
  long calls = 1;
  std::size_t stack_kib = 0;
  std::vector<std::string> scripts;
};

double MiB(std::size_t bytes) { return bytes / 1048576.0; }

void RunScript(const BossConfig& boss, const Options& o) {
  for (long i = 0; i < o.calls; ++i) {
    BossHookActionContext ctx;
    ctx.HookAction = true;
    ctx.UseSkillFn = [](uint32_t) {};
    ctx.SwitchPetFn = [](uint32_t) {};
    auto start = std::chrono::steady_clock::now();
    auto [ok, err] = boss.RunHookActionScript(&ctx, o.limits);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::string text = err ? err.message() : (ok ? "ok: true" : "ok: false");
    if (text.size() > 160) text = text.substr(0, 157) + "...";
    std::printf("call %ld: %.0f ms, rss %.0f MiB, %s\n", i + 1, ms,
                MiB(velmora::testing::ResidentBytes()), text.c_str());
  }
}

void RunCalls(const Options& o) {
  for (const std::string& script : o.scripts) {
    BossConfig boss;
    boss.Script = script;
    RunScript(boss, o);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    auto value = [&] { return i + 1 < argc ? std::atol(argv[++i]) : 0L; };
    if (!std::strcmp(argv[i], "--time-ms")) {
      o.limits.time = std::chrono::milliseconds(value());
    } else if (!std::strcmp(argv[i], "--heap-mib")) {
      o.limits.heap_bytes = static_cast<std::size_t>(value()) << 20;
    } else if (!std::strcmp(argv[i], "--calls")) {
      o.calls = value();
    } else if (!std::strcmp(argv[i], "--stack-kib")) {
      o.stack_kib = static_cast<std::size_t>(value());
    } else {
      std::ifstream in(argv[i]);
      std::stringstream text;
      text << in.rdbuf();
      o.scripts.push_back(text.str());
    }
  }
  if (o.scripts.empty()) {
    std::fprintf(stderr,
                 "usage: hook_hostile [--time-ms N] [--heap-mib N] [--calls N] "
                 "[--stack-kib N] SCRIPT_FILE...\n");
    return 2;
  }
  if (o.stack_kib == 0) {
    RunCalls(o);
  } else {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, o.stack_kib << 10);
    pthread_t thread;
    pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          RunCalls(*static_cast<Options*>(arg));
          return nullptr;
        },
        &o);
    pthread_join(thread, nullptr);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak rss %.0f MiB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
