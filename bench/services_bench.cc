// Shared services under load: the word filter with a lexicon of the size
// shipped in production (57,000 words in nine lists) and the cache.
//
//   services_bench --benchmark_filter=WordFilter
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/utils/utf8.h"
#include "platform/cache/cache.h"
#include "platform/wordfilter/filter.h"
#include "platform/wordfilter/wordlists.h"

namespace {

namespace fs = std::filesystem;
using velmora::wordfilter::Filter;

// Entries per built-in list, in load order.
constexpr int kListSizes[] = {76, 158, 557, 178, 571, 929, 1064, 244, 53308};

// A word of 2-6 CJK characters, or of 4-10 lower-case letters (one in four).
std::string RandomWord(std::mt19937& rng) {
  std::string w;
  if (rng() % 4 == 0) {
    for (int n = 4 + rng() % 7; n > 0; --n) w.push_back(static_cast<char>('a' + rng() % 26));
  } else {
    // A narrow slice of common characters, so that texts share prefixes with words.
    for (int n = 2 + rng() % 5; n > 0; --n) velmora::utf8::Append(0x4E00 + rng() % 3000, &w);
  }
  return w;
}

struct Lexicon {
  fs::path dir;
  std::vector<std::string> words;

  Lexicon() {
    dir = fs::temp_directory_path() / ("velmora_bench_words_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(42);
    const auto& files = velmora::wordfilter::BuiltinListFiles();
    for (size_t i = 0; i < files.size(); ++i) {
      std::ofstream out(dir / files[i]);
      for (int n = 0; n < kListSizes[i]; ++n) {
        words.push_back(RandomWord(rng));
        out << words.back() << "\n";
      }
    }
  }
  ~Lexicon() { fs::remove_all(dir); }
};

const Lexicon& SharedLexicon() {
  static Lexicon lexicon;
  return lexicon;
}

// 1 MiB of chat-like text: CJK and ASCII runs, with a listed word about
// every 2 KiB.
std::string MixedText(const Lexicon& lexicon) {
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < (1 << 20)) {
    if (rng() % 300 == 0) text += lexicon.words[rng() % lexicon.words.size()];
    if (rng() % 3 == 0) {
      text.push_back(static_cast<char>(rng() % 8 == 0 ? ' ' : 'a' + rng() % 26));
    } else {
      velmora::utf8::Append(0x4E00 + rng() % 20000, &text);
    }
  }
  return text;
}

void BM_WordFilterLoadLexicon(benchmark::State& state) {
  const Lexicon& lexicon = SharedLexicon();
  for (auto _ : state) {
    auto filter = Filter::New();
    auto errors = velmora::wordfilter::LoadBuiltinLists(*filter, lexicon.dir.string());
    filter->Flush();
    if (!errors.empty() || filter->WordCount() < 50000) state.SkipWithError("lexicon did not load");
  }
}
// Process CPU time: the loading happens on the filter's worker thread.
BENCHMARK(BM_WordFilterLoadLexicon)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

template <typename F>
void MatchBench(benchmark::State& state, F match) {
  const Lexicon& lexicon = SharedLexicon();
  auto filter = Filter::New();
  velmora::wordfilter::LoadBuiltinLists(*filter, lexicon.dir.string());
  filter->Flush();
  std::string text = MixedText(lexicon);
  for (auto _ : state) benchmark::DoNotOptimize(match(*filter, text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_WordFilterFindAll1MiB(benchmark::State& state) {
  MatchBench(state, [](const Filter& f, const std::string& t) { return f.FindAll(t).size(); });
}
BENCHMARK(BM_WordFilterFindAll1MiB)->Unit(benchmark::kMillisecond);

void BM_WordFilterReplace1MiB(benchmark::State& state) {
  MatchBench(state,
             [](const Filter& f, const std::string& t) { return f.Replace(t, U'*').size(); });
}
BENCHMARK(BM_WordFilterReplace1MiB)->Unit(benchmark::kMillisecond);

void BM_MemoryCacheSetGet(benchmark::State& state) {
  velmora::cache::Cache cache;
  std::vector<std::string> keys;
  for (int i = 0; i < 1024; ++i) keys.push_back("key:" + std::to_string(i));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i++ & 1023];
    benchmark::DoNotOptimize(cache.Set(key, "value", std::chrono::milliseconds(60000)));
    benchmark::DoNotOptimize(cache.Get(key));
  }
}
BENCHMARK(BM_MemoryCacheSetGet);

}  // namespace

BENCHMARK_MAIN();
