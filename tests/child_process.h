// Runs a program in a child process, the way an operator would start it,
// and collects everything it prints.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

struct ChildOptions {
  // Variables added to the child's environment.  The child never inherits
  // the project's own variables (VELMORA_*, ZOVI_*) from the test machine.
  std::vector<std::pair<std::string, std::string>> env;
  // Where standard output goes.
  enum class Stdout {
    kCaptured,    // with standard error, into ChildRun::output
    kClosed,      // no descriptor 1 at all
    kBrokenPipe,  // a pipe whose reader is already gone
    kFile,        // stdout_file, opened for writing (such as "/dev/full")
  };
  Stdout stdout_to = Stdout::kCaptured;
  std::string stdout_file;
  std::string cwd;  // empty: the test's own working directory
  std::chrono::seconds timeout{120};
};

struct ChildRun {
  int status = -1;         // exit status; negative: killed by that signal
  bool timed_out = false;  // killed by the time-out
  std::string output;      // standard output (when captured) and error, interleaved
};

ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts the child without waiting; Wait() collects it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const ChildOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ChildRun Wait();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  bool waited_ = false;
};

}  // namespace velmora::testing
