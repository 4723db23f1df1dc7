// Migration of the configuration tables: a fresh database (every table
// created) and an up-to-date one (every table read and found unchanged but
// for the expiry defaults), with the statements and round trips each takes.
//
// Needs the test PostgreSQL (run through scripts/services.sh).  With
// --print-fresh-statements it prints, one per line and ending in ";", the
// statements a fresh migration runs, for bench/schema_vs_psql.sh.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "common/zovi/initdb.h"
#include "modules/config/model/register.h"
#include "platform/pg/pglog.h"
#include "testing/scratch_db.h"

namespace {

using velmora::Error;
using velmora::pg::Pool;

// The test server; main() has checked that it is there.
const velmora::testing::PgServer& Server() {
  static const velmora::testing::PgServer server = *velmora::testing::PgFromEnv();
  return server;
}

// A database of its own, dropped when done.
std::unique_ptr<velmora::testing::ScratchDatabase> NewDatabase() {
  auto db = velmora::testing::ScratchDatabase::Create(Server(), "bench");
  if (db.err) throw std::runtime_error(db.err.message());
  return std::move(db.value);
}

struct Counts {
  uint64_t statements = 0;
  uint64_t round_trips = 0;
};

// Migrates every registration as start-up does (under the migration lock,
// one transaction per table); the statement count is taken from the plans.
Counts MigrateAll(Pool& pool, std::vector<std::string>* executed = nullptr) {
  Counts counts;
  const uint64_t before = pool.round_trips();
  auto lock = velmora::zovi::LockMigrations(pool);
  if (lock.err) throw std::runtime_error(lock.err.message());
  for (const auto& entry : velmora::model::RegistrationList()) {
    auto plan = entry.PlanMigration(pool);
    if (plan.err) throw std::runtime_error(plan.err.message());
    if (Error err = velmora::schema::ApplyPlan(pool, plan.value))
      throw std::runtime_error(err.message());
    counts.statements += plan.value.statements.size();
    if (executed)
      executed->insert(executed->end(), plan.value.statements.begin(), plan.value.statements.end());
  }
  lock.value.reset();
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
    auto db = NewDatabase();
    state.ResumeTiming();
    auto pool = Pool::Open(Server().ConnInfo(db->name()));
    if (pool.err) throw std::runtime_error(pool.err.message());
    counts = MigrateAll(*pool.value);
    state.PauseTiming();
    pool.value.reset();
    db.reset();
    state.ResumeTiming();
  }
  Report(state, counts);
}
BENCHMARK(BM_MigrateFreshDatabase)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_MigrateUpToDateDatabase(benchmark::State& state) {
  auto db = NewDatabase();
  MigrateAll(*db->pool());
  Counts counts;
  for (auto _ : state) counts = MigrateAll(*db->pool());
  Report(state, counts);
}
BENCHMARK(BM_MigrateUpToDateDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!velmora::testing::PgFromEnv()) {
    std::fprintf(stderr, "schema_bench: no test PostgreSQL (run through scripts/services.sh)\n");
    return 2;
  }
  // Standard output carries the statements or the benchmark report only.
  velmora::pg::log::SetSink([](std::string_view line) { std::cerr << line << '\n'; });
  if (argc > 1 && std::strcmp(argv[1], "--print-fresh-statements") == 0) {
    auto db = NewDatabase();
    std::vector<std::string> statements;
    MigrateAll(*db->pool(), &statements);
    for (const std::string& sql : statements) std::cout << sql << ";\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
