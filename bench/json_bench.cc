// Reading JSON input: the tool's reader (nesting bound, then the battle
// context record filled from the document) beside the JSON library's plain
// reader, which has no bound and is linear, on the shapes that once made
// reading quadratic: a list of many small objects and an object of many
// keys.  The target is a 16 MiB context in under a second; the 1 MiB runs
// show that the time grows linearly with the size.
//
//   json_bench [--benchmark_filter=Context]
#include <string>

#include <benchmark/benchmark.h>

#include "modules/config/model/boss_hook.h"
#include "tools/velmora/studio/json_input.h"
#include "tools/velmora/studio/record_json.h"

namespace {

using velmora::cli::Json;

// A battle context whose skill list holds as many objects as fit `bytes`.
std::string ContextOfSmallObjects(size_t bytes, const char* item) {
  std::string text = R"({"round": 3, "skills": [)";
  while (text.size() < bytes) text += std::string(item) + ",";
  text += std::string(item) + "]}";
  return text;
}

// One object with as many keys as fit `bytes`.
std::string ObjectOfManyKeys(size_t bytes) {
  std::string text = "{";
  for (size_t i = 0; text.size() < bytes; ++i) text += "\"k" + std::to_string(i) + "\": 0,";
  text += "\"last\": 0}";
  return text;
}

void ReadContext(benchmark::State& state, const char* item) {
  const std::string text = ContextOfSmallObjects(state.range(0) << 20, item);
  for (auto _ : state) {
    velmora::Result<Json> json = velmora::cli::ParseJson("context", text);
    if (json.err) state.SkipWithError(json.err.message().c_str());
    velmora::model::BossHookActionContext context;
    if (velmora::Error err = velmora::cli::RecordFromJson(context, json.value))
      state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(context);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void PeerReadContext(benchmark::State& state, const char* item) {
  const std::string text = ContextOfSmallObjects(state.range(0) << 20, item);
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}

void ReadManyKeys(benchmark::State& state) {
  const std::string text = ObjectOfManyKeys(state.range(0) << 20);
  for (auto _ : state) {
    velmora::Result<Json> json = velmora::cli::ParseJson("object", text);
    if (json.err) state.SkipWithError(json.err.message().c_str());
    benchmark::DoNotOptimize(json.value);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

// The library's unordered object: the plain reader's best case for keys.
void PeerReadManyKeys(benchmark::State& state) {
  const std::string text = ObjectOfManyKeys(state.range(0) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK_CAPTURE(ReadContext, empty_objects, "{}")->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerReadContext, empty_objects, "{}")
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadContext, skills, R"({"skill_id": 5001, "pp": 10, "can_use": true})")
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerReadContext, skills, R"({"skill_id": 5001, "pp": 10, "can_use": true})")
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadManyKeys)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerReadManyKeys)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
