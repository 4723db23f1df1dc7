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
  // The script file lives only for this call: RunTool hands back a finished run, and the directory
  // goes when the function returns. A file that several runs share, such as a context file, needs
  // a TempDir in the test itself.
  TempDir dir;
  std::vector<std::string> args = {"hook", "run", dir.Write("boss.js", script)};
  args.insert(args.end(), options.begin(), options.end());
  // A caller's own working directory is kept; otherwise the tool starts in the temporary directory
  // instead of wherever the test happens to run.
  if (input.cwd.empty()) input.cwd = dir.path();
  return RunTool(args, input);
}

// Covers two results together: the decision when the hook gives none, and whether the output shows
// a context. A plain --arg value has no context to show, so that key is null; for a context the
// decision is its hookaction field.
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
    // Reads options[0] and options[1], so a case has either no options or at least two.
    SCOPED_TRACE(c.options.empty() ? "(no options)" : c.options[0] + " " + c.options[1]);
    // Each case gets the same standard input, but only `--context -` reads it. The case without
    // options shows this: it expects false although the input says hookaction is true.
    ToolRun run = RunHook(script, c.options, {.stdin_text = R"({"hookaction": true})"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json out = run.json();
    EXPECT_EQ(out["decision"], c.decision);
    EXPECT_TRUE(out["error"].is_null());
    EXPECT_EQ(out["context"].is_object(), c.context_shown);
    EXPECT_EQ(out["context"].is_null(), !c.context_shown);
  }
}

// The thrown error carries the argument out: the hook puts it into the message as JSON, and the
// test looks for that text in the output's error. This is why status 1 is the expected result
// here.
TEST(HookRun, ScriptSeesTheArgument) {
  const std::string script =
      "function hookAction(arg) { throw new Error('arg=' + JSON.stringify(arg)); }";
  // With `none` the script sees null, not a missing argument, which would read arg=undefined. The
  // context text stops in the middle of the object because it is searched for as a part; it still
  // fixes the order of the first fields and shows that an empty "our" is filled with zeros.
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

// The context file starts at round 4 and is read afresh by each of the three commands, so their
// expected values do not build on one another. Only --repeat carries a context from one run of the
// hook to the next.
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
  // The log keeps the order of the calls across both callbacks, and the argument 7.9 arrives as
  // the integer 7.
  EXPECT_EQ(out["calls"], Json::parse(R"([{"fn":"useSkill","arg":5001},{"fn":"switchPet","arg":3},
                                         {"fn":"useSkill","arg":7}])"));
  // The whole object is compared, so a field added to the context has to be added here too.
  // Left-out numbers and booleans print as zero and false, left-out objects as null. The last
  // useSkill sets action and skill_id 7, while catch_time 3 remains from the switchPet before it.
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
  // Three runs of three calls each give 9 entries, and the round goes from 4 to 7 because each run
  // adds one to what the last one left.
  EXPECT_EQ(out["calls"].size(), 9u);
  EXPECT_EQ(out["context"]["round"], 7);
  EXPECT_EQ(out["runs"],
            Json::parse(R"([{"decision":true,"error":null},{"decision":true,"error":null},
                                        {"decision":true,"error":null}])"));

  // An unset callback is never reached; the script's call does nothing.
  run = RunHook(script, {"--context", context, "--unset", "use-skill"});
  ASSERT_EQ(run.status, 0) << run.err;
  out = run.json();
  // Both useSkill calls are gone from the log and raise no error. With them unset, switchPet is
  // the only callback that sets the action, hence "switch" where the first run ended with "skill".
  EXPECT_EQ(out["calls"], Json::parse(R"([{"fn":"switchPet","arg":3}])"));
  EXPECT_EQ(out["context"]["action"], "switch");
}

// The field holds a single-precision float, so 0.1 comes back as the double nearest to 0.1f, about
// 0.10000000149, and not as 0.1. JSON has no number for NaN or the infinities, so these are
// written as strings.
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
    // Only the 0.1 case gets here. Equality without a tolerance requires the printed number to
    // have enough digits to give back the exact float.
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
  // These are the two ends of a signed 8-bit integer; BadInputIsAUsageError has the first value
  // past them, 128, refused.
  EXPECT_EQ(run.json()["context"]["our_attack"]["status"], Json::parse("[-128, 127]"));
}

// The start of the error tells which stage failed: compiling, running the top level, finding
// hookAction, or calling it. The last case fails because no --context is given, so ctx.our is not
// set and reading hp from it throws.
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
    // A failing script is status 1 and still prints its JSON result, with a decision of false.
    // Status 2 is for bad input, which prints nothing on standard output.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.one_error_line()) << run.err;
    Json out = run.json();
    EXPECT_EQ(out["decision"], false);
    // rfind with position 0 tests for a prefix. The expected texts end after the line number, so
    // the engine's column and wording can change without breaking the test.
    EXPECT_EQ(out["error"].get<std::string>().rfind(c.error_start, 0), 0u) << out["error"];
  }
  // Calls made before the failure stay in the log.
  EXPECT_EQ(RunHook("useSkill(1); throw new Error('top');").json()["calls"].size(), 1u);
}

