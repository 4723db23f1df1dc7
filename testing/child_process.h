// Runs a program in a child process, the way an operator or a user would
// start it, and collects everything it prints.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

struct ChildOptions {
  // Variables to set (or, with nullopt, unset) in the child.  The child
  // never inherits the project's own variables (VELMORA_*, ZOVI_*) from the
  // test machine, so its settings never leak in.
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  Env env;
  // Where standard output goes.
  enum class Stdout {
    kCaptured,    // into ChildRun::output
    kClosed,      // no descriptor 1 at all
    kBrokenPipe,  // a pipe whose reader is already gone
    kFile,        // stdout_file, opened for writing (such as "/dev/full")
  };
  Stdout stdout_to = Stdout::kCaptured;
  std::string stdout_file;
  // Standard error into ChildRun::error instead of interleaved with the
  // captured standard output.
  bool separate_stderr = false;
  // Standard error into this file instead (readable while the child runs).
  std::string stderr_file;
  std::string stdin_text;  // standard input; empty: end of file at once
  std::string cwd;         // empty: the test's own working directory
  std::chrono::seconds timeout{120};
};

struct ChildRun {
  int status = -1;         // exit status; negative: killed by that signal
  bool timed_out = false;  // killed by the time-out
  std::string output;      // standard output (when captured), and standard error unless separate
  std::string error;       // standard error, with separate_stderr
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
  // Reads captured standard output up to its first line feed, waiting at
  // most `limit`; the line without it (or what came before the time ran
  // out).  What follows the line stays for Wait().
  std::string ReadLine(std::chrono::milliseconds limit);
  // The child's process id, for a test that signals it.
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int in_fd_ = -1;   // write end of the child's standard input
  int out_fd_ = -1;  // read end of its standard output (and error)
  int err_fd_ = -1;  // read end of its standard error, when separate
  std::string stdin_text_;
  std::string read_ahead_;  // standard output read by ReadLine past its line
  std::chrono::steady_clock::time_point deadline_;
  bool waited_ = false;
};

}  // namespace velmora::testing
