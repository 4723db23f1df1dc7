/*
 * Checks the derived column and index names and the parsing of settings text. The column cases are
 * a table of field names and expected results, the index cases sit on both sides of the
 * 64-character limit, and the settings cases cover accepted text as well as refused keywords.
 */
#include "platform/schema/naming.h"

#include <gtest/gtest.h>

#include "platform/schema/settings.h"

namespace velmora::schema {
namespace {

// "HTTPSPort" passes through "HttpSPort", because HTTP matches first and leaves the S as a word of
// its own.
TEST(ColumnNameTest, DerivesSnakeCaseWithInitialisms) {
  const struct {
    const char* field;
    const char* column;
  } cases[] = {
      // the worked results
      {"MonID", "mon_id"},
      {"MalePetIDs", "male_pet_ids"},
      {"SKill", "s_kill"},
      {"Trait1Idx", "trait1_idx"},
      {"HP", "hp"},
      {"DV", "dv"},
      {"Shinyid", "shinyid"},
      {"CDKCode", "cdk_code"},
      // earlier initialisms win at the same position
      {"UserUID", "user_uid"},
      {"HTTPSPort", "http_s_port"},
      {"UIName", "ui_name"},
      {"UTF8Text", "utf8_text"},
      // runs of capitals and digits, trailing capitals, underscores
      {"ItemIDS", "item_id_s"},
      {"Material1", "material1"},
      {"IsOnline", "is_online"},
      {"A", "a"},
      {"aB", "a_b"},
      {"Already_Snake", "already_snake"},
      {"XMLHTTPRequest", "xml_http_request"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnName(c.field), c.column) << c.field;
}

TEST(IndexNameTest, DefaultNameAndShortening) {
  EXPECT_EQ(DefaultIndexName("config_gift_cdk", "CDKCode"), "idx_config_gift_cdk_cdk_code");
  EXPECT_EQ(DefaultIndexName("config_boss", "DeletedAt"), "idx_config_boss_deleted_at");
  EXPECT_EQ(DefaultIndexName("a.b", "X"), "idx_a_b_x");

  // 65 characters: cut to 56 plus the first 8 hex digits of the SHA-1.
  const std::string table(52, 't');
  const std::string full = "idx_" + table + "_" + "abcdefgh";  // 4 + 52 + 1 + 8
  ASSERT_EQ(full.size(), 65u);
  const std::string shortened = DefaultIndexName(table, "Abcdefgh");
  EXPECT_EQ(shortened.size(), 64u);
  EXPECT_EQ(shortened.substr(0, 56), full.substr(0, 56));
  // Both sides hash the same full name, so this shows that the two routes shorten alike; the
  // digest value itself is pinned by KnownDigest.
  EXPECT_EQ(shortened.substr(56), ShortenIdentifier(full).substr(56));
  EXPECT_EQ(shortened.find_first_not_of("0123456789abcdef", 56), std::string::npos);
  // Exactly 64 stays as it is.
  EXPECT_EQ(DefaultIndexName(std::string(51, 't'), "Abcdefgh").size(), 64u);
  // The prefix, the table and the separator fill 4 + 51 + 1 = 56 characters, so the column name
  // stands where a digest would otherwise start.
  EXPECT_EQ(DefaultIndexName(std::string(51, 't'), "Abcdefgh").substr(56), "abcdefgh");
}

TEST(ShortenIdentifierTest, KnownDigest) {
  // SHA-1 of 65 "a" characters starts with 11655326.
  EXPECT_EQ(ShortenIdentifier(std::string(65, 'a')), std::string(56, 'a') + "11655326");
}

TEST(SettingsTest, ParsesKeywordsAndValues) {
  Result<Settings> parsed = Settings::Parse(
      " column:s_kill ;TYPE:jsonb;;Not Null ;default:'[]';comment:'是否启用（1:启用，0:禁用）';"
      "index,priority:1;uniqueIndex:idx_a,priority:2");
  ASSERT_FALSE(parsed.err) << parsed.err.message();
  const Settings& s = parsed.value;
  // Space before a keyword is dropped, but space after a value stays part of it.
  EXPECT_EQ(s.Get("COLUMN"), "s_kill ");
  EXPECT_EQ(s.Get("TYPE"), "jsonb");
  EXPECT_TRUE(s.Has("NOT NULL"));
  EXPECT_EQ(s.Get("DEFAULT"), "'[]'");
  EXPECT_EQ(s.Get("COMMENT"), "'是否启用（1:启用，0:禁用）'");
  // A keyword runs to the first colon, so "index,priority:1" is stored under INDEX,PRIORITY,
  // whereas in the unique index setting the priority falls into the value.
  EXPECT_TRUE(s.Has("INDEX,PRIORITY"));
  EXPECT_FALSE(s.Has("INDEX"));
  EXPECT_EQ(s.Get("UNIQUEINDEX"), "idx_a,priority:2");
  EXPECT_EQ(s.all().size(), 7u);
  EXPECT_FALSE(s.Get("SIZE").has_value());
}

TEST(SettingsTest, RefusesAKeywordOutsideTheClosedSet) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           Case{"not nul;idnex", "unknown setting \"not nul\""},
           Case{"type:int; Idnex :x", "unknown setting \"Idnex\""},
           Case{"notnull", "unknown setting \"notnull\""},
           Case{"uniqueIndex,priority:2", "unknown setting \"uniqueIndex,priority\""},
       }) {
    // An unknown keyword is an error even after a valid "type:int", and the message quotes it
    // trimmed but in its original case.
    Result<Settings> parsed = Settings::Parse(c.text);
    EXPECT_EQ(parsed.err.message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velmora::schema
