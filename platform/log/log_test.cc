/*
 * Checks the logger from the bytes of a single line up to several threads sharing one background
 * writer. Layout, colour, stack and environment rules are tested by calling the formatting and
 * parsing functions directly, mostly from tables of cases. Where whole logged lines are compared,
 * a fixed clock and a pinned time zone make the time stamp predictable, and the text is read back
 * from a string stream after a flush. The time zone and the environment variables belong to the
 * whole process, so tests put back or clear what they set.
 */
#include <stdlib.h>
#include <time.h>

#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include "platform/log/logger.h"

namespace velmora::log {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2025-06-01 04:00:00.123 UTC, i.e. 12:00:00.123 in Asia/Shanghai.
const TimePoint kFixedTime = system_clock::from_time_t(1748750400) + milliseconds(123);

// Pins the process's time zone for one scope. Logger::Write() formats the time stamp in the
// calling thread before a line is queued, so the guard needs to live only until the logging calls
// have returned.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The old value is copied before setenv(), which may invalidate the pointer from getenv().
    // had_ keeps "unset" apart from "set to empty", so the destructor restores the right one.
    const char* old = getenv("TZ");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// A logger writing into a string with a fixed clock and no colour.
struct Capture {
  // Must stay declared before logger: the sink refers to this stream, and the logger's destructor
  // still flushes into it, so the stream has to be built first and destroyed last.
  std::ostringstream out;
  Logger logger;

  explicit Capture(Options options = {}) : logger(WithDefaults(std::move(options), out)) {}

  // Flushes first so that queued lines are included. The result is everything written since
  // construction, not just the latest line.
  std::string Text() {
    logger.Flush();
    return out.str();
  }

