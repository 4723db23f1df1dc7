// The man page and the bash completion the build writes: every command the
// tool lists, with every option its own --help lists, is in both.
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/utils/file.h"
#include "platform/config/test_support.h"
#include "testing/child_process.h"
#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

using config::testing::TempDir;

struct Listed {
  std::string group, name;  // name empty for a command without a subcommand
  std::string Path() const { return name.empty() ? group : group + " " + name; }
  std::vector<std::string> options;  // "--name" and "-x", as the command's help lists them
};

// Every command of "velmora --help", with the options of its own help.
std::vector<Listed> ListedCommands() {
  ToolRun help = RunTool({"--help"});
  size_t from = help.out.find("commands:\n");
  std::istringstream listing(help.out.substr(from, help.out.find("\n\n", from) - from));
  std::vector<Listed> out;
  for (std::string line; std::getline(listing, line);) {
    if (line.rfind("  ", 0) != 0 || line.rfind("   ", 0) == 0) continue;
    Listed c;
    std::istringstream(line) >> c.group >> c.name;
    // A subcommand is a lower-case word; what follows a command without one
    // is its synopsis or summary.
    if (c.name.empty() || !std::islower(static_cast<unsigned char>(c.name[0]))) c.name.clear();
    std::string own =
        (c.name.empty() ? RunTool({c.group, "--help"}) : RunTool({c.group, c.name, "--help"})).out;
    std::string options = own.substr(own.find("\noptions:\n"));
    static const std::regex kOption(R"((^|\n) +(-[A-Za-z], )?(--[a-z-]+))");
    for (std::sregex_iterator it(options.begin(), options.end(), kOption), end; it != end; ++it) {
      if ((*it)[2].matched) c.options.push_back((*it)[2].str().substr(0, 2));
      c.options.push_back((*it)[3].str());
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::string Generated(const char* path) {
  Result<std::string> text = ReadFile(path);
  EXPECT_FALSE(text.err) << path << ": " << text.err.message();
  return text.value;
}

TEST(ToolDocs, ManPageCoversEveryCommandAndOption) {
  std::string page = Generated(VELMORA_MAN_PAGE);
  for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH COMMANDS", ".SH \"EXIT STATUS\"",
                              ".SH ENVIRONMENT", ".SH FILES", ".SH EXAMPLES"})
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  // A variable of a key only start-up reads, and the facility's own.
  for (const char* variable : {"VELMORA_DATABASE_MIGRATIONLOCKWAIT", "ZOVI_CONFIG_FILE"})
    EXPECT_NE(page.find(".B " + std::string(variable) + "\n"), std::string::npos) << variable;
  // Nothing of the machine that built it.
  EXPECT_EQ(page.find(VELMORA_SOURCE_DIR), std::string::npos);

  std::vector<Listed> commands = ListedCommands();
  ASSERT_FALSE(commands.empty());
  for (const Listed& c : commands) {
    SCOPED_TRACE(c.Path());
    size_t at = page.find(".SS \"velmora " + c.Path() + " [options]");
    ASSERT_NE(at, std::string::npos);
    std::string entry = page.substr(at, page.find("\n.SS ", at + 1) - at);
    for (const std::string& option : c.options) {
      std::string roff = std::regex_replace(option, std::regex("-"), "\\-");
      EXPECT_NE(entry.find(roff), std::string::npos) << option << "\n" << entry;
    }
    EXPECT_NE(entry.find("Examples:"), std::string::npos) << entry;
  }

  // groff reads it without a warning (but for lines a long address cannot fill).
  velmora::testing::ChildOptions quiet;
  quiet.separate_stderr = true;
  velmora::testing::ChildRun render = velmora::testing::RunChild(
      {"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-Wbreak", "-z", VELMORA_MAN_PAGE}, quiet);
  EXPECT_EQ(render.status, 0) << render.error;
  EXPECT_EQ(render.error, "");
}

// The words the completion offers for a command line whose last word is
// being completed (empty after a trailing blank).
std::set<std::string> Complete(const std::string& line, const std::string& cwd) {
  const std::string script =
      "source /usr/share/bash-completion/bash_completion || exit 3\n"
      "source \"$1\" || exit 3\n"
      "COMP_LINE=$2; COMP_POINT=${#COMP_LINE}\n"
      "read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
      "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "_velmora\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  velmora::testing::ChildOptions options;
  options.separate_stderr = true;
  options.cwd = cwd;
  velmora::testing::ChildRun run =
      velmora::testing::RunChild({"/bin/bash", "-c", script, "bash", VELMORA_COMPLETION,
                                  std::string(VELMORA_TOOL_PATH) + line},
                                 options);
  EXPECT_EQ(run.status, 0) << line << ": " << run.error;
  std::set<std::string> words;
  std::istringstream lines(run.output);
  for (std::string word; std::getline(lines, word);)
    if (!word.empty()) words.insert(word);
  return words;
}

TEST(ToolDocs, CompletionOffersTheToolsOwnWords) {
  TempDir dir;
  std::string config = dir.Write(
      "etc/app.toml",
      "[database.default]\nhost = \"127.0.0.1\"\n[database.stats]\nhost = \"127.0.0.1\"\n");
  dir.Write("boss.js", "");

  std::vector<Listed> commands = ListedCommands();
  std::set<std::string> groups;
  for (const Listed& c : commands) groups.insert(c.group);
  std::set<std::string> first = Complete(" ", dir.path());
  for (const std::string& group : groups) EXPECT_TRUE(first.count(group)) << group;
  EXPECT_TRUE(first.count("--help"));
  for (const std::string& word : first)  // never words of the help's prose
    EXPECT_TRUE(groups.count(word) || word[0] == '-') << word;

  for (const Listed& c : commands) {
    SCOPED_TRACE(c.Path());
    if (!c.name.empty()) {
      EXPECT_TRUE(Complete(" " + c.group + " ", dir.path()).count(c.name));
    }
    std::set<std::string> offered = Complete(" " + c.Path() + " -", dir.path());
    for (const std::string& option : c.options) EXPECT_TRUE(offered.count(option)) << option;
  }

  // Option values: listed values, groups of the named configuration, paths.
  struct Case {
    std::string line;
    std::set<std::string> offered;
  } cases[] = {
      {" hook run --unset ", {"use-skill", "switch-pet"}},
      {" data export --format j", {"json"}},
      {" schema plan -c " + config + " --group ", {"default", "stats"}},
      {" data check --config-file " + config + " --group s", {"stats"}},
      {" hook run --context bo", {"boss.js"}},
      {" hook check b", {"boss.js"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Complete(c.line, dir.path()), c.offered) << c.line;
}

}  // namespace
}  // namespace velmora::cli::testing
