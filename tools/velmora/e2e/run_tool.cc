#include "tools/velmora/e2e/run_tool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/config/test_support.h"

extern char** environ;

namespace velmora::cli::testing {
namespace {

bool IsToolVariable(const std::string& entry) {
  bool tool = entry.rfind("VELMORA_", 0) == 0 || entry.rfind("ZOVI_", 0) == 0;
  return tool && entry.rfind("VELMORA_TEST_", 0) != 0;
}

// The child's environment: the parent's without the tool's own variables,
// then the test's changes.  Built before fork, so the child only execs.
std::vector<std::string> ChildEnvironment(const ToolInput& input) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!IsToolVariable(*e)) env.push_back(*e);
  }
  for (const auto& [name, value] : input.env) {
    std::erase_if(env, [&name](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Feeds standard input and drains both outputs together, so a child that
// writes a lot never blocks on a full pipe.
void Exchange(int in_fd, int out_fd, int err_fd, const std::string& stdin_text, ToolRun& run) {
  size_t written = 0;
  if (stdin_text.empty()) close(in_fd), in_fd = -1;
  std::string* sinks[] = {nullptr, &run.out, &run.err};
  pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) break;
    if (fds[0].fd >= 0 && fds[0].revents) {
      ssize_t n = write(fds[0].fd, stdin_text.data() + written, stdin_text.size() - written);
      if (n > 0) written += n;
      if (n <= 0 || written == stdin_text.size()) close(fds[0].fd), fds[0].fd = -1;
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) sinks[i]->append(buf, n);
      else close(fds[i].fd), fds[i].fd = -1;
    }
  }
}

}  // namespace

Json ToolRun::json() const {
  Json doc = Json::parse(out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << "standard output is not JSON: " << out << "\nstderr: " << err;
  return doc;
}

bool ToolRun::one_error_line() const {
  return err.rfind("velmora: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

ToolRun RunTool(const std::vector<std::string>& args, const ToolInput& input) {
  std::optional<config::testing::TempDir> scratch;
  std::string cwd = input.cwd;
  if (cwd.empty()) cwd = scratch.emplace().path();

  std::vector<std::string> argv_text = {VELMORA_TOOL_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = ChildEnvironment(input);
  std::vector<char*> argv = Pointers(argv_text), envp = Pointers(env_text);

  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  signal(SIGPIPE, SIG_IGN);  // a child that ignores its input must not kill the test
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(cwd.c_str()) == 0) execve(VELMORA_TOOL_PATH, argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ToolRun run;
  Exchange(in[1], out[0], err[0], input.stdin_text, run);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

}  // namespace velmora::cli::testing
