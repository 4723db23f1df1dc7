#include "tools/velmora/e2e/serve_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora::cli::testing {
namespace {

// Reads up to the first line feed, waiting at most `limit` in all.
std::string ReadFirstLine(int fd, std::chrono::seconds limit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

ServeProcess::ServeProcess(const std::vector<std::string>& args, const std::string& cwd) {
  char err_template[] = "/tmp/velmora-serve-err-XXXXXX";
  int err_fd = mkstemp(err_template);
  err_path_ = err_template;
  int out[2];
  if (err_fd < 0 || pipe(out) != 0) {
    ADD_FAILURE() << "cannot set up the server's output";
    return;
  }
  std::vector<std::string> argv = {VELMORA_TOOL_PATH, "hook", "serve", "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw_argv;
  for (std::string& arg : argv) raw_argv.push_back(arg.data());
  raw_argv.push_back(nullptr);
  // The test machine's own settings never reach the server.
  std::vector<char*> raw_env;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.rfind("VELMORA_", 0) != 0 && text.rfind("ZOVI_", 0) != 0) raw_env.push_back(*entry);
  }
  raw_env.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(raw_argv[0], raw_argv.data(), raw_env.data());
    _exit(127);
  }
  close(out[1]);
  close(err_fd);
  out_fd_ = out[0];
  url_ = ReadFirstLine(out_fd_, std::chrono::seconds(30));
  size_t colon = url_.rfind(':');
  if (url_.rfind("http://", 0) == 0 && colon != std::string::npos)
    port_ = std::atoi(url_.c_str() + colon + 1);
  EXPECT_GT(port_, 0) << "no URL from hook serve; it printed \"" << url_ << "\" and\n"
                      << ErrorText();
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) (void)Stop();
  if (out_fd_ >= 0) close(out_fd_);
  if (!err_path_.empty()) unlink(err_path_.c_str());
}

int ServeProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "hook serve did not stop on SIGTERM";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(20 * 1000);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string ServeProcess::ErrorText() const {
  std::ifstream in(err_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velmora::cli::testing
