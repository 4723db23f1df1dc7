/*
 * Turns a list of arguments into one run of the built tool and returns its exit status and texts.
 * RunTool starts the binary directly, RunOnTerminal through a shell line given to script(1), and
 * both work in a temporary directory when no working directory is named. The ToolRun methods then
 * check the captured texts.
 */
#include "tools/velmora/e2e/run_tool.h"

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "testing/child_process.h"

namespace velmora::cli::testing {

Json ToolRun::json() const {
  Json doc = Json::parse(out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << "standard output is not JSON: " << out << "\nstderr: " << err;
  return doc;
}

bool ToolRun::one_error_line() const {
  // The first newline must also be the last character. Empty text already fails the prefix test,
  // so size() - 1 is not reached for it.
  return err.rfind("velmora: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

ToolRun RunTool(const std::vector<std::string>& args, const ToolInput& input) {
  // Declared out here so that the directory outlives the child; it is filled only when cwd is
  // empty.
  std::optional<config::testing::TempDir> scratch;
  velmora::testing::ChildOptions options;
  options.env = input.env;
  options.stdin_text = input.stdin_text;
  options.separate_stderr = true;
  if (!input.stdout_file.empty()) {
    options.stdout_to = velmora::testing::ChildOptions::Stdout::kFile;
    options.stdout_file = input.stdout_file;
  }
  options.cwd = input.cwd.empty() ? scratch.emplace().path() : input.cwd;
  std::vector<std::string> argv = {VELMORA_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  velmora::testing::ChildRun run = velmora::testing::RunChild(argv, options);
  EXPECT_FALSE(run.timed_out) << "velmora " << (args.empty() ? "" : args[0]) << " did not end";
  return ToolRun{run.status, std::move(run.output), std::move(run.error)};
}

ToolRun RunOnTerminal(const std::vector<std::string>& args, const ToolInput& input) {
  std::string line = VELMORA_TOOL_PATH;
  for (const std::string& arg : args) line += " '" + arg + "'";
  std::optional<config::testing::TempDir> scratch;
  velmora::testing::ChildOptions options;
  options.env = input.env;
  options.cwd = input.cwd.empty() ? scratch.emplace().path() : input.cwd;
  options.separate_stderr = true;
  // With -e, script passes on the command's exit status. Standard error is dropped inside the
  // command, since the terminal would mix it into the output.
  velmora::testing::ChildRun run = velmora::testing::RunChild(
      {"/usr/bin/script", "-qefc", line + " 2>/dev/null", "/dev/null"}, options);
  std::string shown;
  for (char c : run.output) {
    // The terminal turns "\n" into "\r\n".
    if (c != '\r') shown += c;
  }
  return ToolRun{run.status, std::move(shown), std::move(run.error)};
}

}  // namespace velmora::cli::testing
