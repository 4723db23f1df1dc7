#include "tools/velmora/e2e/serve_process.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace velmora::cli::testing {
namespace {

std::vector<std::string> ServeCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VELMORA_TOOL_PATH, "hook", "serve", "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

::velmora::testing::ChildOptions ServeOptions(const std::string& stderr_file,
                                              const std::string& cwd) {
  ::velmora::testing::ChildOptions options;
  options.stderr_file = stderr_file;
  options.cwd = cwd;
  return options;
}

}  // namespace

ServeProcess::ServeProcess(const std::vector<std::string>& args, const std::string& cwd)
    : child_(ServeCommand(args), ServeOptions(dir_ / "stderr", cwd)) {
  url_ = child_.ReadLine(std::chrono::seconds(30));
  size_t colon = url_.rfind(':');
  if (url_.rfind("http://", 0) == 0 && colon != std::string::npos)
    port_ = std::atoi(url_.c_str() + colon + 1);
  EXPECT_GT(port_, 0) << "no URL from hook serve; it printed \"" << url_ << "\" and\n"
                      << ErrorText();
}

ServeProcess::~ServeProcess() {
  if (!stopped_) (void)Stop();
}

int ServeProcess::Stop() {
  if (stopped_) return -1;
  stopped_ = true;
  kill(child_.pid(), SIGTERM);
  ::velmora::testing::ChildRun run = child_.Wait();
  EXPECT_FALSE(run.timed_out) << "hook serve did not stop on SIGTERM";
  return run.status;
}

std::string ServeProcess::ErrorText() const {
  std::ifstream in(dir_ / "stderr");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velmora::cli::testing
