// The metadata settings of one declared field.
//
// A field's metadata is written as one text of settings separated by ";",
// each a keyword with an optional ":" and value, for example
//   "column:s_kill;type:jsonb;not null;default:'[]';comment:'BOSS技能'".
// Keywords are matched without regard to case or surrounding blanks; the
// value is everything after the first colon, kept as written (it may hold
// colons of its own).  Empty settings are ignored.
//
// The keywords form a closed set (kKeywords): a misspelt one is an error,
// not a setting that silently does nothing.  "index,priority" is in the set
// as written on the base record's time fields: its keyword, up to the first
// colon, is not "index", so it is no index membership and has no effect.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"

namespace velmora::schema {

// Every keyword a setting may use, upper-cased.
inline constexpr std::string_view kKeywords[] = {
    "COLUMN",         "TYPE",  "SIZE",        "NOT NULL",       "DEFAULT",        "COMMENT",
    "PRIMARYKEY",     "INDEX", "UNIQUEINDEX", "AUTOCREATETIME", "AUTOUPDATETIME", "-",
    "INDEX,PRIORITY",  // no effect (see above)
};

struct Setting {
  std::string keyword;  // upper-cased and trimmed: "NOT NULL", "UNIQUEINDEX"
  std::string value;    // as written after the first ':'; empty without one
};

class Settings {
 public:
  Settings() = default;
  // Fails on the first keyword outside kKeywords, naming it as written.
  static Result<Settings> Parse(std::string_view text);

  // `keyword` is given in upper case ("PRIMARYKEY").
  bool Has(std::string_view keyword) const;
  // The value of the last setting with that keyword.
  std::optional<std::string> Get(std::string_view keyword) const;

  // Every setting in the order written (index settings may repeat).
  const std::vector<Setting>& all() const { return settings_; }

 private:
  std::vector<Setting> settings_;
};

}  // namespace velmora::schema
