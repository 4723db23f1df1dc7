// The conventions every velmora command follows: version, help, options,
// and an exit status that never reports success for lost output.
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "platform/wordfilter/wordlists.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

// Runs the tool with whole command lines and judges it by exit status, standard output and
// standard error. The first test walks the command listing of --help and asks each command found
// there for its own help. The others work in a temporary directory on tables of command lines: one
// pairs them with a status and a piece of text, one sends output to a device that cannot take it,
// and one compares terminal output with piped output. A refused command line and lost output both
// end in status 2.
TEST(Cli, VersionAndHelp) {
  for (const char* flag : {"--version", "-V"}) {
    ToolRun run = RunTool({flag});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("velmora ", 0), 0u) << run.out;
  }
  ToolRun help = RunTool({"--help"});
  ASSERT_EQ(help.status, 0);
  // Each listing line ends a sentence, never stops in the middle of one,
  // and each command has a help of its own with examples.
  size_t from = help.out.find("commands:\n");
  // The search starts at the heading, so blank lines before it do not end the listing. If no blank
  // line follows, to is npos and substr simply runs to the end of the text.
  size_t to = help.out.find("\n\n", from);
  // This has to stop the test: substr throws when it starts at npos.
  ASSERT_NE(from, std::string::npos) << help.out;
  std::istringstream listing(help.out.substr(from, to - from));
  std::vector<std::string> entries;
  for (std::string line; std::getline(listing, line);) {
    // Three spaces are tested before two, because a wrapped line also begins with two. The append
    // relies on an entry line having come first. The heading begins with no blank and matches
    // neither branch.
    if (line.rfind("   ", 0) == 0) {
      entries.back() += line;  // a wrapped entry goes on
    } else if (line.rfind("  ", 0) == 0) {
      entries.push_back(line);
    }
  }
  int commands = 0;
  for (const std::string& line : entries) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.back(), '.');
    std::istringstream words(line);
    std::string group, name;
    words >> group >> name;
    // A command without subcommands (serve) has its summary next.
    std::vector<std::string> path = {group};
    // A lower-case second word is taken as a subcommand, so the path becomes config, get, --help.
    // With a capitalised summary the path stays group, --help. The cast matters because islower is
    // undefined for negative char values.
    if (std::islower(static_cast<unsigned char>(name[0]))) path.push_back(name);
    path.push_back("--help");
    ToolRun own = RunTool(path);
    EXPECT_EQ(own.status, 0);
    EXPECT_NE(own.out.find("  -h, --help"), std::string::npos) << own.out;
    std::string command = path.size() == 3 ? group + " " + name : group;
    EXPECT_NE(own.out.find("\nexamples:\n  velmora " + command), std::string::npos) << own.out;
    ++commands;
  }
  // Without a lower bound an empty listing would pass, since the loop would have checked nothing.
  EXPECT_GE(commands, 7);
}

