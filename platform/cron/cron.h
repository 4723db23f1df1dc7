// A cron scheduler: runs jobs at the times that their patterns give.
//
// Patterns have six fields, seconds first:
//
//   second minute hour day-of-month month day-of-week
//   0-59   0-59   0-23 1-31         1-12  0-6 (0 and 7 are Sunday)
//
// A field is "*" (or "?" in the two day fields), a value, a range "a-b", a
// step "*/n" or "a-b/n" or "a/n" (from a to the top), or a comma list of
// these.  Months and week days also take their English three-letter names
// (JAN-DEC, SUN-SAT, any case).  When both day fields are restricted a day
// matches either of them, as in classic cron.  Times are local times.
//
// Shorthands: "@yearly" (or "@annually"), "@monthly", "@weekly", "@daily"
// (or "@midnight"), "@hourly", and "@every <duration>" with a duration such
// as "100ms", "5s", "1m30s" or "2h" (at least 1ms), counted from the moment
// the job is added or the scheduler starts, whichever is later.
//
// Jobs may be added and removed at any time, also while the scheduler runs.
// Start() launches the run loop on its own thread; the loop sleeps until the
// next job is due or the job list changes, so an idle scheduler uses no CPU.
// Each due job runs on a thread of its own, so a slow job does not hold up
// the others; Stop() waits for running jobs to finish.  A job must not throw.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "common/utils/error.h"

namespace velmora::cron {

// A parsed pattern: the next time it fires after a given time.
class Schedule {
 public:
  virtual ~Schedule() = default;
  // The first firing time strictly after `after`; time_point::max() when
  // the pattern never fires again (e.g. "0 0 0 30 2 *").
  virtual std::chrono::system_clock::time_point Next(
      std::chrono::system_clock::time_point after) const = 0;
};

// Parses a pattern; errors name the pattern and the faulty field.
Result<std::unique_ptr<Schedule>> Parse(std::string_view pattern);

class Cron {
 public:
  Cron();   // not running
  ~Cron();  // stops
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Adds a job; returns its id (1, 2, ...), or the pattern's error.
  Result<int> AddFunc(std::string_view pattern, std::function<void()> job);
  // Removes a job; false when no job has that id.  A run already under way
  // finishes.
  bool Remove(int id);
  // Number of jobs.
  size_t Size() const;

  // Starts the run loop; no effect when running.
  void Start();
  // Stops the run loop and waits for running jobs; no effect when stopped.
  // The scheduler can be started again.
  void Stop();
  bool Running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::cron
