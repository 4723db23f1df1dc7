/*
 * Runs a program under fork and execve with its standard streams on pipes, and gathers its output
 * and exit status under one deadline. The constructor prepares arguments, environment and pipes
 * before forking, and the parent then keeps only its own pipe ends. ReadLine() may be used before
 * Wait(), which takes over the text read ahead, feeds the rest of the streams and reaps the
 * process. Wait() is meant to be called once; a Child destroyed without it is killed and reaped.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velmora::testing {
namespace {

bool IsProjectVariable(const char* entry) {
  return std::strncmp(entry, "VELMORA_", 8) == 0 || std::strncmp(entry, "ZOVI_", 5) == 0;
}

// The parent's environment without the project's variables, then the
// test's changes.  Built before fork, so the child only execs.
std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!IsProjectVariable(*e)) env.emplace_back(*e);
  }
  for (const auto& [name, value] : options.env) {
    // Matching on the name plus "=" spares longer names that begin the same way. Erasing before
    // adding leaves one entry per name, and a name listed twice keeps its last setting.
    std::erase_if(env,
                  [&name](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until execve; the closing null ends the array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int read = -1, write = -1;
};

Pipe NewPipe() {
  int fds[2];
  // Close-on-exec drops the original pipe ends in the new program, while the dup2 copies on 0, 1
  // and 2 survive. Otherwise the child would hold the write end of its own input and never see its
  // end.
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {fds[0], fds[1]};
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  // With -1 a second close does nothing, and poll skips the entry.
  fd = -1;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv_in, const ChildOptions& options)
    : stdin_text_(options.stdin_text) {
  std::vector<std::string> args = argv_in;
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  Pipe in = NewPipe(), out = NewPipe(), err, broken;
  if (options.separate_stderr) err = NewPipe();
  if (options.stdout_to == ChildOptions::Stdout::kBrokenPipe) {
    broken = NewPipe();
    CloseFd(broken.read);
  }
  // A child that stops reading its input must not kill the test.
  if (!stdin_text_.empty()) signal(SIGPIPE, SIG_IGN);
  // The time-out runs from before the fork, so time spent in ReadLine() counts towards it.
  deadline_ = std::chrono::steady_clock::now() + options.timeout;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    dup2(in.read, STDIN_FILENO);
    if (!options.stderr_file.empty()) {
      // Opened before the chdir below, so a relative path is taken from the test's directory, not
      // from options.cwd.
      int fd = open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, STDERR_FILENO);
      close(fd);
    } else {
      // Standard error uses the output pipe even when standard output goes elsewhere;
      // ChildRun::output then holds standard error alone.
      dup2(options.separate_stderr ? err.write : out.write, STDERR_FILENO);
    }
    switch (options.stdout_to) {
      case ChildOptions::Stdout::kCaptured:
        dup2(out.write, STDOUT_FILENO);
        break;
      case ChildOptions::Stdout::kClosed:
        close(STDOUT_FILENO);
        break;
      case ChildOptions::Stdout::kBrokenPipe:
        dup2(broken.write, STDOUT_FILENO);
        break;
      case ChildOptions::Stdout::kFile: {
        int fd = open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        break;
      }
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across execve, so the default is restored for the new
    // program.
    signal(SIGPIPE, SIG_DFL);
    // No PATH search takes place, and a relative argv[0] is resolved after the chdir.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  CloseFd(in.read);
  // While the parent held a write end, reading would never reach end of file and Wait() would last
  // until the deadline.
  CloseFd(out.write);
  CloseFd(err.write);
  CloseFd(broken.write);
  in_fd_ = in.write;
  out_fd_ = out.read;
  err_fd_ = err.read;
  if (stdin_text_.empty()) {
    CloseFd(in_fd_);
  } else {
    fcntl(in_fd_, F_SETFL, O_NONBLOCK);  // write what fits, keep draining the outputs
  }
}

Child::~Child() {
  if (!waited_) {
    // Killing first spares Wait() from sitting out the time-out. After an earlier Wait() the id
    // may belong to another process, hence the check.
    kill(pid_, SIGKILL);
    Wait();
  }
}

// Feeds standard input and drains the outputs together, so a child that
// writes a lot never blocks on a full pipe, until both outputs close or the
// deadline passes.
std::string Child::ReadLine(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_ahead_.find('\n') == std::string::npos && out_fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out_fd_, POLLIN, 0};
    // The remaining time is tested first because poll treats a negative time-out as unlimited.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    read_ahead_.append(buf, static_cast<size_t>(n));
  }
  size_t end = read_ahead_.find('\n');
  std::string line = read_ahead_.substr(0, end);
  // For "ready\nmore" the line is "ready" and "more" stays; with no line feed, everything is
  // returned and the buffer is emptied.
  read_ahead_.erase(0, end == std::string::npos ? end : end + 1);
  return line;
}

ChildRun Child::Wait() {
  waited_ = true;
  ChildRun run;
  run.output = std::move(read_ahead_);
  std::string* sinks[] = {nullptr, &run.output, &run.error};
  pollfd fds[3] = {{in_fd_, POLLOUT, 0}, {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  size_t written = 0;
  // Standard input is left out of the condition, since a child may finish without reading it all.
  while (fds[1].fd >= 0 || fds[2].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
    // Both a time-out and an interrupted poll go back to the deadline check.
    if (poll(fds, 3, static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].fd >= 0 && fds[0].revents) {
      ssize_t n = write(fds[0].fd, stdin_text_.data() + written, stdin_text_.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Closing after the last byte gives the child its end of file. A full pipe (EAGAIN) is
      // retried, while another error, such as a reader that has gone, ends the feeding.
      if ((n < 0 && errno != EAGAIN) || written == stdin_text_.size()) CloseFd(fds[0].fd);
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseFd(fds[i].fd);
      }
    }
  }
  for (pollfd& p : fds) CloseFd(p.fd);
  // The loop closed copies of these numbers, so the members must be reset too.
  in_fd_ = out_fd_ = err_fd_ = -1;
  int status = 0;
  // The output may close before the process ends (it closed its own
  // streams); the deadline still holds.
  while (waitpid(pid_, &status, run.timed_out ? 0 : WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline_) {
      run.timed_out = true;
      // The next waitpid blocks, as timed_out is now set, and returns once the kill has taken
      // effect.
      kill(pid_, SIGKILL);
    } else {
      usleep(10000);
    }
  }
  // Exit code 3 gives 3; death by SIGKILL gives -9.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  Child child(argv, options);
  return child.Wait();
}

}  // namespace velmora::testing
