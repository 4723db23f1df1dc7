// Runs the built velmora tool in a child process, as a user would: with
// arguments, standard input, environment changes and a working directory.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::cli::testing {

using Json = nlohmann::ordered_json;

struct ToolInput {
  std::string stdin_text{};
  // Variables to set (or, with nullopt, unset) in the child.  The child
  // starts without the tool's own variables (VELMORA_*, ZOVI_*), so the
  // test machine's settings never leak in.
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  Env env{};
  std::string cwd{};          // empty: a fresh empty directory
  std::string stdout_file{};  // standard output into this file ("/dev/full"); empty: captured
};

struct ToolRun {
  int status = -1;  // exit status; negative: killed by that signal
  std::string out;
  std::string err;

  // Standard output as one JSON document (test failure when it is not).
  Json json() const;
  // True when standard error is exactly one line starting "velmora: ".
  bool one_error_line() const;
};

ToolRun RunTool(const std::vector<std::string>& args, const ToolInput& input = {});

// The same with standard output on a pseudo-terminal (through script(1)),
// standard error dropped; `out` is what the terminal showed, line ends as
// "\n".  stdin_text and stdout_file do not apply.
ToolRun RunOnTerminal(const std::vector<std::string>& args, const ToolInput& input = {});

}  // namespace velmora::cli::testing
