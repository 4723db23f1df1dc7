// RunHookTrial's own limits, in process.
#include "tools/velmora/studio/hook_trial.h"

#include <gtest/gtest.h>

namespace velmora::cli {
namespace {

TEST(HookTrial, TimeBudgetStopsFurtherCallsAndSaysSo) {
  HookTrialRequest request;
  request.script = "function hookAction() { for (;;) {} }";
  request.repeat = 5;
  request.time_budget = std::chrono::milliseconds(1);
  HookTrial trial = RunHookTrial(request);
  ASSERT_EQ(trial.status, TrialStatus::kScriptFailed) << trial.message;
  EXPECT_EQ(trial.output["runs"].size(), 1u);
  EXPECT_EQ(trial.output["runs_dropped"], 0);
  ASSERT_EQ(trial.warnings.size(), 1u);
  EXPECT_EQ(trial.warnings[0], "stopped after 1 of 5 calls: the time budget of 1 ms is spent");
  EXPECT_EQ(trial.output["warnings"], Json(trial.warnings));

  request.script = "function hookAction() { return 1; }";
  request.time_budget = std::chrono::minutes(1);
  trial = RunHookTrial(request);
  EXPECT_EQ(trial.output["runs"].size(), 5u);
  EXPECT_TRUE(trial.warnings.empty());
}

// Hints come from where and how the script failed, never from text the
// script can put in its own error.
TEST(HookTrial, HintsFollowTheFailureNotItsText) {
  struct Case {
    const char* name;
    const char* script;
    bool console;
    const char* hint_has;  // null: no hint
  };
  const Case cases[] = {
      {"console without the flag", "function hookAction() {\n  console.log(1);\n}", false,
       "--console"},
      {"console with the flag", "function hookAction() { console.log(1); }", true, nullptr},
      {"another name starting with console", "function hookAction() { consoleX.log(1); }", false,
       nullptr},
      {"console's message thrown by the script",
       "function hookAction() { throw new Error('console is not defined'); }", false, nullptr},
      {"name the record does not have",
       "'use strict'; function hookAction(c) { c.no_such_field = 1; }", false,
       "not a field of that record"},
      {"record message thrown by the script",
       "function hookAction() { throw new TypeError('Proxy is not extensible'); }", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookTrialRequest request;
    request.script = c.script;
    request.console = c.console;
    HookTrial trial = RunHookTrial(request);
    if (!c.hint_has) {
      EXPECT_TRUE(trial.output["hint"].is_null()) << trial.output["hint"];
      continue;
    }
    ASSERT_TRUE(trial.output["hint"].is_string()) << trial.output["error"];
    EXPECT_NE(trial.output["hint"].get<std::string>().find(c.hint_has), std::string::npos);
  }
}

// What the script changed is told from the context as the call got it:
// fields the request left out are there with their defaults, so that
// they are not taken for the script's changes.
TEST(HookTrial, TheContextBeforeHasTheDefaultsFilledIn) {
  HookTrialRequest request;
  request.script = "function hookAction(c) { useSkill(7); return true; }";
  request.context_json = R"({"round": 3})";
  HookTrial trial = RunHookTrial(request);
  ASSERT_EQ(trial.status, TrialStatus::kOk) << trial.message;
  const Json& before = trial.output["context_before"];
  const Json& after = trial.output["context"];
  EXPECT_EQ(before["round"], 3);
  std::vector<std::string> changed;
  for (auto& [key, value] : after.items()) {
    ASSERT_TRUE(before.contains(key)) << key;
    if (before[key] != value) changed.push_back(key);
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"action", "skill_id"}));

  request.context_json.reset();
  request.arg = "true";
  EXPECT_TRUE(RunHookTrial(request).output["context_before"].is_null());
}

}  // namespace
}  // namespace velmora::cli
