// Rendering of a field's `default` setting as the SQL of a DEFAULT clause.
//
// The rendering follows the field's value type, not the column type:
// integers render the number ("0"), floats their shortest form ("1.00" ->
// "1"), strings a quoted literal after stripping quotes from both ends
// ("''" -> "''"), lists and objects the setting as written ("'[]'").  A
// setting holding both parentheses, or reading "null", is written as is.
// Time fields read the setting as a date and/or time of day; a time of day
// alone takes the current date in the process's local time zone, so "0"
// is midnight of today: '2025-06-01 00:00:00'.
//
// Text written as is must look like one SQL value (a literal, a number,
// null, or a call like now()); anything else is refused, so a declaration
// cannot smuggle another statement into a DEFAULT clause.
#pragma once

#include <string>
#include <string_view>

#include "common/utils/error.h"
#include "platform/schema/value.h"

namespace velmora::schema {

Result<std::string> RenderDefault(const ValueType& type, std::string_view setting, TimePoint now);

// Whether `text` is a plain SQL type name such as "varchar(255)", "int[]"
// or "decimal(6,2)".
bool IsPlainSqlType(std::string_view text);

}  // namespace velmora::schema
