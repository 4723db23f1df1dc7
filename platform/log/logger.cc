#include "platform/log/logger.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "common/utils/ascii.h"

namespace velmora::log {
namespace {

spdlog::level::level_enum SpdLevel(Level level) {
  switch (level) {
    case Level::kDebug:
      return spdlog::level::debug;
    case Level::kInfo:
    case Level::kNotice:
      return spdlog::level::info;
    case Level::kWarning:
      return spdlog::level::warn;
    case Level::kError:
      return spdlog::level::err;
    default:
      return spdlog::level::critical;
  }
}

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool IsOffValue(std::string_view value) {
  std::string v = ascii::Lower(value);
  return v == "0" || v == "f" || v == "false" || v == "n" || v == "no" || v == "off";
}

}  // namespace

std::optional<TraceContext> TraceFromEnvironment() {
  const char* raw = std::getenv("TRACEPARENT");
  if (raw == nullptr) return std::nullopt;
  std::string_view v(raw);
  // 00-<32 hex>-<16 hex>-<2 hex>
  if (v.size() < 55 || v[2] != '-' || v[35] != '-' || v[52] != '-') return std::nullopt;
  std::string id = ascii::Lower(v.substr(3, 32));
  if (!IsHex(id) || id == std::string(32, '0')) return std::nullopt;
  return TraceContext{id};
}

bool DebugEnabled(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == kDebugOption) return true;
    if (arg.substr(0, kDebugOption.size()) == kDebugOption && arg.size() > kDebugOption.size() &&
        arg[kDebugOption.size()] == '=') {
      return !IsOffValue(arg.substr(kDebugOption.size() + 1));
    }
  }
  const char* env = std::getenv(kDebugEnvVar);
  return env == nullptr || !IsOffValue(env);
}

// Lines arrive fully laid out (time stamp, tag, ... and the final line
// feed), so the sink writes them as they are.
class PassThrough : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<PassThrough>();
  }
};

// Lines handed to spdlog and lines that reached the real sink: Flush() waits
// until the second catches up with the first.
// Callers bump one, the writer the other: separate cache lines.
struct Logger::Counters {
  alignas(64) std::atomic<uint64_t> submitted{0};
  alignas(64) std::atomic<uint64_t> written{0};
};

// Forwards to the real sink and counts; flushes the real sink whenever it
// has caught up, so output is prompt when idle and batched under load.
class Logger::CountingSink : public spdlog::sinks::sink {
 public:
  CountingSink(std::shared_ptr<spdlog::sinks::sink> inner, std::shared_ptr<Counters> counters)
      : inner_(std::move(inner)), counters_(std::move(counters)) {
    inner_->set_formatter(std::make_unique<PassThrough>());
  }
  void log(const spdlog::details::log_msg& msg) override {
    try {
      inner_->log(msg);
    } catch (...) {
      // A line the sink refused still counts as handled, or Flush() would
      // wait for it forever; spdlog reports the failure.
      counters_->written.fetch_add(1);
      throw;
    }
    uint64_t written = counters_->written.fetch_add(1) + 1;
    if (written == counters_->submitted.load()) inner_->flush();
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
  std::shared_ptr<Counters> counters_;
};

Logger::Logger(Options options)
    : debug_(options.debug),
      stack_on_error_(options.stack_on_error),
      colour_(options.colour.value_or(UseColourForStdout())),
      clock_(options.clock ? std::move(options.clock)
                           : [] { return std::chrono::system_clock::now(); }),
      process_trace_(std::move(options.process_trace)),
      stack_filter_(std::move(options.stack_filter)),
      queue_lines_(options.queue_lines),
      counters_(std::make_shared<Counters>()) {
  std::shared_ptr<spdlog::sinks::sink> out = options.sink;
  if (!out) out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  sink_ = std::make_shared<CountingSink>(std::move(out), counters_);
  sync_ = std::make_shared<spdlog::logger>("velmora", sink_);
  sync_->set_level(spdlog::level::trace);
  active_.store(sync_.get());
}

Logger::~Logger() {
  Shutdown();
  async_.reset();
  pool_.reset();  // joins the writer after it has drained the queue
}

void Logger::SetFlags(Flags flags) {
  caller_path_.store(flags.caller_path);
  if (flags.async && !async_) {
    pool_ = std::make_shared<spdlog::details::thread_pool>(queue_lines_, 1);
    async_ = std::make_shared<spdlog::async_logger>("velmora", sink_, pool_,
                                                    spdlog::async_overflow_policy::block);
    async_->set_level(spdlog::level::trace);
  }
  Flush();  // lines written before the switch come out first
  active_.store(flags.async ? static_cast<spdlog::logger*>(async_.get()) : sync_.get());
}

Flags Logger::flags() const { return Flags{Active() != sync_.get(), caller_path_.load()}; }

void Logger::Flush() {
  // A line counts as submitted before it picks its spdlog logger, so every
  // line that could still be queued is counted here.
  while (counters_->written.load() < counters_->submitted.load()) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  sink_->flush();
}

void Logger::Shutdown() {
  Flush();
  active_.store(sync_.get());
  Flush();
}

void Logger::Write(Level level, const TraceContext* trace, const std::source_location& where,
                   std::string_view message) {
  std::string timestamp = FormatTimestamp(clock_());
  if (trace == nullptr && process_trace_) trace = &*process_trace_;
  std::string stack;
  if (stack_on_error_ && level >= Level::kError) stack = FormatStack(CaptureStack(stack_filter_));
  bool with_caller = caller_path_.load(std::memory_order_relaxed);
  std::string line = AssembleLine(LineParts{
      .timestamp = timestamp,
      .level = level,
      .colour = colour_,
      .trace_id = trace ? std::string_view(trace->trace_id) : std::string_view(),
      .caller_file = with_caller ? where.file_name() : "",
      .caller_line = static_cast<unsigned>(where.line()),
      .message = message,
      .stack = stack,
  });
  counters_->submitted.fetch_add(1);
  Active()->log(SpdLevel(level), spdlog::string_view_t(line.data(), line.size()));
}

void ExitAfterFatal(Logger& logger) {
  logger.Shutdown();
  std::exit(1);
}

}  // namespace velmora::log
