// The process's shared timer: one thread that runs registered jobs at a
// fixed interval each.  In-memory caches register their sweepers here so
// that many caches cost one thread.
//
// The thread starts with the first job and is stopped and joined when the
// process exits (the timer is a function-local static).
#pragma once

#include <chrono>
#include <functional>

namespace velmora::cache {

class SharedTimer {
 public:
  static SharedTimer& Instance();

  // Runs `job` every `interval`, first one interval from now; returns an id
  // for Cancel().  Jobs run on the timer thread one after the other.
  int Every(std::chrono::milliseconds interval, std::function<void()> job);
  // Removes a job; when it is running, waits until that run is over.
  void Cancel(int id);

  ~SharedTimer();

 private:
  SharedTimer();
  struct Impl;
  Impl* impl_;
};

}  // namespace velmora::cache
