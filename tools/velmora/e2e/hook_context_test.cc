// velmora hook context: the script API reference and its example.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

TEST(HookContext, EveryFieldIsDocumentedHereAndInTheReadme) {
  ToolRun run = RunTool({"hook", "context"});
  ASSERT_EQ(run.status, 0) << run.err;
  Json records = run.json()["records"];
  ASSERT_EQ(records.size(), 4u);
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  std::set<std::string> nouns;
  for (const Json& record : records) nouns.insert(record["record"].get<std::string>());
  for (const Json& record : records) {
    for (const Json& field : record["fields"]) {
      std::string name = field["name"];
      SCOPED_TRACE(record["record"].get<std::string>() + "." + name);
      EXPECT_FALSE(field["meaning"].get<std::string>().empty());
      EXPECT_FALSE(field["type"].get<std::string>().empty());
      EXPECT_NE(readme.str().find("| `" + name + "` |"), std::string::npos);
      // A record field names a record listed here (the page completes
      // its fields after a dot).
      if (field.contains("record")) {
        EXPECT_EQ(nouns.count(field["record"]), 1u);
      }
    }
  }
  std::map<std::string, Json> context_records;
  for (const Json& field : records[0]["fields"])
    context_records[field["name"]] = field.value("record", Json());
  EXPECT_EQ(context_records["our"], "pet");
  EXPECT_EQ(context_records["skills"], "skill");
  EXPECT_EQ(context_records["round"], Json());
}

TEST(HookContext, TheExampleIsCompleteAndAccepted) {
  ToolRun example = RunTool({"hook", "context", "--example"});
  ASSERT_EQ(example.status, 0) << example.err;
  Json context = example.json();

  // The example reads back unchanged, so it sets every field the output
  // shows.
  ToolRun echo =
      RunTool({"hook", "run", "--no-boss", "--context", "-"}, {.stdin_text = example.out});
  ASSERT_EQ(echo.status, 0) << echo.err;
  EXPECT_EQ(echo.json()["context"], context);
  for (const auto& [name, value] : context.items()) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(value.is_null());
    if (value.is_array()) {
      EXPECT_FALSE(value.empty());
    }
  }
}

}  // namespace
}  // namespace velmora::cli::testing