  // The sink and stack_on_error are overridden whatever the caller passes; the clock and colour
  // are filled in only when unset.
  static Options WithDefaults(Options o, std::ostringstream& out) {
    o.sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    if (!o.clock) o.clock = [] { return kFixedTime; };
    // Tests whether the optional holds a value, not the value itself, so an explicit true is kept.
    if (!o.colour) o.colour = false;
    o.stack_on_error = false;  // stacks have their own tests
    return o;
  }
};

TEST(LogLine, LayoutByteForByte) {
  ZoneGuard zone("Asia/Shanghai");
  const std::string ts = "2025-06-01T12:00:00.123+08:00";
  struct Case {
    const char* name;
    std::function<void(Logger&)> write;
    std::string expected;
  };
  // In the line feed case, "first\n" takes one line feed off "\nsecond" and gives "first\nsecond".
  // That text does not end in a line feed, so a space follows and "\n\nthird" keeps both of its
  // own. uint8_t{200} prints as a number because only char and bool are kept out of the integer
  // overload.
  const Case cases[] = {
      {"start line with a point in time",
       [](Logger& l) { Debug(l, "module zovi init start ...", kFixedTime); },
       ts + " [DEBU] module zovi init start ... 2025-06-01 12:00:00\n"},
      {"text glued to a value",
       [](Logger& l) { Debug(l, "当前实例ID:0123456789abcdefghijklmnopqrstuv"); },
       ts + " [DEBU] 当前实例ID:0123456789abcdefghijklmnopqrstuv\n"},
      {"numbers and booleans", [](Logger& l) { Info(l, 42, -7, 3.5, uint8_t{200}, true, false); },
       ts + " [INFO] 42 -7 3.5 200 true false\n"},
      {"empty values left out", [](Logger& l) { Notice(l, "", "a", std::string(), "b", ""); },
       ts + " [NOTI] a b\n"},
      {"only empty values", [](Logger& l) { Warning(l, ""); }, ts + " [WARN]\n"},
      {"line feed joins without a space and eats one",
       [](Logger& l) { Info(l, "first\n", "\nsecond", "\n\nthird"); },
       ts + " [INFO] first\nsecond \n\nthird\n"},
      {"text after a line feed", [](Logger& l) { Info(l, "a\n", "b"); }, ts + " [INFO] a\nb\n"},
      {"message ending in a line feed gets no second one", [](Logger& l) { Info(l, "done\n"); },
       ts + " [INFO] done\n"},
      {"error values print their message",
       [](Logger& l) {
         Error(l, "load:", ::velmora::Error::Wrap("open", ::velmora::Error("denied")));
       },
       ts + " [ERRO] load: open: denied\n"},
      {"critical", [](Logger& l) { Critical(l, "x"); }, ts + " [CRIT] x\n"},
      {"trace id in braces",
       [](Logger& l) {
         // The Target made by With() stores a pointer to the trace, so t must be a local that
         // outlives the call.
         TraceContext t{"4bf92f3577b34da6a3ce929d0e0e4736"};
         Info(l.With(t), "req");
       },
       ts + " [INFO] {4bf92f3577b34da6a3ce929d0e0e4736} req\n"},
  };
  for (const Case& c : cases) {
    // A new logger and stream per case, so Text() holds exactly one line.
    Capture cap;
    c.write(cap.logger);
    EXPECT_EQ(cap.Text(), c.expected) << c.name;
  }
}

TEST(LogLine, TimeStampOffsets) {
  struct Case {
    const char* zone;
    const char* expected;
  };
  // The instant is 04:00 UTC: Kolkata adds 5:30 and gives 09:30, while New York is on daylight
  // time in June, four hours behind, and gives midnight of the same day.
  const Case cases[] = {
      {"UTC", "2025-06-01T04:00:00.123Z"},
      {"Asia/Shanghai", "2025-06-01T12:00:00.123+08:00"},
      {"Asia/Kolkata", "2025-06-01T09:30:00.123+05:30"},
      {"America/New_York", "2025-06-01T00:00:00.123-04:00"},
  };
  for (const Case& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(FormatTimestamp(kFixedTime), c.expected) << c.zone;
  }
  // One millisecond before the epoch must round down to the previous second, giving 23:59:59 and
  // .999; rounding towards zero would give second 0 and a negative fraction.
  ZoneGuard zone("UTC");
  EXPECT_EQ(FormatTimestamp(system_clock::from_time_t(0) - milliseconds(1)),
            "1969-12-31T23:59:59.999Z");
}

TEST(LogLine, CallerPositionOnlyWithTheFlag) {
  ZoneGuard zone("UTC");
  Capture cap;
  Info(cap.logger, "before");
  cap.logger.SetFlags({.async = false, .caller_path = true});
  // The logging call must stay on the very next line, with nothing put between, or the expected
  // number no longer matches the captured position.
  int line = __LINE__ + 1;
  Info(cap.logger, "after");
  std::string expected =
      "2025-06-01T04:00:00.123Z [INFO] before\n2025-06-01T04:00:00.123Z [INFO] " +
      std::string(__FILE__) + ":" + std::to_string(line) + ": after\n";
  EXPECT_EQ(cap.Text(), expected);
  EXPECT_EQ(std::string(__FILE__).front(), '/') << "caller path should be the full path";
}

TEST(LogLine, ColouredTags) {
  const std::pair<Level, std::string> cases[] = {
      {Level::kDebug, "\x1b[33m[DEBU]\x1b[0m"},  {Level::kInfo, "\x1b[32m[INFO]\x1b[0m"},
      {Level::kNotice, "\x1b[36m[NOTI]\x1b[0m"}, {Level::kWarning, "\x1b[35m[WARN]\x1b[0m"},
      {Level::kError, "\x1b[31m[ERRO]\x1b[0m"},  {Level::kCritical, "\x1b[91m[CRIT]\x1b[0m"},
      {Level::kPanic, "\x1b[91m[PANI]\x1b[0m"},  {Level::kFatal, "\x1b[91m[FATA]\x1b[0m"},
  };
  for (const auto& [level, tag] : cases) {
    EXPECT_EQ(AssembleLine({.timestamp = "T", .level = level, .colour = true, .message = "m"}),
              "T " + tag + " m\n");
  }
}

TEST(LogLine, ColourRules) {
  struct Case {
    bool terminal;
    const char* no_color;
    const char* term;
    bool colour;
  };
  // NO_COLOR counts by being non-empty, so "0" turns colour off just as "1" does; an unset TERM
  // does not.
  const Case cases[] = {
      {true, nullptr, "xterm-256color", true},
      {true, "", "xterm", true},
      {true, nullptr, nullptr, true},
      {false, nullptr, "xterm", false},
      {true, "1", "xterm", false},
      {true, "0", "xterm", false},
      {true, nullptr, "dumb", false},
      {true, "", "dumb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UseColour(c.terminal, c.no_color, c.term), c.colour)
        << c.terminal << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)")
        << " TERM=" << (c.term ? c.term : "(unset)");
  }
}

TEST(LogStack, FrameLayout) {
  std::vector<Frame> frames;
  // Eleven frames cross from one digit to two, where the padding after the dot shrinks from two
  // spaces to one.
  for (int i = 1; i <= 11; ++i)
    frames.push_back({"f" + std::to_string(i), "/src/a.cc", unsigned(i)});
  std::string stack = FormatStack(frames);
  EXPECT_EQ(stack.substr(0, 30), "1.  f1\n    /src/a.cc:1\n2.  f2\n");
  EXPECT_NE(
      stack.find(
          "\n9.  f9\n    /src/a.cc:9\n10. f10\n    /src/a.cc:10\n11. f11\n    /src/a.cc:11\n"),
      std::string::npos)
      << stack;
  EXPECT_EQ(
      AssembleLine(
          {.timestamp = "T", .level = Level::kError, .message = "m", .stack = "1.  f\n    x:1\n"}),
      "T [ERRO] m\nStack:\n1.  f\n    x:1\n");
}

// Kept out of line so that it shows up as its own frame.
[[gnu::noinline]] void LogFromHelper(Logger& logger) {
  Error(logger, "boom");
  asm volatile("");  // no tail call
}

TEST(LogStack, ErrorLinesCarryTheCallerStackWithoutLoggerFrames) {
  ZoneGuard zone("UTC");
  std::ostringstream out;
  // This test lives beside the logger, so only the logger's own files are
  // left out here (by default all of platform/ is).
  std::string dir = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/') + 1);
  // Built by hand because Capture always turns stack_on_error off.
  Options o;
  o.sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  o.clock = [] { return kFixedTime; };
  o.colour = false;
  // The entries stop before the extension, so "logger" covers both logger.h and logger.cc. This
  // file's name shares only "log" with it, so the helper's frame stays in the stack.
  o.stack_filter = StackFilter{{dir + "logger", dir + "stack", dir + "line"}};
  Logger logger(std::move(o));
  LogFromHelper(logger);
  Info(logger, "no stack on info");
  logger.Flush();
  std::string text = out.str();
  const std::string head = "2025-06-01T04:00:00.123Z [ERRO] boom\nStack:\n1.  ";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  // head ends with "1.  ", so the text from there to the next line feed is the function name of
  // the first frame.
  std::string first_frame = text.substr(head.size(), text.find('\n', head.size()) - head.size());
  EXPECT_NE(first_frame.find("LogFromHelper"), std::string::npos) << text;
  EXPECT_NE(text.find("    " + std::string(__FILE__) + ":"), std::string::npos) << text;
  EXPECT_EQ(text.find("logger.h"), std::string::npos) << text;
  EXPECT_EQ(text.find("logger.cc"), std::string::npos) << text;
  EXPECT_NE(text.find("\n2025-06-01T04:00:00.123Z [INFO] no stack on info\n"), std::string::npos)
      << text;
}

TEST(LogLevels, DebugSwitch) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    bool debug;
  };
  // An option decides before the environment is read, so the bare option beats "no". In
  // "--velmora-log-debugger=false" the character after the option name is not '=', so it is
  // ignored and debug stays on.
  const Case cases[] = {
      {{}, nullptr, true},
      {{"--velmora-log-debug=false"}, nullptr, false},
      {{"--velmora-log-debug=0"}, nullptr, false},
      {{"--velmora-log-debug=OFF"}, nullptr, false},
      {{"--velmora-log-debug=true"}, "false", true},
      {{"--velmora-log-debug"}, "no", true},
      {{"--gtest_filter=x"}, "false", false},
      {{}, "1", true},
      {{}, "", true},
      {{"--velmora-log-debugger=false"}, nullptr, true},
  };
  for (const Case& c : cases) {
    if (c.env)
      setenv(kDebugEnvVar, c.env, 1);
    else
      unsetenv(kDebugEnvVar);
    std::vector<char*> argv{const_cast<char*>("prog")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(DebugEnabled(int(argv.size()), argv.data()), c.debug)
        << (c.args.empty() ? "" : c.args[0]) << " env=" << (c.env ? c.env : "(unset)");
  }
  // Cleared so that the last case's value does not reach later tests.
  unsetenv(kDebugEnvVar);

  ZoneGuard zone("UTC");
  Options off;
  off.debug = false;
  Capture cap(std::move(off));
  Debug(cap.logger, "hidden");
  Info(cap.logger, "shown");
  EXPECT_EQ(cap.Text(), "2025-06-01T04:00:00.123Z [INFO] shown\n");
}

