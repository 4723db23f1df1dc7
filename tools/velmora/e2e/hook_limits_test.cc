// velmora hook run / hook check on hostile input: every case ends with its
// exit status and a bounded output, never a crash or runaway memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

std::string Nested(const std::string& key, size_t depth) {
  return "{\"" + key + "\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(HookLimits, HostileInputsEndCleanly) {
  TempDir dir;
  const std::string ok = dir.Write("ok.js", "function hookAction() { return true; }");
  const std::string flood =
      dir.Write("flood.js", "function hookAction() { for (;;) useSkill(1); }");
  const std::string big_list =
      dir.Write("biglist.js",
                "function hookAction(c) { c.our_attack = {}; c.our_attack.status.length = 60000;"
                " c.skills.length = 3000; return true; }");
  const std::string chatter =
      dir.Write("chatter.js", "function hookAction() { for (;;) console.log('x'.repeat(1e5)); }");
  const std::string long_error =
      dir.Write("longerror.js", "function hookAction() { throw new Error('x'.repeat(1 << 20)); }");
  const std::string huge_script = dir.Write("huge.js", std::string((1 << 20) + 1, '/'));
  const std::string deep = dir.Write("deep.json", Nested("round", 60));
  const std::string deep_wide = dir.Write("deepwide.json", Nested("round", 50000));
  const std::string deeper = dir.Write("deeper.json", Nested("nothing", 1000000));
  const std::string deep_ok = dir.Write("deepok.json", Nested("our", 60));
  const std::string huge_context =
      dir.Write("hugectx.json", "{\"action\":\"" + std::string((16 << 20), 'a') + "\"}");

  struct Case {
    std::vector<std::string> args;
    int status;
    size_t max_out;        // bytes of standard output
    std::string err_part;  // in the first line of standard error
  } cases[] = {
      // T1: deep values of the wrong type, or deeper than any context.
      {{"run", ok, "--context", deep},
       2,
       0,
       "round: expected an unsigned 32-bit integer, got an array of 1 item"},
      {{"run", ok, "--context", deep_wide}, 2, 0, "nested deeper than 64 levels"},
      {{"run", ok, "--context", deeper}, 2, 0, "nested deeper than 64 levels"},
      {{"run", ok, "--context", deep_ok}, 2, 0, "our: expected an object, got an array of 1 item"},
      // T2: callback calls are recorded up to a bound per run.
      {{"run", flood, "--repeat", "2"}, 1, 1 << 20, "time limit of 1000 ms exceeded"},
      // T3: long lists are printed cut short.
      {{"run", big_list}, 0, 1 << 20, ""},
      {{"run", chatter, "--console"}, 1, 5 << 20, "time limit"},
      {{"run", long_error, "--repeat", "3"}, 1, 3 << 20, "execute boss hookAction"},
      // T4: inputs over their size cap are refused after a bounded read.
      {{"run", "/dev/zero"}, 2, 0, "/dev/zero: too large for a script: more than 1 MiB"},
      {{"run", huge_script}, 2, 0, "too large for a script"},
      {{"run", ok, "--context", "/dev/zero"}, 2, 0, "too large for a context: more than 16 MiB"},
      {{"run", ok, "--context", huge_context}, 2, 0, "too large for a context"},
      {{"check", "/dev/zero"}, 2, 1024, "too large for a script"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"hook"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, c.status) << run.err.substr(0, 500);
    EXPECT_LE(run.out.size(), c.max_out);
    EXPECT_LE(run.err.size(), 2048u) << run.err.substr(0, 500);
    EXPECT_NE(run.err.substr(0, run.err.find('\n')).find(c.err_part), std::string::npos)
        << run.err.substr(0, 500);
  }
}

TEST(HookLimits, WhatWasLeftOutIsCounted) {
  TempDir dir;
  ToolRun flood =
      RunTool({"hook", "run", "--repeat", "2",
               dir.Write("flood.js", "function hookAction() { for (;;) useSkill(1); }")});
  Json out = flood.json();
  EXPECT_EQ(out["calls"].size(), 2000u);
  EXPECT_GT(out["calls_dropped"].get<size_t>(), 0u);
  EXPECT_GT(out["runs"][0]["calls"].get<size_t>(), 1000u);

  ToolRun lists = RunTool({"hook", "run",
                           dir.Write("lists.js",
                                     "function hookAction(c) { c.our_attack = {status: [1, 2]};"
                                     " c.our_attack.prop.length = 5000; c.skills.length = 1001;"
                                     " c.action = '\u20ac'.repeat(3000); return true; }")});
  ASSERT_EQ(lists.status, 0) << lists.err;
  out = lists.json();
  EXPECT_EQ(out["context"]["our_attack"]["status"], Json::parse("[1, 2]"));
  EXPECT_EQ(out["context"]["our_attack"]["prop"].size(), 1000u);
  EXPECT_EQ(out["context"]["skills"].size(), 1000u);
  // 9,000 bytes of three-byte characters: the cut keeps whole ones.
  std::string euros;
  for (int i = 0; i < 4095 / 3; ++i) euros += "\u20ac";
  EXPECT_EQ(out["context"]["action"], euros);
  EXPECT_EQ(out["truncated"], Json::parse(R"([
      {"path": "skills", "length": 1001, "shown": 1000},
      {"path": "our_attack.prop", "length": 5000, "shown": 1000},
      {"path": "action", "length": 9000, "shown": 4095}])"));

  ToolRun errors = RunTool(
      {"hook", "run", "--repeat", "2",
       dir.Write("err.js", "function hookAction() { throw new Error('y'.repeat(5000)); }")});
  out = errors.json();
  // The runner's own text keeps the thrown message up to the engine's cut,
  // more than a run's entry shows.
  EXPECT_EQ(out["error"], "execute boss hookAction: boss_hook_action.js:1:31: Error: " +
                              std::string(4096, 'y') + "...");
  EXPECT_LE(out["runs"][0]["error"].get<std::string>().size(), 1024u + 3);

  // A function name in a stack entry is cut as thrown texts are.
  ToolRun named = RunTool({"hook", "run",
                           dir.Write("named.js",
                                     "var o = {['f'.repeat(5000)]() { throw 1; }};"
                                     " function hookAction() { o['f'.repeat(5000)](); }")});
  out = named.json();
  ASSERT_EQ(out["stack"].size(), 2u) << out["stack"].dump().substr(0, 300);
  EXPECT_EQ(out["stack"][0]["function"], std::string(4096, 'f') + "...");
}

}  // namespace
}  // namespace velmora::cli::testing
