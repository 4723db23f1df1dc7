// velmora words check, end to end, with word lists in a temporary directory.
#include <string>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "platform/wordfilter/wordlists.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

// A words directory with every built-in list present; two hold words.
void WriteLists(const TempDir& dir, const std::string& sub) {
  // A list that is absent produces a warning on the error stream, so even the unused ones are
  // created, empty.
  for (const std::string& file : wordfilter::BuiltinListFiles()) dir.Write(sub + "/" + file, "");
  // Comes after the loop so that the words are the last thing written. "badword" ends in "word",
  // the entry of the other list, so one piece of text can match both.
  dir.Write(sub + "/violence.txt", "badword\n坏词\n");
  dir.Write(sub + "/temp.txt", "word\n");
}

TEST(WordsCheck, MatchesWithPositions) {
  TempDir dir;
  WriteLists(dir, "lists");
  ToolInput input{.env = {{"VELMORA_WORDS_DIR", dir / "lists"}}};

  ToolRun run = RunTool({"words", "check", "一个坏词 and a badword"}, input);
  // Status 1 means something matched; the second run below gets 0 for no match.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  Json out = run.json();
  EXPECT_EQ(out["dir"], dir / "lists");
  // Offsets count from zero. The first two characters take 3 bytes each, so the match starts at
  // byte 6, character 2. It ends at byte 12, character 4, and the 7 ASCII characters of " and a "
  // lead to 19 and 11. "word" lies 3 further on, inside "badword", and is reported as well.
  EXPECT_EQ(out["matches"], Json::parse(R"([
      {"word": "坏词", "byte_offset": 6, "char_offset": 2},
      {"word": "badword", "byte_offset": 19, "char_offset": 11},
      {"word": "word", "byte_offset": 22, "char_offset": 14}])"));

  // The argument "-" makes the tool take the text from standard input; the environment set above
  // still applies.
  input.stdin_text = "nothing to see\n";
  run = RunTool({"words", "check", "-"}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.json()["matches"], Json::array());
}

TEST(WordsCheck, DirectoryFromTheConfigurationFile) {
  TempDir dir;
  WriteLists(dir, "mine");
  dir.Write("config.toml", "[velmora.words]\ndir = \"" + dir / "mine" + "\"\n");
  // No environment variable is given here, so the directory can come only from the config.toml in
  // the working directory.
  ToolRun run = RunTool({"words", "check", "badword"}, {.cwd = dir.path()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.json()["dir"], dir / "mine");
}

TEST(WordsCheck, MissingListsWarnOnOneLine) {
  TempDir dir;
  dir.Write("partial/temp.txt", "word\n");
  ToolRun run =
      RunTool({"words", "check", "a word"}, {.env = {{"VELMORA_WORDS_DIR", dir / "partial"}}});
  // The one list that did load is still used, and its match decides the status.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.one_error_line()) << run.err;
  EXPECT_NE(run.err.find("8 word list(s) not loaded"), std::string::npos) << run.err;
  EXPECT_EQ(run.json()["matches"].size(), 1u);
}

TEST(WordsCheck, NothingLoadedIsNotAClean) {
  TempDir dir;
  for (const std::string& file : wordfilter::BuiltinListFiles()) dir.Write("empty/" + file, "\n\n");
  // Two ways to end up with no words: the directory does not exist, or its lists hold only blank
  // lines.
  for (std::string words_dir : {dir / "nowhere", dir / "empty"}) {
    SCOPED_TRACE(words_dir);
    ToolRun run =
        RunTool({"words", "check", "bomb making"}, {.env = {{"VELMORA_WORDS_DIR", words_dir}}});
    // Status 2 rather than 0, so that a caller cannot mistake an unchecked text for one without
    // matches.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("no words loaded from " + words_dir + "; nothing was checked"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.json()["words"], 0);
  }
}

}  // namespace
}  // namespace velmora::cli::testing
