// Parsing a large configuration file in each format: one section of many
// keys and one long list, the shapes that made parsing quadratic.  The
// target is a 10 MiB file in under a second in every format; the 1 MiB runs
// show that the time grows linearly with the size.
//
//   config_bench [--benchmark_filter=Yaml]
#include <string>

#include <benchmark/benchmark.h>

#include "platform/config/parse.h"

namespace {

using velmora::config::Format;

struct Shape {
  const char* head;     // before the keyed section
  const char* key;      // one member of the section
  const char* between;  // between the section and the list
  const char* item;     // one list item
  const char* tail;     // after the list
};

// The member and item patterns hold "#" where the number goes.
Shape ShapeOf(Format format) {
  switch (format) {
    case Format::kToml:
      return {"[big]\n", "k# = \"value number #\"\n", "[list]\nitems = [\n", "\"v#\",\n", "]\n"};
    case Format::kYaml:
      return {"big:\n", "  k#: value number #\n", "list:\n", "  - v#\n", ""};
    case Format::kJson:
      return {"{\"big\": {\n", "\"k#\": \"value number #\",\n", "\"last\": 0},\n\"list\": [\n",
              "\"v#\",\n", "\"last\"]}\n"};
    case Format::kIni:
      return {"[big]\n", "k# = value number #\n", "[list]\n", "items.# = v#\n", ""};
    case Format::kXml:
      return {"<config><big>\n", "<k#>value number #</k#>\n", "</big><list>\n",
              "<items>v#</items>\n", "</list></config>\n"};
    case Format::kProperties:
      return {"", "big.k# = value number #\n", "", "list.items.# = v#\n", ""};
  }
  return {};
}

std::string Fill(const char* pattern, size_t n) {
  std::string number = std::to_string(n), out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '#') {
      out += number;
    } else {
      out += *p;
    }
  }
  return out;
}

// About `bytes` of content: half keyed members, half list items.
std::string Generate(Format format, size_t bytes) {
  Shape shape = ShapeOf(format);
  std::string out = shape.head;
  for (size_t i = 0; out.size() < bytes / 2; ++i) out += Fill(shape.key, i);
  out += shape.between;
  for (size_t i = 0; out.size() < bytes; ++i) out += Fill(shape.item, i);
  return out + shape.tail;
}

void BM_Parse(benchmark::State& state, Format format) {
  std::string content = Generate(format, static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto parsed = velmora::config::Parse(format, content);
    if (parsed.err) {
      state.SkipWithError(parsed.err.message().c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed.value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}

}  // namespace

#define CONFIG_BENCH(name, format) \
  BENCHMARK_CAPTURE(BM_Parse, name, format)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)
CONFIG_BENCH(Toml, Format::kToml);
CONFIG_BENCH(Yaml, Format::kYaml);
CONFIG_BENCH(Json, Format::kJson);
CONFIG_BENCH(Ini, Format::kIni);
CONFIG_BENCH(Xml, Format::kXml);
CONFIG_BENCH(Properties, Format::kProperties);

BENCHMARK_MAIN();
