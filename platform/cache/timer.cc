/*
 * Runs periodic jobs on one background thread, which the first Every() starts. Loop() sleeps until
 * the earliest job is due and calls it with the mutex released, so jobs may use the timer
 * themselves. Destroying a Job handle cancels it and waits for a run in progress to end. One
 * condition variable serves both the thread and those waiters.
 */
#include "platform/cache/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::cache {

namespace {
using Clock = std::chrono::steady_clock;

struct Entry {
  std::chrono::milliseconds interval;
  Clock::time_point due;
  std::function<void()> fn;
};
}  // namespace

struct SharedTimer::Impl {
  std::mutex mu;
  std::condition_variable changed;
  std::map<int, Entry> jobs;
  int next_id = 1;
  int running_id = 0;  // job being run outside the lock, 0 when none
  bool stopping = false;
  std::thread thread;

  void Loop() {
    std::unique_lock lock(mu);
    while (!stopping) {
      auto next = jobs.end();
      for (auto it = jobs.begin(); it != jobs.end(); ++it) {
        if (next == jobs.end() || it->second.due < next->second.due) next = it;
      }
      if (next == jobs.end()) {
        changed.wait(lock);
        continue;
      }
      if (Clock::time_point due = next->second.due; Clock::now() < due) {
        changed.wait_until(lock, due);  // a copy: the job may go while we wait
        continue;
      }
      // Set before unlocking, since `next` may be erased during the run. Counting from now means a
      // late job does not run in a burst to catch up.
      next->second.due = Clock::now() + next->second.interval;
      running_id = next->first;
      // The copy keeps the function alive if the job cancels itself.
      std::function<void()> fn = next->second.fn;
      lock.unlock();
      fn();
      lock.lock();
      running_id = 0;
      changed.notify_all();
    }
  }

  void Cancel(int id) {
    std::unique_lock lock(mu);
    jobs.erase(id);
    // Waiting here would deadlock, as running_id is cleared only after the job returns.
    if (thread.get_id() == std::this_thread::get_id()) return;  // cancelled by a job
    changed.wait(lock, [&] { return running_id != id; });
    changed.notify_all();
  }
};

SharedTimer::Job::~Job() { impl_->Cancel(id_); }

SharedTimer& SharedTimer::Instance() {
  static SharedTimer timer;
  return timer;
}

SharedTimer::SharedTimer() : impl_(std::make_shared<Impl>()) {}

SharedTimer::~SharedTimer() {
  {
    // Taking the lock keeps Loop() from missing the flag between its check and its wait.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::unique_ptr<SharedTimer::Job> SharedTimer::Every(std::chrono::milliseconds interval,
                                                     std::function<void()> job) {
  std::lock_guard lock(impl_->mu);
  int id = impl_->next_id++;
  impl_->jobs[id] = Entry{interval, Clock::now() + interval, std::move(job)};
  if (!impl_->thread.joinable() && !impl_->stopping) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->Loop(); });
  }
  impl_->changed.notify_all();
  return std::make_unique<Job>(impl_, id);
}

}  // namespace velmora::cache
