// velmora hook run / hook check, end to end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

// Runs `velmora hook run` on `script` (written to a file) plus `options`.
ToolRun RunHook(const std::string& script, std::vector<std::string> options = {},
                ToolInput input = {}) {
  TempDir dir;
  std::vector<std::string> args = {"hook", "run", dir.Write("boss.js", script)};
  args.insert(args.end(), options.begin(), options.end());
  if (input.cwd.empty()) input.cwd = dir.path();
  return RunTool(args, input);
}

TEST(HookRun, DecisionForEachKindOfArgument) {
  // The hook returns nothing, so the decision shows which argument it got.
  const std::string script = "function hookAction(arg) {}";
  struct Case {
    std::vector<std::string> options;
    bool decision;
    bool context_shown;
  } cases[] = {
      {{}, false, true},  // zero context: hookaction false
      {{"--arg", "none"}, true, false},
      {{"--arg", "true"}, true, false},
      {{"--arg", "false"}, false, false},
      {{"--arg", "-42"}, true, false},
      {{"--arg", "null"}, true, false},
      {{"--context", "-"}, true, true},  // hookaction true from standard input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "(no options)" : c.options[0] + " " + c.options[1]);
    ToolRun run = RunHook(script, c.options, {.stdin_text = R"({"hookaction": true})"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json out = run.json();
    EXPECT_EQ(out["decision"], c.decision);
    EXPECT_TRUE(out["error"].is_null());
    EXPECT_EQ(out["context"].is_object(), c.context_shown);
    EXPECT_EQ(out["context"].is_null(), !c.context_shown);
  }
}

TEST(HookRun, ScriptSeesTheArgument) {
  const std::string script =
      "function hookAction(arg) { throw new Error('arg=' + JSON.stringify(arg)); }";
  struct Case {
    std::vector<std::string> options;
    std::string seen;
  } cases[] = {
      {{"--arg", "-42"}, "arg=-42"},
      {{"--arg", "false"}, "arg=false"},
      {{"--arg", "none"}, "arg=null"},
      {{"--context", "-"},
       R"(arg={"hookaction":false,"round":3,"is_first":false,"our":{"pet_id":0,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    ToolRun run = RunHook(script, c.options, {.stdin_text = R"({"round": 3, "our": {}})"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.json()["error"].get<std::string>().find(c.seen), std::string::npos) << run.out;
  }
}

TEST(HookRun, CallbacksInOrderAndFinalContext) {
  const std::string script = R"(
    function hookAction(ctx) {
      useSkill(5001);
      switchPet(3);
      useSkill(7.9);
      ctx.round = ctx.round + 1;
      return true;
    })";
  TempDir dir;
  std::string context = dir.Write(
      "ctx.json", R"({"round": 4, "our": {"hp": 10}, "skills": [{"skill_id": 1, "pp": 5}]})");

  ToolRun run = RunHook(script, {"--context", context});
  ASSERT_EQ(run.status, 0) << run.err;
  Json out = run.json();
  EXPECT_EQ(out["calls"], Json::parse(R"([{"fn":"useSkill","arg":5001},{"fn":"switchPet","arg":3},
                                         {"fn":"useSkill","arg":7}])"));
  EXPECT_EQ(out["context"], Json::parse(R"({
      "hookaction": false, "round": 5, "is_first": false,
      "our": {"pet_id": 0, "catch_time": 0, "hp": 10, "max_hp": 0}, "opp": null,
      "skills": [{"skill_id": 1, "pp": 5, "can_use": false}],
      "our_attack": null, "opp_attack": null,
      "action": "skill", "skill_id": 7, "catch_time": 3})"));

  // Round after round: one call log, the context carried over.
  run = RunHook(script, {"--context", context, "--repeat", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  out = run.json();
  EXPECT_EQ(out["calls"].size(), 9u);
  EXPECT_EQ(out["context"]["round"], 7);
  ASSERT_EQ(out["runs"].size(), 3u);
  for (const Json& r : out["runs"]) {
    EXPECT_EQ(r["decision"], true);
    EXPECT_TRUE(r["error"].is_null());
    EXPECT_EQ(r["calls"], 3);
  }

  // An unset callback is never reached; the script's call does nothing.
  run = RunHook(script, {"--context", context, "--unset", "use-skill"});
  ASSERT_EQ(run.status, 0) << run.err;
  out = run.json();
  EXPECT_EQ(out["calls"], Json::parse(R"([{"fn":"switchPet","arg":3}])"));
  EXPECT_EQ(out["context"]["action"], "switch");
}

TEST(HookRun, FloatsReadBackExactlyAndNonFiniteAsText) {
  struct Case {
    std::string value;
    Json expected;
  } cases[] = {
      {"0.1", static_cast<double>(0.1f)},
      {"NaN", "NaN"},
      {"1/0", "Infinity"},
      {"-1/0", "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ToolRun run =
        RunHook("function hookAction(ctx) { ctx.our_attack = {offensive: " + c.value + "}; }");
    ASSERT_EQ(run.status, 0) << run.err;
    Json offensive = run.json()["context"]["our_attack"]["offensive"];
    EXPECT_EQ(offensive, c.expected);
    if (offensive.is_number()) {
      EXPECT_EQ(offensive.get<double>(), static_cast<double>(0.1f));
    }
  }

  // The texts read back as the same values.
  ToolRun run = RunHook(
      "function hookAction() {}", {"--context", "-"},
      {.stdin_text = R"({"our_attack": {"offensive": "-Infinity", "status": [-128, 127]}})"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.json()["context"]["our_attack"]["offensive"], "-Infinity");
  EXPECT_EQ(run.json()["context"]["our_attack"]["status"], Json::parse("[-128, 127]"));
}

TEST(HookRun, ScriptErrorsExitOneWithTheFullText) {
  struct Case {
    std::string script;
    std::string error_start;
  } cases[] = {
      {"function hookAction( {", "compile boss script: boss_hook_action.js:1:"},
      {"useSkill(1); throw new Error('top');", "run boss script: boss_hook_action.js:1:"},
      {"// no hook here", "boss script function not found: hookAction"},
      {"function hookAction(ctx) { return ctx.our.hp; }",
       "execute boss hookAction: boss_hook_action.js:1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ToolRun run = RunHook(c.script);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.one_error_line()) << run.err;
    Json out = run.json();
    EXPECT_EQ(out["decision"], false);
    EXPECT_EQ(out["error"].get<std::string>().rfind(c.error_start, 0), 0u) << out["error"];
  }
  // Calls made before the failure stay in the log.
  EXPECT_EQ(RunHook("useSkill(1); throw new Error('top');").json()["calls"].size(), 1u);
}

TEST(HookRun, NoBossNeedsNoScript) {
  ToolRun run = RunTool({"hook", "run", "--no-boss", "/nonexistent/boss.js"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.json()["decision"], true);
  EXPECT_EQ(RunTool({"hook", "run", "--no-boss"}).status, 0);
}

TEST(HookRun, BadInputIsAUsageError) {
  TempDir dir;
  std::string script = dir.Write("boss.js", "function hookAction() {}");
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string error_part;  // in the one stderr line
  } cases[] = {
      {{"/nonexistent/boss.js"}, "", "cannot read /nonexistent/boss.js"},
      {{script, "--context", "/nonexistent/ctx.json"}, "", "cannot read /nonexistent/ctx.json"},
      {{script, "--context", "-"}, "{\"round\": ", "invalid JSON"},
      {{script, "--context", "-"}, "[1]", "context: expected an object"},
      {{script, "--context", "-"}, R"({"our": {"hpp": 1}})", "our.hpp: unknown field"},
      {{script, "--context", "-"},
       R"({"our": {"maxHp": 1}})",
       "our.maxHp: unknown field; did you mean max_hp? (fields of our: pet_id, catch_time, hp, "
       "max_hp)"},
      {{script, "--context", "-"},
       R"({"roudn": 1})",
       "roudn: unknown field; did you mean round? (context fields: hookaction, round,"},
      {{script, "--context", "-"}, R"({"skills": [{"zzz": 1}]})", "skills[0].zzz: unknown field ("},
      {{script, "--context", "-"},
       R"({"round": "4"})",
       "round: expected an unsigned 32-bit integer"},
      {{script, "--context", "-"},
       R"({"round": -1})",
       "round: expected an unsigned 32-bit integer"},
      {{script, "--context", "-"},
       R"({"round": 1.5})",
       "round: expected an unsigned 32-bit integer"},
      {{script, "--context", "-"}, R"({"skills": [1]})", "skills[0]: expected an object"},
      {{script, "--context", "-"}, R"({"opp_attack": {"status": [128]}})", "opp_attack.status[0]"},
      {{script, "--context", "-"}, R"({"is_first": 1})", "is_first: expected a boolean"},
      {{script, "--arg", "maybe"},
       "",
       "--arg: expected none, null, true, false or a 64-bit integer"},
      {{script, "--arg", "1", "--context", "-"}, "{}", "cannot be used together"},
      {{script, "--repeat", "0"}, "", "--repeat"},
      {{script, "--unset", "use-pet"}, "", "--unset"},
      {{script, "--bogus"}, "", "unknown option --bogus"},
      {{}, "", "expected SCRIPT.js"},
      {{script, script}, "", "expected SCRIPT.js, got 2 arguments"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"hook", "run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.error_part);
    ToolRun run = RunTool(args, {.stdin_text = c.stdin_text});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.one_error_line()) << run.err;
    EXPECT_NE(run.err.find(c.error_part), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("BossHook"), std::string::npos) << "C++ record name: " << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(HookRun, ErrorsPointIntoTheDesignersFile) {
  struct Case {
    std::string script;
    Json line, column;
    std::string frame;  // the code frame's two lines
    Json stack;         // [function, line] innermost first
  } cases[] = {
      {"function hookAction(ctx) {\n  if (ctx.round > 3 {\n}", 2, 21,
       "  2 |   if (ctx.round > 3 {\n    |                     ^\n", Json::array()},
      // A TypeError in a helper: the helper's line, then the caller's.
      {"function pick(ctx) {\n  return ctx.skills.filter(s => s.can_use)[0].skill_id;\n}\n"
       "function hookAction(ctx) {\n  useSkill(pick(ctx));\n}",
       2, 21, "", Json::parse(R"([["pick", 2], ["hookAction", 5]])")},
      // Columns count characters, and the caret counts wide ones twice.
      {"// 龙龙\nfunction hookAction() { /* 龙 */ null.x; }", 2, 33,
       "  2 | function hookAction() { /* 龙 */ null.x; }\n    | " + std::string(33, ' ') + "^\n",
       Json::parse(R"([["hookAction", 2]])")},
      {"throw new Error('top');", 1, 7, "", Json::parse(R"([[null, 1]])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    std::string path = dir.Write("my_boss.js", c.script);
    ToolRun run = RunTool({"hook", "run", path}, {.cwd = dir.path()});
    EXPECT_EQ(run.status, 1);
    Json out = run.json();
    // The runner's own text is kept whole; the place is given beside it.
    EXPECT_NE(out["error"].get<std::string>().find("boss_hook_action.js:"), std::string::npos);
    EXPECT_EQ(out["error_at"]["file"], path);
    EXPECT_EQ(out["error_at"]["line"], c.line);
    EXPECT_EQ(out["error_at"]["column"], c.column);
    if (!c.frame.empty()) {
      EXPECT_EQ(out["error_at"]["frame"], c.frame);
    }
    Json stack = Json::array();
    for (const Json& frame : out["stack"]) {
      EXPECT_EQ(frame["file"], path);
      stack.push_back({frame["function"], frame["line"]});
    }
    EXPECT_EQ(stack, c.stack);
    // Standard error names the designer's file, not the runner's name.
    EXPECT_TRUE(run.one_error_line()) << run.err;
    EXPECT_NE(run.err.find(path + ":" + c.line.dump() + ":"), std::string::npos) << run.err;
  }
}

TEST(HookRun, EveryRunReportsItsTime) {
  ToolRun run = RunHook("function hookAction() { return 1; }", {"--repeat", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  Json out = run.json();
  EXPECT_TRUE(out["elapsed_us"].is_number_unsigned()) << out;
  ASSERT_EQ(out["runs"].size(), 2u);
  for (const Json& r : out["runs"]) {
    EXPECT_TRUE(r["elapsed_us"].is_number_unsigned()) << r;
    EXPECT_EQ(r["calls"], 0);
  }
}

TEST(HookRun, ConsoleOnlyOnRequest) {
  const std::string script =
      "function hookAction(ctx) { console.log('round', ctx.round, {a: [1]}, null); "
      "console.warn(Symbol('s')); return true; }";
  ToolRun with = RunHook(script, {"--console"});
  ASSERT_EQ(with.status, 0) << with.err;
  Json expected = Json::array({"round 0 {\"a\":[1]} null", "Symbol(s)"});
  EXPECT_EQ(with.json()["console"], expected);

  // Without the flag the game's behaviour, plus a hint naming the flag.
  ToolRun without = RunHook(script);
  EXPECT_EQ(without.status, 1);
  Json out = without.json();
  EXPECT_NE(out["error"].get<std::string>().find("ReferenceError: console is not defined"),
            std::string::npos);
  EXPECT_NE(out["hint"].get<std::string>().find("--console"), std::string::npos);
  EXPECT_TRUE(out["console"].is_null());
  EXPECT_TRUE(without.one_error_line()) << without.err;
  EXPECT_NE(without.err.find("--console"), std::string::npos);
}

// A script of `characters` code points, two bytes each past the hook, so
// that the limit is seen to count characters, not bytes.
std::string ScriptOfLength(size_t characters) {
  std::string script = "function hookAction() { return true; } //";
  size_t pad = characters - script.size();
  for (size_t i = 0; i < pad; ++i) script += "\xc3\xa9";  // é
  return script;
}

TEST(HookScripts, LongerThanTheScriptColumn) {
  TempDir dir;
  std::string fits = dir.Write("fits.js", ScriptOfLength(1024));
  std::string too_long = dir.Write("long.js", ScriptOfLength(1025));

  EXPECT_EQ(RunTool({"hook", "run", fits}).err, "");
  EXPECT_EQ(RunTool({"hook", "check", fits}).status, 0);

  // The runner has no limit: run runs it and warns that it cannot be saved.
  ToolRun run = RunTool({"hook", "run", too_long});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.json()["decision"], true);
  EXPECT_NE(run.err.find("warning: " + too_long + ": script too long: 1025 characters"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.json()["warnings"].size(), 1u);

  // check is the "can it be saved" step: it fails.
  ToolRun check = RunTool({"hook", "check", too_long});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find("script too long: 1025 characters"), std::string::npos) << check.err;
}

TEST(Cli, HelpAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_part, err_part;
  } cases[] = {
      {{"--help"}, 0, "hook run", ""},
      {{"hook", "--help"}, 0, "usage: velmora hook check", ""},
      {{"hook", "run", "--help"}, 0, "--unset use-skill|switch-pet", ""},
      {{"hook", "context", "--help"}, 0, "--example", ""},
      {{}, 2, "", "expected a command"},
      {{"hoook"}, 2, "", "unknown command \"hoook\""},
      {{"hook"}, 2, "", "expected a subcommand: run, check, context"},
      {{"hook", "walk"}, 2, "", "unknown subcommand \"walk\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.out_part), std::string::npos) << run.out;
    if (c.status != 0) {
      EXPECT_TRUE(run.one_error_line()) << run.err;
      EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace velmora::cli::testing
