/*
 * Starts a program with fork and execve, its standard error and optionally its standard output
 * going into one pipe, and gathers the output and exit status under a single deadline. The
 * constructor sets that deadline and leaves the pipe's read end and the process id for Wait, which
 * drains the pipe first and reaps the process afterwards. Wait closes the descriptor and reaps the
 * id, so it may run once per object; the destructor kills and reaps a child nobody waited for.
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velmora::testing {
namespace {

bool IsProjectVariable(const char* entry) {
  return std::strncmp(entry, "VELMORA_", 8) == 0 || std::strncmp(entry, "ZOVI_", 5) == 0;
}

std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!IsProjectVariable(*e)) env.emplace_back(*e);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

// The result points into `strings`, which must stay alive and unchanged while it is used; the
// closing null ends the array for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv_in, const ChildOptions& options) {
  // Everything that allocates happens before the fork, since another thread may hold the
  // allocator's lock at that moment.
  std::vector<std::string> args = argv_in;
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int broken[2] = {-1, -1};
  if (options.stdout_to == ChildOptions::Stdout::kBrokenPipe) {
    if (pipe2(broken, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // With the read end gone before the fork, neither process holds a reader, so the child's first
    // write already fails.
    close(broken[0]);
  }
  deadline_ = std::chrono::steady_clock::now() + options.timeout;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    dup2(pipe_fds[1], STDERR_FILENO);
    switch (options.stdout_to) {
      case ChildOptions::Stdout::kCaptured:
        dup2(pipe_fds[1], STDOUT_FILENO);
        break;
      case ChildOptions::Stdout::kClosed:
        close(STDOUT_FILENO);
        break;
      case ChildOptions::Stdout::kBrokenPipe:
        dup2(broken[1], STDOUT_FILENO);
        break;
      case ChildOptions::Stdout::kFile: {
        int fd = open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        break;
      }
    }
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across execve, so the default is restored here.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, read would never report end of file.
  close(pipe_fds[1]);
  if (broken[1] >= 0) close(broken[1]);
  out_fd_ = pipe_fds[0];
}

Child::~Child() {
  if (!waited_) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

ChildRun Child::Wait() {
  waited_ = true;
  ChildRun run;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
    pollfd p{out_fd_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to recompute the time left.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
  }
  close(out_fd_);
  int status = 0;
  // The output may close before the process ends (it closed its own
  // streams); the deadline still holds.
  while (waitpid(pid_, &status, run.timed_out ? 0 : WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline_) {
      run.timed_out = true;
      // With timed_out set, the next waitpid blocks until the killed child is reaped.
      kill(pid_, SIGKILL);
    } else {
      usleep(10000);
    }
  }
  // Exit code 3 gives 3; death by SIGKILL (9) gives -9.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  Child child(argv, options);
  return child.Wait();
}

}  // namespace velmora::testing
