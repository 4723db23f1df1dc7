// The process's shared timer: one thread that runs registered jobs at a
// fixed interval each.  In-memory caches register their sweepers here so
// that many caches cost one thread.
//
// The thread starts with the first job and is stopped and joined when the
// process exits (the timer is a function-local static).  A job handle may
// outlive the timer, as a cache held by another static may: its
// cancellation then has nothing left to stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace velmora::cache {

class SharedTimer {
 public:
  struct Impl;

  // A registered job; destroying the handle cancels the job and, when it is
  // running, waits until that run is over.
  class Job {
   public:
    Job(std::shared_ptr<Impl> impl, int id) : impl_(std::move(impl)), id_(id) {}
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

   private:
    std::shared_ptr<Impl> impl_;
    int id_;
  };

  static SharedTimer& Instance();

  // Runs `job` every `interval`, first one interval from now, on the timer
  // thread; jobs run one after the other.
  std::unique_ptr<Job> Every(std::chrono::milliseconds interval, std::function<void()> job);

  ~SharedTimer();  // stops and joins the thread

 private:
  SharedTimer();
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::cache
