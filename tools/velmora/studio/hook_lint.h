// The checks of `velmora hook check` on one script, without running it:
// it must compile as the runner compiles it, bind a hook under one of the
// runner's names (a function declaration, a var/let/const binding or an
// assignment to the global), and read no name that the hook's global scope
// lacks (console, require, window, a misspelt built-in...) outside a
// `typeof`.  Each of those fails the script: it would fail in the game.
//
// This is the whole of `hook check` for one file except reading it, so that
// other front ends answer with exactly the same JSON.
#pragma once

#include <string>

#include "common/utils/error.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {

// Warnings listed per script; later ones are counted in "warnings_dropped".
inline constexpr size_t kMaxLintWarnings = 100;

struct HookLint {
  // {"file", "error": null | {"kind": "syntax" | "length" | "unreadable" |
  //  "engine", "message", "line", "column", "frame"},
  //  "warnings": [{"line", "column", "severity": "error" | "warning",
  //  "message"}], "warnings_dropped"}.  A finding of severity "error"
  //  fails the script although it compiles.
  Json entry;
  // The script does not compile, cannot be stored, or has a finding that
  // will fail in the game; `failure` says the first reason.
  bool failed = false;
  std::string failure;
  bool hook_bound = true;  // false: the script binds none of the hook's names
  // Lines for standard error ("FILE:LINE:COLUMN: warning: ..."), and the
  // error's code frame for a terminal.
  std::vector<std::string> lines;
  std::string frame;
};

// `path` is the designer's name for the script, used in every message.
HookLint LintHookScript(const std::string& path, const std::string& source);

// The entry of a script that could not be read at all.
HookLint UnreadableScript(const std::string& path, const Error& err);

}  // namespace velmora::cli
