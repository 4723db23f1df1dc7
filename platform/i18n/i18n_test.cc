/*
 * Tests the folder search and the translation of texts against real files in scratch directories.
 * Each test builds its own tree, then calls FindFolder() directly or points a Manager at the
 * folder; the last test changes the working directory instead, so that the default search runs.
 */
#include "platform/i18n/i18n.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace velmora::i18n {
namespace {
namespace fs = std::filesystem;

// A scratch directory, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "i18n_test_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
    // writable string.
    path = mkdtemp(templ.data());
  }
  ~TempDir() { fs::remove_all(path); }
  void Write(const std::string& rel, const std::string& content) const {
    fs::create_directories((path / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the content is on file before a
    // Manager reads it.
    std::ofstream(path / rel) << content;
  }
};

TEST(I18n, FolderSearchOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;  // "root/folder" pairs created
    std::string expected;           // "root/folder", or "" for none
  };
  const Case cases[] = {
      {"nothing anywhere", {}, ""},
      {"plain i18n", {"a/i18n"}, "a/i18n"},
      {"manifest/i18n outranks the rest",
       {"a/i18n", "a/manifest/config/i18n", "a/manifest/i18n"},
       "a/manifest/i18n"},
      {"manifest/config/i18n before i18n",
       {"a/i18n", "a/manifest/config/i18n"},
       "a/manifest/config/i18n"},
      {"the first root wins for one name", {"b/i18n", "a/i18n"}, "a/i18n"},
      {"a better name in a later root wins", {"a/i18n", "b/manifest/i18n"}, "b/manifest/i18n"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so folders made for one case cannot satisfy the next.
    TempDir tmp;
    for (const std::string& d : c.dirs) fs::create_directories(tmp.path / d);
    std::string found = FindFolder({(tmp.path / "a").string(), (tmp.path / "b").string()});
    EXPECT_EQ(found, c.expected.empty() ? "" : (tmp.path / c.expected).string()) << c.name;
  }
}

TEST(I18n, DefaultRootsStartWithTheWorkingDirectory) {
  std::vector<std::string> roots = DefaultSearchRoots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0], fs::current_path().string());
}

TEST(I18n, TranslatesPlaceholders) {
  TempDir tmp;
  // The [battle] table comes last because every key after its header belongs to it; "hello"
  // written below it would become "battle.hello".
  tmp.Write("i18n/en.toml", "hello = \"Hello\"\nname = \"world\"\n[battle]\nwin = \"Victory\"\n");
  tmp.Write("i18n/zh-CN.toml", "hello = \"你好\"\n");
  Manager m(Options{.path = (tmp.path / "i18n").string()});
  EXPECT_EQ(m.Language(), "en");

  struct Case {
    const char* text;
    const char* language;
    const char* expected;
  };
  const Case cases[] = {
      {"{#hello}, {#name}!", "en", "Hello, world!"},
      {"{#battle.win}", "en", "Victory"},
      {"{#hello}", "zh-CN", "你好"},
      {"{#name}", "zh-CN", "{#name}"},  // no translation: left as is
      {"{#hello}", "fr", "{#hello}"},   // no such language
      {"plain text", "en", "plain text"},
      {"{#}", "en", "{#}"},                  // empty key
      {"{#hello", "en", "{#hello"},          // unclosed
      {"{#hello}}", "en", "Hello}"},         // shortest text between the delimiters
      {"{#a{#hello}", "en", "{#a{#hello}"},  // the key is "a{#hello"
  };
  for (const Case& c : cases) EXPECT_EQ(m.Translate(c.text, c.language), c.expected) << c.text;

  m.SetLanguage("zh-CN");
  // The files were loaded by the calls above, so changing the language only selects another map.
  EXPECT_EQ(m.Translate("{#hello}"), "你好");
}

TEST(I18n, CustomDelimitersAndBrokenFiles) {
  TempDir tmp;
  tmp.Write("i18n/en.toml", "hello = \"Hello\"\n");
  // A key without a value is a TOML syntax error, which makes Load() report this file while
  // en.toml beside it stays usable.
  tmp.Write("i18n/de.toml", "hello = \n");
  Manager m(Options{
      .delimiter_left = "<<", .delimiter_right = ">>", .path = (tmp.path / "i18n").string()});
  Error err = m.Load();
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("de.toml"), std::string::npos) << err.message();
  // With other delimiters set, "{#hello}" is ordinary text and is copied through.
  EXPECT_EQ(m.Translate("<<hello>> {#hello}"), "Hello {#hello}");
  EXPECT_EQ(m.Translate("<<hello>>", "de"), "<<hello>>");
}

TEST(I18n, NoFolderMeansNoTranslations) {
  TempDir tmp;
  fs::path old = fs::current_path();
  // The working directory belongs to the whole process, so it is restored below, before the
  // scratch directory is removed.
  fs::current_path(tmp.path);
  Manager m;
  EXPECT_FALSE(m.Load());
  fs::current_path(old);
  // Load() has already run, so this call uses its empty maps and does not search again from the
  // restored directory.
  EXPECT_EQ(m.Translate("{#hello}"), "{#hello}");
}

}  // namespace
}  // namespace velmora::i18n
