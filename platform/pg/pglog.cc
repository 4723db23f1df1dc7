/*
 * Filters log records by level, stamps them with local time and writes them as single lines to
 * standard output or to a sink. The public functions pick a level, tag and colour and pass through
 * Write, which does the filtering and formatting. The level is an atomic read without a lock,
 * while the sink and the output share one mutex.
 */
#include "platform/pg/pglog.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "platform/log/line.h"

namespace velmora::pg::log {
namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kMagenta = "\x1b[35m";

std::atomic<Level> g_level{Level::kWarn};

struct Output {
  std::mutex mu;
  std::function<void(std::string_view)> sink;
};

Output& Out() {
  static Output* out = new Output;  // never destroyed: lines may come late
  return *out;
}

std::string Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The remainder after whole seconds gives the six digits behind the point: 12.000345 s yields
  // 345, printed as 000345.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()) %
                std::chrono::seconds(1);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return fmt::format("{}.{:06d}", buf, micros.count());
}

void Write(Level level, const char* colour, std::string_view tag, std::string_view message) {
  // A higher value is more verbose: at kWarn (3) a kInfo record (4) is dropped before any
  // formatting here.
  if (g_level.load() < level) return;
  // Tags are coloured as the framework's log colours them: only on a
  // terminal, never with NO_COLOR set, never into a sink.
  static const bool terminal_colour = velmora::log::UseColourForStdout();
  const std::string time = Now();
  Output& out = Out();
  // The lock stays held while the sink runs, so a sink must not log a record that passes the level
  // or call SetSink: the mutex is not recursive.
  std::lock_guard lock(out.mu);
  if (out.sink) {
    out.sink(fmt::format("{} [{}] {}", time, tag, message));
    return;
  }
  std::string line = terminal_colour
                         ? fmt::format("{} {}[{}]{} {}\n", time, colour, tag, kReset, message)
                         : fmt::format("{} [{}] {}\n", time, tag, message);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void SetLevel(Level level) { g_level.store(level); }
Level GetLevel() { return g_level.load(); }

void SetSink(std::function<void(std::string_view)> sink) {
  Output& out = Out();
  std::lock_guard lock(out.mu);
  out.sink = std::move(sink);
}

void Error(std::string_view message) { Write(Level::kError, kRed, "error", message); }
void Warn(std::string_view message) { Write(Level::kWarn, kMagenta, "warn", message); }
void Info(std::string_view message) { Write(Level::kInfo, kGreen, "info", message); }

void Statement(std::string_view sql, std::chrono::nanoseconds elapsed, int64_t rows) {
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  std::string rows_text = rows < 0 ? "-" : std::to_string(rows);
  // The comparison is strict, so a statement of exactly 200 ms is reported at info level.
  if (elapsed > kSlowStatement) {
    Write(Level::kWarn, kYellow, "SLOW SQL >= 200ms",
          fmt::format("[{:.3f}ms] [rows:{}] {}", ms, rows_text, sql));
    return;
  }
  Write(Level::kInfo, kGreen, "sql", fmt::format("[{:.3f}ms] [rows:{}] {}", ms, rows_text, sql));
}

}  // namespace velmora::pg::log
