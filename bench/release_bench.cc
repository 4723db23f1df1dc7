// A follower applying a small delta to a large held table, beside reading
// the whole table from its text (what a follower without a delta does).
// The table is config_map_model with 100,000 rows; the delta changes 10 rows
// near its start, as bench/release_fanout.sh's first release does.
//
//   release_bench [--benchmark_filter=Patch]
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "modules/config/model/map_model.h"
#include "modules/config/release/release_follower.h"
#include "modules/config/release/table_content.h"
#include "modules/config/release/table_delta.h"

namespace {

using namespace velmora;

constexpr size_t kRows = 100000;

std::string Body(size_t rows, const std::string& mark) {
  std::vector<model::MapModel> list(rows);
  for (size_t i = 0; i < rows; ++i) {
    model::MapModel& m = list[i];
    m.Model.ID = i + 1;
    m.MapID = 10;
    m.ModelName = "model " + std::to_string(i + 1) + (i < 10 ? mark : "");
    m.Cloths = std::vector<uint32_t>{1, 2, 3};
  }
  auto table = model::ConfigTable<model::MapModel>::Make(std::move(list));
  auto content = release::ContentOf(*table.value);
  return release::EncodeContent(content.value);
}

struct Fixture {
  std::string from = Body(kRows, "");
  std::string to = Body(kRows, "!");
  std::string to_checksum = release::Checksum(to);
  release::TableDelta delta = *release::MakeDelta(from, to);
  release::HeldTable held = release::HoldTable("config_map_model", from).value;
};

Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_PatchTenRows(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    auto next = release::PatchTable(f.held, f.delta, f.to_checksum);
    if (next.err) state.SkipWithError(next.err.message().c_str());
    benchmark::DoNotOptimize(next.value);
  }
}
BENCHMARK(BM_PatchTenRows)->Unit(benchmark::kMillisecond);

void BM_ReadWholeTable(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    auto next = release::HoldTable("config_map_model", f.to);
    if (next.err || release::Checksum(f.to) != f.to_checksum) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(next.value);
  }
}
BENCHMARK(BM_ReadWholeTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
