/*
 * Turns cron patterns into schedules and runs jobs when they fall due. Parse makes either a field
 * schedule, which searches local calendar time for a match, or a fixed-interval one. A single loop
 * thread sleeps until the earliest next time among the entries, launches what is due on separate
 * threads and asks each schedule for its following time. One mutex guards the entries and the run
 * flags, and every change to them signals the loop to look again; running jobs are counted under a
 * mutex of their own so that Stop can wait for them.
 */
#include "platform/cron/cron.h"

#include <bitset>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/utils/ascii.h"
#include "platform/cron/duration.h"

namespace velmora::cron {

namespace {
using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// ---- parsing ----------------------------------------------------------

struct FieldSpec {
  const char* what;
  int min, max;
  const char* const* names;  // names[i] stands for min + i; nullptr: none
  bool allows_question_mark;
};

// The null at the end stops the search in ParseValue. Only these three-letter forms match, in
// either case.
constexpr const char* kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",  "jul",
                                       "aug", "sep", "oct", "nov", "dec", nullptr};
constexpr const char* kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", nullptr};

// Day of week accepts 7 for Sunday; it is folded onto 0 after parsing.
const FieldSpec kFields[6] = {
    {"second", 0, 59, nullptr, false},    {"minute", 0, 59, nullptr, false},
    {"hour", 0, 23, nullptr, false},      {"day of month", 1, 31, nullptr, true},
    {"month", 1, 12, kMonthNames, false}, {"day of week", 0, 7, kDayNames, true},
};

// Bit v is set when value v matches; 64 bits hold the largest value, 59.
struct FieldBits {
  std::bitset<64> bits;
  bool any = false;  // "*" or "?": the field does not restrict
};

using ascii::Lower;

bool ParseValue(std::string_view text, const FieldSpec& field, int* out) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be a number; something like "5x" goes on to the name lookup and fails
  // there.
  if (ec == std::errc() && end == text.data() + text.size()) {
    *out = n;
    return n >= field.min && n <= field.max;
  }
  if (!field.names) return false;
  std::string lower = Lower(text);
  for (int i = 0; field.names[i]; ++i) {
    if (lower == field.names[i]) {
      *out = field.min + i;
      return true;
    }
  }
  return false;
}

// One comma-separated part: "*", "?", "a", "a-b", each optionally "/step".
Error ParsePart(std::string_view part, const FieldSpec& limits, FieldBits* field) {
  auto bad = [&](const std::string& why) {
    return Error(std::string(limits.what) + " field \"" + std::string(part) + "\": " + why);
  };
  auto out_of_range = [&] {
    return bad("value out of range " + std::to_string(limits.min) + "-" +
               std::to_string(limits.max));
  };
  std::string_view range = part;
  int step = 1;
  bool has_step = false;
  if (size_t slash = part.find('/'); slash != std::string_view::npos) {
    range = part.substr(0, slash);
    std::string_view step_text = part.substr(slash + 1);
    auto [end, ec] = std::from_chars(step_text.data(), step_text.data() + step_text.size(), step);
    if (ec != std::errc() || end != step_text.data() + step_text.size() || step <= 0) {
      return bad("invalid step");
    }
    has_step = true;
  }
  int lo = 0, hi = 0;
  if (range == "*" || (range == "?" && limits.allows_question_mark)) {
    lo = limits.min;
    hi = limits.max;
    if (!has_step) field->any = true;
  } else if (size_t dash = range.find('-'); dash != std::string_view::npos) {
    if (!ParseValue(range.substr(0, dash), limits, &lo) ||
        !ParseValue(range.substr(dash + 1), limits, &hi)) {
      return out_of_range();
    }
    // Ranges do not wrap: "sat-sun" is 6 to 0 and is refused, while "sat-7" gives Saturday and
    // Sunday.
    if (lo > hi) return bad("range start after its end");
  } else {
    if (!ParseValue(range, limits, &lo)) return out_of_range();
    // A single value with a step runs to the field's maximum: minute "5/10" sets 5, 15, 25, 35, 45
    // and 55.
    hi = has_step ? limits.max : lo;
  }
  for (int v = lo; v <= hi; v += step) field->bits.set(v);
  return {};
}

Result<FieldBits> ParseField(std::string_view text, const FieldSpec& limits) {
  FieldBits field;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view part =
        text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // Catches "1,,2" as well as a leading or trailing comma.
    if (part.empty())
      return {{},
              Error(std::string(limits.what) + " field \"" + std::string(text) +
                    "\": empty list item")};
    if (Error err = ParsePart(part, limits, &field)) return {{}, err};
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {field, {}};
}

// The pieces are views into the pattern, so its text must outlive them.
std::vector<std::string_view> SplitFields(std::string_view pattern) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < pattern.size()) {
    while (i < pattern.size() && (pattern[i] == ' ' || pattern[i] == '\t')) ++i;
    size_t start = i;
    while (i < pattern.size() && pattern[i] != ' ' && pattern[i] != '\t') ++i;
    if (i > start) out.push_back(pattern.substr(start, i - start));
  }
  return out;
}

