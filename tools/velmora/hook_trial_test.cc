// RunHookTrial's own limits, in process.
#include "tools/velmora/hook_trial.h"

#include <gtest/gtest.h>

namespace velmora::cli {
namespace {

// The endless loop uses up the 1 ms in the first call, so the other four are not started. They do
// not count as dropped runs; the warning reports them instead.
TEST(HookTrial, TimeBudgetStopsFurtherCallsAndSaysSo) {
  HookTrialRequest request;
  request.script = "function hookAction() { for (;;) {} }";
  request.repeat = 5;
  request.time_budget = std::chrono::milliseconds(1);
  HookTrial trial = RunHookTrial(request);
  ASSERT_EQ(trial.status, kExitCheckFailed) << trial.message;
  EXPECT_EQ(trial.output["runs"].size(), 1u);
  EXPECT_EQ(trial.output["runs_dropped"], 0);
  ASSERT_EQ(trial.warnings.size(), 1u);
  EXPECT_EQ(trial.warnings[0], "stopped after 1 of 5 calls: the time budget of 1 ms is spent");
  EXPECT_EQ(trial.output["warnings"], Json(trial.warnings));

  // The same request, still with repeat 5, now has a script that returns at once, so a minute is
  // ample and no warning may appear.
  request.script = "function hookAction() { return 1; }";
  request.time_budget = std::chrono::minutes(1);
  trial = RunHookTrial(request);
  EXPECT_EQ(trial.output["runs"].size(), 5u);
  EXPECT_TRUE(trial.warnings.empty());
}

}  // namespace
}  // namespace velmora::cli