TEST(LogTrace, FromEnvironment) {
  struct Case {
    const char* value;
    std::optional<std::string> id;
  };
  // A full value has 2+1+32+1+16+1+2 = 55 characters, the minimum length accepted. Upper-case
  // digits come back in lower case, and an all-zero id counts as no trace.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
       "4bf92f3577b34da6a3ce929d0e0e4736"},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01",
       "4bf92f3577b34da6a3ce929d0e0e4736"},
      {"00-00000000000000000000000000000000-00f067aa0ba902b7-01", std::nullopt},
      {"00-4bf92f3577b34da6a3ce929d0e0e47zz-00f067aa0ba902b7-01", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.value)
      setenv("TRACEPARENT", c.value, 1);
    else
      unsetenv("TRACEPARENT");
    auto trace = TraceFromEnvironment();
    EXPECT_EQ(trace ? std::optional<std::string>(trace->trace_id) : std::nullopt, c.id)
        << (c.value ? c.value : "(unset)");
  }
  unsetenv("TRACEPARENT");
}

TEST(LogAsync, OneWriterKeepsEachThreadsOrderAndFlushLosesNothing) {
  ZoneGuard zone("UTC");
  Capture cap;
  Info(cap.logger, "sync");
  cap.logger.SetFlags({.async = true, .caller_path = false});
  EXPECT_TRUE(cap.logger.flags().async);
  // 20000 lines in total, well above the default queue of 4096, so callers may have to wait for
  // room in the queue.
  constexpr int kThreads = 4, kLines = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) Info(cap.logger, "t" + std::to_string(t), i);
    });
  }
  for (auto& th : threads) th.join();
  // Called after the joins, so no thread can still submit a line while the queue drains and output
  // returns to the synchronous logger.
  cap.logger.Shutdown();
  EXPECT_FALSE(cap.logger.flags().async);

  std::istringstream lines(cap.out.str());
  std::string line;
  // next[t] is the number expected in thread t's next line. Lines of different threads may
  // interleave freely; only the order within each thread is checked.
  std::vector<int> next(kThreads, 0);
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "2025-06-01T04:00:00.123Z [INFO] sync");
  const std::string prefix = "2025-06-01T04:00:00.123Z [INFO] t";
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.substr(0, prefix.size()), prefix);
    // Reads the thread as one digit, so kThreads must not exceed 10. For "2 137" after the prefix,
    // t is 2, and skipping two characters leaves 137.
    int t = line[prefix.size()] - '0';
    int i = std::stoi(line.substr(prefix.size() + 2));
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
  // Together with the order check, full counts show that no line was lost or written twice.
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// A sink whose output is gone (disk full, closed pipe).
class BrokenSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    throw spdlog::spdlog_ex("write failed");
  }
  // Does nothing rather than throw, because Flush() ends by calling the sink's flush in its own
  // thread.
  void flush_() override {}
};

TEST(LogAsync, FlushReturnsWhenTheSinkFails) {
  Options o;
  o.sink = std::make_shared<BrokenSink>();
  o.colour = false;
  Logger logger(std::move(o));
  logger.SetFlags({.async = true, .caller_path = false});
  for (int i = 0; i < 3; ++i) Info(logger, "lost", i);
  // Flush() returns only once the three refused lines are counted as written. The future is
  // declared after the logger, so it is destroyed first and its task ends before the logger goes.
  auto flushed = std::async(std::launch::async, [&] { logger.Flush(); });
  EXPECT_EQ(flushed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(LogPanic, WritesThenThrowsWithTheMessage) {
  ZoneGuard zone("UTC");
  Capture cap;
  try {
    Panic(cap.logger, "cannot go on:", 3);
    FAIL() << "no throw";
  } catch (const ::velmora::Panic& p) {
    // The exception carries the joined values only, without time stamp or tag.
    EXPECT_EQ(p.error().message(), "cannot go on: 3");
  }
  EXPECT_EQ(cap.Text(), "2025-06-01T04:00:00.123Z [PANI] cannot go on: 3\n");
}

}  // namespace
}  // namespace velmora::log
