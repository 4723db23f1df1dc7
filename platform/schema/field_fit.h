// Taking a value from outside (an edit form, an API call) into one field of
// a declared record, so that what is stored is exactly what was sent: the
// value must decode into the member as its declaration says (type, range,
// list and object shapes) and the column must hold it unchanged (its length
// in characters, its integer width, its decimal digits, NOT NULL).  A value
// that does not fit is refused with the reason, never cut or rounded.
#pragma once

#include <string>

#include "platform/schema/record.h"
#include "platform/schema/table.h"

namespace velmora::schema {

// Decodes `value` into the member of `field` inside `row` and checks that
// `column` (the field's column) holds it as it is.  Answers the problem, or
// an empty text when the value fits; the member may be changed either way.
std::string FitField(const Column& column, const FlatField& field, void* row, const Json& value);

// Whether the column is written by the system rather than by an edit: the
// row's id, the creation and update stamps, the soft-deletion time.  Other
// key columns (a map's own map_id) are edited like any column.
bool IsSystemColumn(const Column& column, const FlatField& field);

// The column that marks a row deleted, where a table has one.
inline constexpr const char* kDeletedAtColumn = "deleted_at";

}  // namespace velmora::schema
