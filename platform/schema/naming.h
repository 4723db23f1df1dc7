// Names derived from a declaration: column names from field names, and
// index names from the table and the field.
#pragma once

#include <string>
#include <string_view>

namespace velmora::schema {

// The column name of a field without a `column` setting: known initialisms
// are capitalised first ("MonID" -> "MonId"), then the name is lowered with
// "_" before each word ("MonId" -> "mon_id", "CDKCode" -> "cdk_code").
std::string ColumnName(std::string_view field_name);

// "idx_<table>_<column name of field>", with dots turned into "_".  Names
// longer than kMaxIdentifier characters keep their first 56 characters and
// end in the first 8 hex digits of the SHA-1 of the full name.
std::string DefaultIndexName(std::string_view table, std::string_view field_name);

inline constexpr size_t kMaxIdentifier = 64;

// Cuts `name` to kMaxIdentifier characters as DefaultIndexName does.
std::string ShortenIdentifier(std::string name);

}  // namespace velmora::schema
