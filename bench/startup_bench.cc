// Caller latency of the framework logger in asynchronous mode: logs
// 1,000,000 lines (a text and a number, caller position on) through one
// background writer into a file, timing every call, and prints the median,
// the 99th percentile and the worst call, then how long the writer needed
// to drain the queue.
//
//   startup_bench [LINES] [OUTPUT_FILE] [QUEUE_LINES]
//   (defaults: 1000000, /dev/null, the logger's default queue)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>

#include "platform/log/logger.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::string path = argc > 2 ? argv[2] : "/dev/null";

  velmora::log::Options options;
  options.sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
  options.colour = false;
  if (argc > 3) options.queue_lines = std::strtoull(argv[3], nullptr, 10);
  velmora::log::Logger logger(std::move(options));
  logger.SetFlags({.async = true, .caller_path = true});

  std::vector<uint32_t> nanos(lines);
  Clock::time_point start = Clock::now();
  for (size_t i = 0; i < lines; ++i) {
    Clock::time_point before = Clock::now();
    velmora::log::Info(logger, "benchmark line", i);
    nanos[i] = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
  }
  Clock::time_point logged = Clock::now();
  logger.Shutdown();
  Clock::time_point drained = Clock::now();

  std::vector<uint32_t> sorted = nanos;
  std::sort(sorted.begin(), sorted.end());
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("lines: %zu\n", lines);
  std::printf("caller latency: median %.2f us, p99 %.2f us, max %.2f us\n",
              sorted[lines / 2] / 1000.0, sorted[lines * 99 / 100] / 1000.0,
              sorted.back() / 1000.0);
  std::printf("logging took %.1f ms; queue drained %.1f ms later\n", ms(logged - start),
              ms(drained - logged));
  return 0;
}
