/*
 * Starts the tool as a child process, learns its address from the first line it prints, and ends
 * it with SIGTERM. Construction sends standard error to a file in a temporary directory, which
 * ErrorText reads back for failure messages. A failed start leaves the port at 0, so callers check
 * started() before connecting.
 */
#include "tools/velmora/e2e/serve_process.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace velmora::cli::testing {
namespace {

std::vector<std::string> ServeCommand(const std::vector<std::string>& command,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VELMORA_TOOL_PATH};
  argv.insert(argv.end(), command.begin(), command.end());
  argv.insert(argv.end(), {"--port", "0"});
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

nlohmann::ordered_json ParseBody(const httplib::Result& res) {
  if (!res) return nullptr;
  auto doc = nlohmann::ordered_json::parse(res->body, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << "not JSON: " << res->body;
  return doc;
}

// dir_ is declared before child_, so the directory exists when the path for standard error is
// built.
ServeProcess::ServeProcess(const std::vector<std::string>& args, const std::string& cwd,
                           const std::vector<std::string>& command)
    : child_(ServeCommand(command, args), ServeOptions(dir_ / "stderr", cwd)) {
  url_ = child_.ReadLine(std::chrono::seconds(30));
  size_t colon = url_.rfind(':');
  if (url_.rfind("http://", 0) == 0 && colon != std::string::npos)
    port_ = std::atoi(url_.c_str() + colon + 1);
  EXPECT_GT(port_, 0) << "no URL from the server; it printed \"" << url_ << "\" and\n"
                      << ErrorText();
}

ServeProcess::~ServeProcess() {
  if (!stopped_) (void)Stop();
}

int ServeProcess::Stop() {
  // A second call sends no signal, since the process has been waited for and its id may be reused.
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
