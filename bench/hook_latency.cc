// Latency of single boss hook calls on one thread, without and with
// prepared globals, and the throughput of one and of two threads.
//
//   hook_latency latency [calls] [cold|warm]   percentiles of `calls` calls
//                                              (default 50,000) in microseconds
//   hook_latency throughput [seconds]          calls per second of one thread,
//                                              of two, and their ratio (medians
//                                              of 5 alternating rounds of
//                                              `seconds` each)
//   hook_latency calls [n] [cold|warm]         n calls, nothing measured (for
//                                              instruction counts under callgrind)
//   hook_latency floor [runs] [us]             percentiles of `runs` runs of fixed
//                                              arithmetic of about `us` (default
//                                              4) microseconds: the machine's own
//                                              tail at that length
//
// In the warm mode the thread calls Prewarm between calls, as a server loop
// does when idle; that work is not part of a call's time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/config/model/boss_pet.h"
#include "platform/js/engine.h"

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

// Fixed work of about the length of a warm call's median (arithmetic only,
// no engine, no allocation): what this machine itself adds to the tail of
// anything that short (interrupts, the scheduler, another tenant).
double FixedWork(std::uint64_t iterations) {
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  return static_cast<double>(x & 1);
}

void PrintPercentiles(const char* label, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  std::printf("%-5s p50 %.1f  p99 %.1f  p99.9 %.1f  max %.1f", label, Percentile(us, 0.5),
              Percentile(us, 0.99), Percentile(us, 0.999), us.back());
}

int Floor(long runs, double target_us) {
  // Iterations that take about `target_us`.
  std::uint64_t iterations = 1000;
  volatile double sink = 0;
  for (;;) {
    auto start = Clock::now();
    sink = sink + FixedWork(iterations);
    double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (took >= target_us / 2 || iterations > (1ull << 30)) {
      iterations = static_cast<std::uint64_t>(static_cast<double>(iterations) * target_us / took);
      break;
    }
    iterations *= 2;
  }
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(runs));
  for (long i = 0; i < runs; ++i) {
    auto start = Clock::now();
    sink = sink + FixedWork(iterations);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  PrintPercentiles("floor", us);
  std::printf("  (us; %ld runs of fixed arithmetic, no engine)\n", runs);
  return 0;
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
  PrintPercentiles(warm ? "warm" : "cold", us);
  std::printf(
      "  (us; %ld calls, %zu in prepared "
      "globals, %zu collections between calls, %zu collection slices inside calls)\n",
      calls, after.warm_used - before.warm_used,
      after.collections_between_calls - before.collections_between_calls,
      after.collection_slices_in_calls - before.collection_slices_in_calls);
  return 0;
}

// Units of work per second over `seconds` on each of `threads` threads,
// added up; `start` prepares a thread and gives its unit of work (false
// when the work failed), or an empty function when it could not.
double Throughput(int threads, double seconds, std::function<std::function<bool()>()> start) {
  std::atomic<long> total{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::function<bool()> unit = start();
      if (!unit) {
        failed = true;
        return;
      }
      long n = 0;
      auto end = Clock::now() + std::chrono::duration<double>(seconds);
      while (Clock::now() < end) {
        for (int i = 0; i < 100; ++i) failed = failed || !unit();
        n += 100;
      }
      total += n;
    });
  }
  for (auto& w : workers) w.join();
  return failed ? 0 : static_cast<double>(total) / seconds;
}

std::function<bool()> StartCalls() {
  auto boss = std::make_shared<BossConfig>(Boss());
  if (!Prepare(*boss, false)) return {};
  return [boss] { return CallOnce(*boss); };
}

std::function<bool()> StartFixedWork() {
  return [] {
    volatile double sink = FixedWork(4000);
    return sink >= 0;
  };
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median throughput of one and of two threads over `rounds` rounds of
// `seconds` each, the two alternating so that a change in the machine's
// load falls on both; false when the work failed.
bool Scaling(double seconds, int rounds, std::function<std::function<bool()>()> start, double* one,
             double* two) {
  std::vector<double> ones, twos;
  for (int r = 0; r < rounds; ++r) {
    ones.push_back(Throughput(1, seconds, start));
    twos.push_back(Throughput(2, seconds, start));
    if (ones.back() <= 0 || twos.back() <= 0) return false;
  }
  *one = Median(ones);
  *two = Median(twos);
  return true;
}

// The throughput of hook calls on one and two threads, then the scaling of
// fixed arithmetic, which shares nothing between threads: the most this
// machine's two threads give any work.
int ThroughputReport(double seconds) {
  constexpr int kRounds = 5;
  double one = 0, two = 0, fixed_one = 0, fixed_two = 0;
  if (!Scaling(seconds, kRounds, StartCalls, &one, &two)) return 1;
  if (!Scaling(seconds, kRounds, StartFixedWork, &fixed_one, &fixed_two)) return 1;
  std::printf(
      "throughput, 1 thread:  %.0f calls/s\nthroughput, 2 threads: %.0f calls/s\n"
      "(medians of %d alternating rounds of %.1f s)\n"
      "scaling of fixed arithmetic (this machine's own): %.2fx\nscaling: %.2fx\n",
      one, two, kRounds, seconds, fixed_two / fixed_one, two / one);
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
  if (mode == "floor") {
    return Floor(argc >= 3 ? std::atol(argv[2]) : 50000, argc >= 4 ? std::atof(argv[3]) : 4.0);
  }
  std::fprintf(stderr, "usage: hook_latency latency|throughput|calls|floor [n] [cold|warm|us]\n");
  return 2;
}
