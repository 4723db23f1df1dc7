// Migration of the configuration tables: a fresh database (every table
// created) and an up-to-date one (every table read and found unchanged but
// for the expiry defaults), with the statements and round trips each takes.
//
// Needs the test PostgreSQL (run through scripts/services.sh).  With
// --print-fresh-statements it prints, one per line and ending in ";", the
// statements a fresh migration runs, for bench/schema_vs_psql.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include "modules/config/model/register.h"
#include "platform/pg/pglog.h"

namespace {

using velmora::Error;
using velmora::pg::Pool;

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::string ConnInfo(const std::string& db) {
  return "host=" + Env("VELMORA_TEST_PG_HOST", "127.0.0.1") + " port=" + Env("VELMORA_TEST_PG_PORT") +
         " user=" + Env("VELMORA_TEST_PG_USER") + " password=" + Env("VELMORA_TEST_PG_PASS") + " dbname=" + db +
         " sslmode=disable";
}

// A database of its own, dropped when done.
class ScratchDatabase {
 public:
  ScratchDatabase() : name_("bench_" + std::to_string(std::random_device{}())) {
    auto admin = Pool::Open(ConnInfo(Env("VELMORA_TEST_PG_DB", "postgres")));
    if (admin.err) throw std::runtime_error(admin.err.message());
    admin_ = admin.value;
    if (Error err = admin_->Exec("CREATE DATABASE " + name_)) throw std::runtime_error(err.message());
  }
  ~ScratchDatabase() { (void)admin_->Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
  std::shared_ptr<Pool> Open() const {
    auto pool = Pool::Open(ConnInfo(name_));
    if (pool.err) throw std::runtime_error(pool.err.message());
    return pool.value;
  }

 private:
  std::string name_;
  std::shared_ptr<Pool> admin_;
};

struct Counts {
  uint64_t statements = 0;
  uint64_t round_trips = 0;
};

// Migrates every registration as start-up does; the statement count is
// taken from the plans.
Counts MigrateAll(Pool& pool, std::vector<std::string>* executed = nullptr) {
  Counts counts;
  const uint64_t before = pool.round_trips();
  for (const auto& entry : velmora::model::RegistrationList()) {
    auto plan = entry.PlanMigration(pool);
    if (plan.err) throw std::runtime_error(plan.err.message());
    if (Error err = velmora::schema::ApplyPlan(pool, plan.value)) throw std::runtime_error(err.message());
    counts.statements += plan.value.statements.size();
    if (executed) executed->insert(executed->end(), plan.value.statements.begin(), plan.value.statements.end());
  }
  counts.round_trips = pool.round_trips() - before;
  return counts;
}

void Report(benchmark::State& state, const Counts& c) {
  state.counters["statements"] = static_cast<double>(c.statements);
  state.counters["round_trips"] = static_cast<double>(c.round_trips);
}

// Connecting is part of the measure, as it is for psql.
void BM_MigrateFreshDatabase(benchmark::State& state) {
  Counts counts;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<ScratchDatabase>();
    state.ResumeTiming();
    auto pool = db->Open();
    counts = MigrateAll(*pool);
    state.PauseTiming();
    pool.reset();
    db.reset();
    state.ResumeTiming();
  }
  Report(state, counts);
}
BENCHMARK(BM_MigrateFreshDatabase)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_MigrateUpToDateDatabase(benchmark::State& state) {
  ScratchDatabase db;
  auto pool = db.Open();
  MigrateAll(*pool);
  Counts counts;
  for (auto _ : state) counts = MigrateAll(*pool);
  Report(state, counts);
}
BENCHMARK(BM_MigrateUpToDateDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (Env("VELMORA_TEST_PG_PORT").empty()) {
    std::fprintf(stderr, "schema_bench: no test PostgreSQL (run through scripts/services.sh)\n");
    return 2;
  }
  // Standard output carries the statements or the benchmark report only.
  velmora::pg::log::SetSink([](std::string_view line) { std::cerr << line << '\n'; });
  if (argc > 1 && std::strcmp(argv[1], "--print-fresh-statements") == 0) {
    ScratchDatabase db;
    auto pool = db.Open();
    std::vector<std::string> statements;
    MigrateAll(*pool, &statements);
    for (const std::string& sql : statements) std::cout << sql << ";\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
