// velmora hook check, end to end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

// The warnings of one checked script as "LINE:COLUMN: message" texts.
std::vector<std::string> WarningTexts(const Json& entry) {
  std::vector<std::string> texts;
  for (const Json& w : entry["warnings"]) {
    texts.push_back(w["line"].dump() + ":" + w["column"].dump() + ": " +
                    w["message"].get<std::string>());
  }
  return texts;
}

TEST(HookCheck, AcceptsEveryFormTheRunnerAccepts) {
  // hookAction, HookAction and hookaction all count. What matters is whether a function ends up
  // global: the bare assignment inside the called function does so, while in outer the name is
  // declared locally and stays there. make may be called before its declaration because JavaScript
  // hoists function declarations.
  struct Case {
    std::string script;
    bool hook_found;
  } cases[] = {
      {"function hookAction(ctx) { return true; }", true},
      {"async function HookAction() {}", true},
      {"var hookAction = function () {};", true},
      {"let hookaction = (ctx) => ctx.round > 1;", true},
      {"const hookAction = ctx => true;", true},
      {"const hookAction = make(); function make() { return () => true; }", true},
      {"hookAction = function () {};", true},
      {"this.hookAction = function () {};", true},
      {"globalThis['HookAction'] = () => 1;", true},
      {"(function () { hookAction = () => 1; })();", true},
      {"var hookAction; hookAction = () => 1;", true},
      {"function outer() { function hookAction() {} }", false},
      {"function outer() { var hookAction = () => 1; hookAction = 2; }", false},
      {"const hookAction = 1;", false},
      {"// nothing here", false},
      // Blank: the runner decides true without looking for a hook.
      {"", true},
      {" \n\t\r\n", true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case rewrites the same file, so the run must follow its own write.
    std::string path = dir.Write("boss.js", c.script);
    ToolRun run = RunTool({"hook", "check", path});
    // A script without a hook fails in the game: the check fails it.
    EXPECT_EQ(run.status, c.hook_found ? 0 : 1) << run.err;
    Json entry = run.json()["scripts"][0];
    // A missing hook is not a syntax error: error stays null and the finding is a warning entry
    // with severity error.
    EXPECT_TRUE(entry["error"].is_null()) << entry;
    std::vector<std::string> warnings = WarningTexts(entry);
    if (c.hook_found) {
      EXPECT_TRUE(warnings.empty()) << entry;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << entry;
      // Something absent has no position, so the report points to the start of the file.
      EXPECT_EQ(warnings[0].rfind("1:1: no hook found", 0), 0u) << warnings[0];
      EXPECT_EQ(entry["warnings"][0]["severity"], "error");
      EXPECT_NE(run.err.find(path + ":1:1: error: no hook found"), std::string::npos);
    }
  }
}

// Reading such a name throws in the game, so each one fails the script.
TEST(HookCheck, FailsOnNamesTheHookScopeLacks) {
  const std::string script =
      "function hookAction(ctx) {\n"                          // 1
      "  console.log(ctx.maxhp);\n"                           // 2: console; ctx.maxhp is fine
      "  const fs = require('fs');\n"                         // 3
      "  if (typeof window !== 'undefined') window.x = 1;\n"  // 4: only the second
      "  var best = Mathh.max(1, 2);\n"                       // 5
      "  counter = (typeof counter === 'number' ? counter : 0) + 1;\n"  // 6: assigned global
      "  try { useSkill(best); } catch (e) { return e && arguments.length; }\n"  // 7
      "  return [1].map(function f(x) { return f && x + counter; }) && JSON && undefined;\n"
      "}\n";
  TempDir dir;
  std::string path = dir.Write("names.js", script);
  ToolRun run = RunTool({"hook", "check", path});
  EXPECT_EQ(run.status, 1) << run.err;
  std::vector<std::string> warnings = WarningTexts(run.json()["scripts"][0]);
  ASSERT_EQ(warnings.size(), 4u) << run.out;
  EXPECT_EQ(warnings[0].rfind("2:3: console is not defined", 0), 0u) << warnings[0];
  // The message for console also points to the runner's option that provides it.
  EXPECT_NE(warnings[0].find("hook run --console"), std::string::npos);
  EXPECT_EQ(warnings[1].rfind("3:14: require is not defined", 0), 0u) << warnings[1];
  EXPECT_EQ(warnings[2].rfind("4:38: window is not defined", 0), 0u) << warnings[2];
  EXPECT_EQ(warnings[3], "5:14: Mathh is not defined in a hook script; did you mean Math?");
  EXPECT_NE(run.err.find(path + ":5:14: error: Mathh is not defined"), std::string::npos);
}

TEST(HookCheck, ReportsEachFileAndGoesOn) {
  TempDir dir;
  std::string good = dir.Write("good.js", "function hookAction() {}");
  // The semicolon on the second line sits at column 11: two blanks, "return " up to column 9, then
  // the bracket at 10.
  std::string broken = dir.Write("broken.js", "function hookAction() {\n  return (;\n}");
  // 1 << 20 is 1048576, so this is one byte over the limit. A blank script would otherwise pass,
  // which leaves size as the only reason to fail.
  std::string big = dir.Write("big.js", std::string((1 << 20) + 1, ' '));
  // The order of the arguments fixes the indexes used below, from 0 for good to 4 for big.
  ToolRun run = RunTool({"hook", "check", good, "/nonexistent.js", broken, dir.path(), big});
  // The syntax error alone would give 1, and the input error outranks it.
  EXPECT_EQ(run.status, 2);  // an unreadable file is an input error
  Json scripts = run.json()["scripts"];
  // All five have an entry, so no failure ends the run early.
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_TRUE(scripts[0]["error"].is_null());
  EXPECT_NE(scripts[1]["error"]["message"].get<std::string>().find("cannot read /nonexistent.js"),
            std::string::npos);
  EXPECT_EQ(scripts[2]["error"]["line"], 2);
  EXPECT_EQ(scripts[2]["error"]["column"], 11);
  // The message repeats path and position, so it can be read without the other members.
  EXPECT_EQ(scripts[2]["error"]["message"].get<std::string>().rfind(broken + ":2:11: ", 0), 0u);
  // The caret line is padded to the width of the line number, which puts the caret under the
  // semicolon.
  EXPECT_EQ(scripts[2]["error"]["frame"], "  2 |   return (;\n    |           ^\n");
  EXPECT_NE(scripts[3]["error"]["message"].get<std::string>().find("Is a directory"),
            std::string::npos);
  EXPECT_NE(scripts[4]["error"]["message"].get<std::string>().find("more than 1 MiB"),
            std::string::npos);

  // Without unreadable files a syntax error gives 1.
  EXPECT_EQ(RunTool({"hook", "check", good, broken}).status, 1);
}

}  // namespace
}  // namespace velmora::cli::testing
