// Latency of single boss hook calls on one thread, without and with
// prepared globals, and the throughput of one and of two threads.
//
//   hook_latency latency [calls] [cold|warm]   percentiles of `calls` calls
//                                              (default 50,000) in microseconds
//   hook_latency throughput [seconds]          calls per second of one thread,
//                                              of two, and their ratio
//   hook_latency calls [n] [cold|warm]         n calls, nothing measured (for
//                                              instruction counts under callgrind)
//
// In the warm mode the thread calls Prewarm between calls, as a server loop
// does when idle; that work is not part of a call's time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modules/config/model/boss_pet.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::model::BossConfig;
using velmora::model::BossHookActionContext;

// The second script of the model self-tests.
const char* const kScript =
    "\n\t\t\tfunction hookAction(hookaction) {\n\t\t\t\tif (hookaction.round >= 2) {"
    "\n\t\t\t\t\tuseSkill(5001);\n\t\t\t\t}\n\t\t\t\treturn true;\n\t\t\t}\n\t\t";

bool CallOnce(const BossConfig& boss) {
  BossHookActionContext ctx;
  ctx.HookAction = true;
  ctx.Round = 2;
  ctx.Action = "auto";
  ctx.UseSkillFn = [&ctx](uint32_t id) {
    ctx.Action = "skill";
    ctx.SkillID = id;
  };
  auto [ok, err] = boss.RunHookActionScript(&ctx);
  if (err) std::fprintf(stderr, "hook call failed: %s\n", err.message().c_str());
  return ok && !err && ctx.SkillID == 5001;
}

BossConfig Boss() {
  BossConfig boss;
  boss.Script = kScript;
  return boss;
}

// Sets the thread up for `mode` and makes a few calls so that the engine and
// the compiled script are in place.
bool Prepare(const BossConfig& boss, bool warm) {
  velmora::js::SetWarmGlobals(warm ? 2 : 0);
  for (int i = 0; i < 200; ++i) {
    if (!CallOnce(boss)) return false;
    if (warm) velmora::js::Prewarm();
  }
  return true;
}

double Percentile(const std::vector<double>& sorted, double p) {
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

int Latency(long calls, bool warm) {
  BossConfig boss = Boss();
  if (!Prepare(boss, warm)) return 1;
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(calls));
  auto before = velmora::js::CurrentThreadStats();
  for (long i = 0; i < calls; ++i) {
    auto start = Clock::now();
    bool ok = CallOnce(boss);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ok) return 1;
    if (warm) velmora::js::Prewarm();
  }
  auto after = velmora::js::CurrentThreadStats();
  std::sort(us.begin(), us.end());
  std::printf(
      "%-5s p50 %.1f  p99 %.1f  p99.9 %.1f  max %.1f  (us; %ld calls, %zu in prepared "
      "globals, %zu collections between calls, %zu collection slices inside calls)\n",
      warm ? "warm" : "cold", Percentile(us, 0.5), Percentile(us, 0.99), Percentile(us, 0.999),
      us.back(), calls, after.warm_used - before.warm_used,
      after.collections_between_calls - before.collections_between_calls,
      after.collection_slices_in_calls - before.collection_slices_in_calls);
  return 0;
}

// Calls per second over `seconds` on each of `threads` threads, added up.
double Throughput(int threads, double seconds) {
  std::atomic<long> total{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      BossConfig boss = Boss();
      if (!Prepare(boss, false)) {
        failed = true;
        return;
      }
      long n = 0;
      auto end = Clock::now() + std::chrono::duration<double>(seconds);
      while (Clock::now() < end) {
        for (int i = 0; i < 100; ++i) failed = failed || !CallOnce(boss);
        n += 100;
      }
      total += n;
    });
  }
  for (auto& w : workers) w.join();
  return failed ? 0 : static_cast<double>(total) / seconds;
}

int ThroughputReport(double seconds) {
  double one = Throughput(1, seconds);
  double two = Throughput(2, seconds);
  if (one <= 0 || two <= 0) return 1;
  std::printf(
      "throughput, 1 thread:  %.0f calls/s\nthroughput, 2 threads: %.0f calls/s\n"
      "scaling: %.2fx\n",
      one, two, two / one);
  return 0;
}

int Calls(long n, bool warm) {
  BossConfig boss = Boss();
  if (!Prepare(boss, warm)) return 1;
  for (long i = 0; i < n; ++i) {
    if (!CallOnce(boss)) return 1;
    if (warm) velmora::js::Prewarm();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc >= 2 ? argv[1] : "latency";
  bool warm = argc >= 4 && std::strcmp(argv[3], "warm") == 0;
  if (mode == "latency") return Latency(argc >= 3 ? std::atol(argv[2]) : 50000, warm);
  if (mode == "throughput") return ThroughputReport(argc >= 3 ? std::atof(argv[2]) : 3.0);
  if (mode == "calls") return Calls(argc >= 3 ? std::atol(argv[2]) : 2000, warm);
  std::fprintf(stderr, "usage: hook_latency latency|throughput|calls [n] [cold|warm]\n");
  return 2;
}