// ---- schedules --------------------------------------------------------

class FieldSchedule : public Schedule {
 public:
  explicit FieldSchedule(FieldBits f[6]) {
    for (int i = 0; i < 6; ++i) fields_[i] = f[i];
    // tm_wday runs from 0 to 6, so bit 7 by itself would never be tested.
    if (fields_[5].bits.test(7)) fields_[5].bits.set(0);
  }

  TimePoint Next(TimePoint after) const override {
    // Starting at the next whole second makes the result strictly later than the argument:
    // 10:00:00.4 starts the search at 10:00:01. Without this, a time that just fired would be
    // returned again.
    std::time_t t = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(after)) + 1;
    std::tm tm{};
    localtime_r(&t, &tm);
    const int last_year = tm.tm_year + 5;  // a pattern that fires at all does so within 5 years
    // Carries overflow into the larger fields (hour 24 becomes the next day) and recomputes the
    // weekday. With tm_isdst at -1, mktime works out daylight saving for each new date.
    auto normalize = [&] {
      tm.tm_isdst = -1;
      t = std::mktime(&tm);
      localtime_r(&t, &tm);
    };
    // Tests from month down to second, advances the first field that fails and starts over, since
    // a carry may have changed a larger one. For "0 30 9 * * 1-5" after Friday 10:00:00, the hours
    // run out into Saturday, the days advance to Monday, then the hour reaches 9 and the minute
    // 30.
    while (tm.tm_year <= last_year) {
      if (!fields_[4].bits.test(tm.tm_mon + 1)) {
        // The day must go back to 1: from 31 January, the next month would otherwise be 31
        // February, which mktime turns into a day in March.
        tm.tm_mon++, tm.tm_mday = 1, tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      } else if (!DayMatches(tm)) {
        tm.tm_mday++, tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      } else if (!fields_[2].bits.test(tm.tm_hour)) {
        tm.tm_hour++, tm.tm_min = tm.tm_sec = 0;
      } else if (!fields_[1].bits.test(tm.tm_min)) {
        tm.tm_min++, tm.tm_sec = 0;
      } else if (!fields_[0].bits.test(tm.tm_sec)) {
        tm.tm_sec++;
      } else {
        return Clock::from_time_t(t);
      }
      normalize();
    }
    // Reached by dates that do not exist, such as 31 February; the loop treats this time as never
    // due.
    return TimePoint::max();
  }

 private:
  // Classic cron: with both day fields restricted, either may match.
  bool DayMatches(const std::tm& tm) const {
    bool dom = fields_[3].bits.test(tm.tm_mday);
    bool dow = fields_[5].bits.test(tm.tm_wday);
    // An unrestricted field has all its bits set, so the other one decides alone.
    if (fields_[3].any || fields_[5].any) return dom && dow;
    return dom || dow;
  }

  FieldBits fields_[6];
};

class EverySchedule : public Schedule {
 public:
  explicit EverySchedule(std::chrono::milliseconds every) : every_(every) {}
  // Counts from the given time, not from round clock times.
  TimePoint Next(TimePoint after) const override { return after + every_; }

 private:
  std::chrono::milliseconds every_;
};

const std::pair<std::string_view, std::string_view> kShorthands[] = {
    {"@yearly", "0 0 0 1 1 *"}, {"@annually", "0 0 0 1 1 *"}, {"@monthly", "0 0 0 1 * *"},
    {"@weekly", "0 0 0 * * 0"}, {"@daily", "0 0 0 * * *"},    {"@midnight", "0 0 0 * * *"},
    {"@hourly", "0 0 * * * *"},
};
}  // namespace

Result<std::unique_ptr<Schedule>> Parse(std::string_view pattern) {
  auto fail = [&](const Error& why) {
    return Result<std::unique_ptr<Schedule>>{
        nullptr, Error::Wrap("invalid cron pattern \"" + std::string(pattern) + "\"", why)};
  };
  auto fields = SplitFields(pattern);
  if (fields.empty()) return fail(Error("empty pattern"));
  if (fields[0].starts_with('@')) {
    std::string name = Lower(fields[0]);
    if (name == "@every") {
      // Fields are split at blanks, so "@every 1h 30m" has three and is refused.
      if (fields.size() != 2) return fail(Error("@every takes one duration"));
      auto d = ParseDuration(fields[1]);
      if (d.err) return fail(d.err);
      if (d.value.count() <= 0) return fail(Error("@every needs a positive duration"));
      return {std::make_unique<EverySchedule>(d.value), {}};
    }
    for (auto [shorthand, pattern] : kShorthands) {
      // The expansion does not start with '@', so this recursion goes one level deep.
      if (name == shorthand && fields.size() == 1) return Parse(pattern);
    }
    return fail(Error("unknown shorthand " + std::string(fields[0])));
  }
  if (fields.size() != 6) {
    return fail(Error("want 6 fields (second minute hour day-of-month month day-of-week), got " +
                      std::to_string(fields.size())));
  }
  FieldBits bits[6];
  for (int i = 0; i < 6; ++i) {
    auto f = ParseField(fields[i], kFields[i]);
    if (f.err) return fail(f.err);
    bits[i] = f.value;
  }
  return {std::make_unique<FieldSchedule>(bits), {}};
}