// The path does not exist, yet the run succeeds, so with --no-boss the script is not read. The
// decision is then true.
TEST(HookRun, NoBossNeedsNoScript) {
  ToolRun run = RunTool({"hook", "run", "--no-boss", "/nonexistent/boss.js"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.json()["decision"], true);
  EXPECT_EQ(RunTool({"hook", "run", "--no-boss"}).status, 0);
}

// Each case must end with status 2, a single error line and an empty standard output. Errors
// inside a context give the path to the value, such as skills[0] or our.hpp, and so the cases
// check that path along with the reason.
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
    EXPECT_EQ(run.out, "");
  }
}

// A script of `characters` code points, two bytes each past the hook, so
// that the limit is seen to count characters, not bytes.
std::string ScriptOfLength(size_t characters) {
  std::string script = "function hookAction() { return true; } //";
  // The hook text is 41 characters long, and `characters` must be at least that, since the
  // unsigned subtraction would wrap. For 1024 the pad is 983 characters, which makes 41 + 2 * 983
  // = 2007 bytes. The hook ends in //, so the padding is a comment and the script still runs.
  size_t pad = characters - script.size();
  for (size_t i = 0; i < pad; ++i) script += "\xc3\xa9";  // é
  return script;
}

// 1024 characters is the longest script that passes without a report and 1025 the shortest that
// gets one. Both are far over 1024 bytes, so counting bytes would fail the first.
TEST(HookScripts, LongerThanTheScriptColumnAreReportedButRun) {
  TempDir dir;
  std::string fits = dir.Write("fits.js", ScriptOfLength(1024));
  std::string too_long = dir.Write("long.js", ScriptOfLength(1025));

  EXPECT_EQ(RunTool({"hook", "run", fits}).status, 0);
  EXPECT_EQ(RunTool({"hook", "check", fits}).status, 0);
  // check reports what the column cannot store...
  ToolRun check = RunTool({"hook", "check", too_long});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(check.one_error_line()) << check.err;
  EXPECT_NE(check.err.find("script too long: 1025 characters"), std::string::npos) << check.err;
  // ...run warns and runs it: the runner has no length limit.
  ToolRun run = RunTool({"hook", "run", too_long});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: " + too_long + ": script too long: 1025 characters"),
            std::string::npos)
      << run.err;
}

// Separates scripts that do not compile from scripts that compile but have no top-level
// declaration of the hook. An async function and the spelling HookAction both count as a
// declaration; a variable or a nested function brings a warning.
TEST(HookCheck, SyntaxErrorsAndMissingHooks) {
  TempDir dir;
  struct Case {
    std::string name, script;
    Json line;  // of the syntax error; null when the script compiles
    bool warned;
  } cases[] = {
      {"good.js", "function hookAction(ctx) { return true; }", nullptr, false},
      {"upper.js", "async function HookAction() {}", nullptr, false},
      {"var.js", "var hookAction = function () {};", nullptr, true},
      {"nested.js", "function outer() { function hookAction() {} }", nullptr, true},
      {"broken.js", "function hookAction() {\n  return (;\n}", 2, false},
  };
  std::vector<std::string> args = {"hook", "check"};
  // All files go into one command in the order of the cases, which lets the loop below match
  // scripts[i] with cases[i].
  for (const Case& c : cases) args.push_back(dir.Write(c.name, c.script));

  ToolRun run = RunTool(args);
  // One script with a syntax error makes the whole command exit 1, although the other four
  // compile.
  EXPECT_EQ(run.status, 1);  // broken.js
  Json scripts = run.json()["scripts"];
  ASSERT_EQ(scripts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scripts[i]["file"], dir / c.name);
    if (c.line.is_null()) {
      EXPECT_TRUE(scripts[i]["error"].is_null()) << scripts[i];
    } else {
      EXPECT_EQ(scripts[i]["error"]["line"], c.line);
      EXPECT_TRUE(scripts[i]["error"]["column"].is_number());
      // The bad token is on the script's second line, so the message must start with the file's
      // path and ":2:".
      EXPECT_EQ(scripts[i]["error"]["message"].get<std::string>().rfind(dir / c.name + ":2:", 0),
                0u);
    }
    EXPECT_EQ(scripts[i]["warnings"].size(), c.warned ? 1u : 0u);
  }

  // Warnings alone pass.
  ToolRun warned = RunTool({"hook", "check", dir / "var.js"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_NE(warned.err.find("warning: no top-level function declaration"), std::string::npos);

  ToolRun missing = RunTool({"hook", "check", dir / "good.js", "/nonexistent.js"});
  // A file that cannot be read gives status 2 even when another script in the same command is
  // good.
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.one_error_line()) << missing.err;
}

// Help goes to standard output with status 0, while a usage error is one line on standard error
// with status 2.
TEST(Cli, HelpAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_part, err_part;
  } cases[] = {
      {{"--help"}, 0, "hook run", ""},
      {{"hook", "--help"}, 0, "usage: velmora hook check", ""},
      {{"hook", "run", "--help"}, 0, "--unset use-skill|switch-pet", ""},
      {{}, 2, "", "expected a command"},
      {{"hoook"}, 2, "", "unknown command \"hoook\""},
      {{"hook"}, 2, "", "expected a subcommand: run, check"},
      {{"hook", "walk"}, 2, "", "unknown subcommand \"walk\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status);
    // An empty out_part is found in any text, so the error cases put no condition on standard
    // output.
    EXPECT_NE(run.out.find(c.out_part), std::string::npos) << run.out;
    if (c.status != 0) {
      EXPECT_TRUE(run.one_error_line()) << run.err;
      EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace velmora::cli::testing