TEST(Cli, OptionsAreReadOrRefusedClearly) {
  TempDir dir;
  std::string file = dir.Write("etc/app.toml", "[server]\nname = \"short\"\n");
  // The -C row fails although the file exists, because etc holds only app.toml and a directory is
  // searched for a configuration name. The two -c rows pass the value apart and attached.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_or_err;  // expected in stdout (status 0) or stderr
  } cases[] = {
      {{"config", "get", "server.name", "-c", file}, 0, "\"short\""},
      {{"config", "get", "server.name", "-c" + file}, 0, "\"short\""},
      {{"config", "get", "server.name", "-C", dir / "etc"}, 1, "not found"},
      {{"config", "get", "server.nothing", "-d", "x"}, 0, "\"x\""},
      {{"config", "get", "server.name", "-x"}, 2, "unknown option -x"},
      {{"config", "get", "server.name", "--confg-file", file},
       2,
       "unknown option --confg-file; did you mean --config-file?"},
      {{"config", "get", "server.name", "--config-file="}, 2, "option --config-file needs a value"},
      {{"config", "get", "server.name", "-c"}, 2, "option -c needs a value"},
      {{"--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"confg", "get"}, 2, "did you mean \"config\"?"},
      {{"config", "gte"}, 2, "did you mean \"get\"?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // The top of this directory holds no configuration file, so the row with -d x has nothing but
    // its default to print.
    ToolRun run = RunTool(c.args, {.cwd = dir.path()});
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string& where = c.status == 0 ? run.out : run.err;
    EXPECT_NE(where.find(c.out_or_err), std::string::npos) << where;
  }
}

TEST(Cli, LostOutputIsAFailure) {
  TempDir dir;
  // The lists are written empty first and temp.txt after them, so its one word stands even if the
  // names overlap.
  for (const std::string& file : wordfilter::BuiltinListFiles()) dir.Write("w/" + file, "");
  dir.Write("w/temp.txt", "word\n");
  dir.Write("config.toml", "[server]\nname = \"n\"\n");
  std::vector<std::vector<std::string>> commands = {
      {"config", "show"}, {"config", "get", "server.name"}, {"words", "check", "clean"}, {"--help"},
      {"--version"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args.back());
    // Every write to /dev/full fails for lack of space. Short output may sit in a buffer until it
    // is flushed, so the failure can surface as late as the end of the run.
    ToolRun run = RunTool(
        args,
        {.env = {{"VELMORA_WORDS_DIR", dir / "w"}}, .cwd = dir.path(), .stdout_file = "/dev/full"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("write error: standard output"), std::string::npos) << run.err;
  }
}

TEST(Cli, ReadableOnATerminalJsonElsewhere) {
  TempDir dir;
  dir.Write("config.toml", "[server]\nname = \"alpha\"\n");
  dir.Write("boss.js", "function hookAction(ctx) { return true; }\n");
  const std::vector<std::vector<std::string>> commands = {
      {"config", "show"}, {"hook", "check", "boss.js"}, {"hook", "run", "boss.js"}};
  // Both settings name NO_COLOR, so the outcome does not hang on the shell that starts the test.
  const ToolInput::Env colour = {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}};
  const ToolInput::Env plain = {{"TERM", "xterm"}, {"NO_COLOR", "1"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    // Copies the command on each call, so added options do not pile up from one run to the next.
    auto with = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = command;
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
    };
    // A terminal gets the layout, coloured unless NO_COLOR says otherwise.
    ToolRun coloured = RunOnTerminal(command, {.env = colour, .cwd = dir.path()});
    EXPECT_EQ(coloured.status, 0) << coloured.out;
    EXPECT_NE(coloured.out.find("\033["), std::string::npos) << coloured.out;
    EXPECT_NE(coloured.out[0], '{') << coloured.out;
    ToolRun uncoloured = RunOnTerminal(command, {.env = plain, .cwd = dir.path()});
    EXPECT_EQ(uncoloured.out.find("\033["), std::string::npos) << uncoloured.out;
    EXPECT_NE(uncoloured.out[0], '{') << uncoloured.out;

    // -o json on a terminal and a pipe without -o give the same document.
    ToolRun asked = RunOnTerminal(with({"-o", "json"}), {.env = colour, .cwd = dir.path()});
    // The pipe gets the colour settings too, which shows that the kind of output alone selects
    // JSON.
    ToolRun piped = RunTool(command, {.env = colour, .cwd = dir.path()});
    Json from_terminal = asked.json(), from_pipe = piped.json();
    // Pointers let erase change the two documents themselves. Erasing an absent key does nothing,
    // so the same loop serves the commands without timings.
    for (Json* doc : {&from_terminal, &from_pipe}) {
      doc->erase("elapsed_us");  // hook run's timings
      doc->erase("runs");
    }
    EXPECT_EQ(from_terminal, from_pipe);

    // -o text into a pipe: the layout without colour.
    ToolRun text = RunTool(with({"-o", "text"}), {.env = colour, .cwd = dir.path()});
    EXPECT_EQ(text.out.find("\033["), std::string::npos) << text.out;
    EXPECT_NE(text.out[0], '{') << text.out;
  }
  ToolRun wrong = RunTool({"config", "show", "-o", "yaml"}, {.cwd = dir.path()});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("option -o: expected text or json, got \"yaml\""), std::string::npos)
      << wrong.err;
}

}  // namespace
}  // namespace velmora::cli::testing