// ---- scheduler --------------------------------------------------------

namespace {
struct Entry {
  std::shared_ptr<const Schedule> schedule;
  std::function<void()> job;
  TimePoint next = TimePoint::max();  // set while running
};

// Jobs under way; shared with their threads so Stop() can wait for them.
struct RunningJobs {
  std::mutex mu;
  std::condition_variable done;
  int count = 0;
};
}  // namespace

struct Cron::Impl {
  mutable std::mutex mu;
  std::condition_variable changed;
  std::map<int, Entry> entries;
  int next_id = 1;
  bool running = false;
  bool stopping = false;
  std::thread loop;
  std::shared_ptr<RunningJobs> jobs = std::make_shared<RunningJobs>();

  void Launch(std::function<void()> job) {
    {
      std::lock_guard lock(jobs->mu);
      // Counted before the thread exists; if the thread did it, Stop could see zero and return
      // with a job about to begin.
      ++jobs->count;
    }
    std::thread([jobs = jobs, job = std::move(job)] {
      job();
      std::lock_guard lock(jobs->mu);
      --jobs->count;
      jobs->done.notify_all();
    }).detach();
  }

  void Loop() {
    std::unique_lock lock(mu);
    while (!stopping) {
      TimePoint earliest = TimePoint::max();
      for (const auto& [id, e] : entries) earliest = std::min(earliest, e.next);
      if (earliest == TimePoint::max()) {
        // Nothing is due, so only a notification can bring new work or a stop.
        changed.wait(lock);
        continue;
      }
      TimePoint now = Clock::now();
      if (now < earliest) {
        // Releases the mutex while asleep, so entries can be added or removed meanwhile.
        changed.wait_until(lock, earliest);
        continue;  // woken early, or the list changed: look again
      }
      for (auto& [id, e] : entries) {
        if (e.next > now) continue;
        // Launch gets its own copy of the job, so Remove can erase the entry during a run. A job
        // slower than its schedule overlaps with its next run.
        Launch(e.job);
        // Computed from now rather than from the missed time, so several firings missed during a
        // delay lead to one launch.
        e.next = e.schedule->Next(now);
      }
    }
  }
};

Cron::Cron() : impl_(std::make_unique<Impl>()) {}

Cron::~Cron() { Stop(); }

Result<int> Cron::AddFunc(std::string_view pattern, std::function<void()> job) {
  auto schedule = Parse(pattern);
  if (schedule.err) return {0, schedule.err};
  std::lock_guard lock(impl_->mu);
  Entry e{std::move(schedule.value), std::move(job)};
  // Before Start the time stays at its maximum; Start fills it in.
  if (impl_->running) e.next = e.schedule->Next(Clock::now());
  int id = impl_->next_id++;
  impl_->entries.emplace(id, std::move(e));
  // The new entry may be due before the time the loop is sleeping towards.
  impl_->changed.notify_all();
  return {id, {}};
}

// Prevents further launches only; a run under way continues and Stop still waits for it.
bool Cron::Remove(int id) {
  std::lock_guard lock(impl_->mu);
  bool removed = impl_->entries.erase(id) > 0;
  impl_->changed.notify_all();
  return removed;
}

size_t Cron::Size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->entries.size();
}

void Cron::Start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->running) return;
  impl_->running = true;
  impl_->stopping = false;
  TimePoint now = Clock::now();
  // Times are taken afresh at each start, so firings that fell in a stopped period are not made
  // up.
  for (auto& [id, e] : impl_->entries) e.next = e.schedule->Next(now);
  impl_->loop = std::thread([this] { impl_->Loop(); });
}

// Must not be called from a job: that job is itself counted, so the final wait would not end.
void Cron::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->running) return;
    impl_->stopping = true;
    impl_->running = false;
  }
  impl_->changed.notify_all();
  // Joined without holding the mutex, which the loop needs to see the flag and leave. After the
  // join no launch can raise the count awaited below.
  impl_->loop.join();
  std::unique_lock lock(impl_->jobs->mu);
  impl_->jobs->done.wait(lock, [&] { return impl_->jobs->count == 0; });
}

bool Cron::Running() const {
  std::lock_guard lock(impl_->mu);
  return impl_->running;
}

}  // namespace velmora::cron
