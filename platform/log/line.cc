/*
 * Builds the text of log lines: level tags and colours, local timestamps, numbered stack frames
 * and messages joined from pieces. AssembleLine puts ready-made parts in a fixed order, leaves out
 * the empty optional ones and ends the line with a newline.
 */
#include "platform/log/line.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velmora::log {
namespace {

struct LevelInfo {
  std::string_view tag;
  int colour;
};

// Indexed by Level.
constexpr LevelInfo kLevels[] = {
    {"DEBU", 33}, {"INFO", 32}, {"NOTI", 36}, {"WARN", 35},
    {"ERRO", 31}, {"CRIT", 91}, {"PANI", 91}, {"FATA", 91},
};

// The index is unchecked: a level's value must lie between 0 and 7 and match the order of the
// table.
const LevelInfo& Info(Level level) { return kLevels[static_cast<int>(level)]; }

std::tm LocalTime(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t truncates towards zero; a point before 1970 with a fraction
  // belongs to the previous second.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  std::tm tm{};
  // The reentrant form fills the caller's struct, so threads logging at once share no static
  // buffer.
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string_view LevelTag(Level level) { return Info(level).tag; }
int LevelColour(Level level) { return Info(level).colour; }

bool UseColour(bool stdout_is_terminal, const char* no_color, const char* term) {
  if (!stdout_is_terminal) return false;
  // An empty NO_COLOR counts as unset; a missing TERM, below, still allows colour.
  if (no_color != nullptr && *no_color != '\0') return false;
  return term == nullptr || std::string_view(term) != "dumb";
}

bool UseColourForStdout() {
  return UseColour(isatty(fileno(stdout)) == 1, std::getenv("NO_COLOR"), std::getenv("TERM"));
}

std::string FormatTimestamp(TimePoint t) {
  std::tm tm = LocalTime(t);
  auto since_epoch = t.time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  // The remainder is negative before 1970: at -0.25 s it is -250, which becomes 750 and fits the
  // earlier second LocalTime stepped back to.
  if (ms < 0) ms += 1000;
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    // The sign is already taken, so the divisions work on a positive number: -12600 gives 3 and
    // 210 % 60 = 30, printed as -03:30.
    if (offset < 0) offset = -offset;
    out += fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, offset / 60 % 60);
  }
  return out;
}

std::string FormatDateTime(TimePoint t) {
  std::tm tm = LocalTime(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string FormatStack(const std::vector<Frame>& frames) {
  std::string out;
  for (size_t i = 0; i < frames.size(); ++i) {
    size_t number = i + 1;
    // The padding after the number keeps function names aligned for up to 99 frames.
    out += fmt::format("{}.{}{}\n    {}:{}\n", number, number < 10 ? "  " : " ", frames[i].function,
                       frames[i].file, frames[i].line);
  }
  return out;
}

void MessageBuilder::Add(std::string_view text) {
  // An empty piece must not leave a stray space behind.
  if (text.empty()) return;
  if (text_.empty()) {
    text_.assign(text);
  } else if (text_.back() == '\n') {
    // One newline is dropped at the seam, so "a\n" followed by "\nb" gives "a\nb" with no blank
    // line.
    if (text.front() == '\n') text.remove_prefix(1);
    text_.append(text);
  } else {
    text_ += ' ';
    text_.append(text);
  }
}

std::string AssembleLine(const LineParts& p) {
  std::string line;
  line.reserve(p.timestamp.size() + p.message.size() + p.caller_file.size() + p.stack.size() + 64);
  line.append(p.timestamp);
  line += ' ';
  if (p.colour) {
    line += fmt::format("\x1b[{}m[{}]\x1b[0m", LevelColour(p.level), LevelTag(p.level));
  } else {
    line += '[';
    line.append(LevelTag(p.level));
    line += ']';
  }
  if (!p.trace_id.empty()) {
    line += " {";
    line.append(p.trace_id);
    line += '}';
  }
  if (!p.caller_file.empty()) {
    line += ' ';
    line.append(p.caller_file);
    line += ':';
    line.append(fmt::format_int(p.caller_line).c_str());
    line += ':';
  }
  if (!p.message.empty()) {
    line += ' ';
    line.append(p.message);
  }
  if (!p.stack.empty()) {
    line += "\nStack:\n";
    line.append(p.stack);
  }
  // The line holds at least a space by now, so back() is valid; a message or stack that ends in a
  // newline gets no second one.
  if (line.back() != '\n') line += '\n';
  return line;
}

}  // namespace velmora::log
