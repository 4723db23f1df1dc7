// The translation manager: replaces "{#key}" placeholders in a text by the
// key's translation in the current language.
//
// Translation files: one TOML file per language, "<folder>/<language>.toml"
// (for example i18n/en.toml, i18n/zh-CN.toml).  Keys are flat; a table
// prefixes its keys with its name and a dot, so
//
//   [battle]
//   win = "Victory"
//
// defines "battle.win".  Only text values are translations.
//
// The folder is Options::path when set; otherwise the first of
// "manifest/i18n", "manifest/config/i18n" and "i18n" that exists, each
// looked for under the working directory, then the executable's directory,
// then (for a binary inside this project's build tree) the source tree.  No
// folder means no translations: texts come back unchanged.  Files are read
// on first use.
//
// A placeholder is the shortest text between the delimiters ("{#" and "}"
// by default); one without a translation is left as it is.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"

namespace velmora::i18n {

struct Options {
  std::string language = "en";
  std::string delimiter_left = "{#";
  std::string delimiter_right = "}";
  std::string path;  // the translation folder; empty: searched
};

inline constexpr const char* kFolderNames[] = {"manifest/i18n", "manifest/config/i18n", "i18n"};

// Working directory, executable directory and, in the build tree, the
// source root; duplicates dropped.
std::vector<std::string> DefaultSearchRoots();
// The first folder of kFolderNames found under `roots` (names outrank
// roots); empty when there is none.
std::string FindFolder(const std::vector<std::string>& roots);

class Manager {
 public:
  explicit Manager(Options options = {});

  void SetLanguage(std::string language);
  std::string Language() const;
  // The folder in use; empty when none was found.
  std::string Folder() const;

  // `text` with its placeholders translated into the current language, or
  // into `language`.
  std::string Translate(std::string_view text) const;
  std::string Translate(std::string_view text, std::string_view language) const;
  // The translation of one key; empty when there is none.
  std::string Content(std::string_view key, std::string_view language) const;

  // Reads the translation files now; the first file that cannot be parsed
  // is reported (its translations are left out).  Later calls reread.
  Error Load() const;

 private:
  using Table = std::map<std::string, std::string, std::less<>>;
  void EnsureLoaded() const;

  Options options_;
  mutable std::mutex mu_;
  mutable bool loaded_ = false;
  mutable std::string folder_;
  mutable std::map<std::string, Table, std::less<>> languages_;
};

}  // namespace velmora::i18n
