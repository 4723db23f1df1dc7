/*
 * Decodes a value from outside into a record's member, then checks that the member's column holds
 * it unchanged. FitField deals with null and the decoding; ColumnFits then picks an integer,
 * decimal or text check by the column's canonical type. Each check answers a text that is empty
 * when the value fits and otherwise gives the reason. The member is written before the column is
 * checked, so after a refusal the row must not be stored.
 */
#include "platform/schema/field_fit.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/utils/utf8.h"
#include "platform/schema/ddl.h"

namespace velmora::schema {
namespace {

// The range of an integer column type, or nullopt for other types.
std::optional<std::pair<int64_t, int64_t>> IntegerBounds(std::string_view base) {
  if (base == "int2" || base == "int2[]") return std::pair<int64_t, int64_t>{INT16_MIN, INT16_MAX};
  if (base == "int4" || base == "int4[]") return std::pair<int64_t, int64_t>{INT32_MIN, INT32_MAX};
  if (base == "int8" || base == "int8[]") return std::pair<int64_t, int64_t>{INT64_MIN, INT64_MAX};
  return std::nullopt;
}

std::string IntegerFits(const Json& v, std::pair<int64_t, int64_t> bounds) {
  // A JSON number held as unsigned is compared as uint64_t: read as int64_t, 18446744073709551615
  // would turn into -1 and seem to fit. It needs no lower check, as the lower bounds here are
  // negative. A float, even 1.0, fails the integer test.
  bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(bounds.second)
                                     : v.is_number_integer() && v.get<int64_t>() >= bounds.first &&
                                           v.get<int64_t>() <= bounds.second;
  if (fits) return "";
  return v.dump() + " is out of the column's range " + std::to_string(bounds.first) + ".." +
         std::to_string(bounds.second);
}

std::string TextFits(const std::string& text, const TypeName& type) {
  if (text.find('\0') != std::string::npos) return "a NUL character cannot be stored";
  if (!utf8::IsValid(text)) return "not valid UTF-8";
  // Without a length argument varchar is unbounded. The count is in characters, as PostgreSQL
  // counts them, not in bytes.
  bool bounded = (type.base == "varchar" || type.base == "bpchar") && !type.args.empty();
  if (bounded && utf8::Length(text) > static_cast<size_t>(type.args[0]))
    return std::to_string(utf8::Length(text)) + " characters, the column holds " +
           std::to_string(type.args[0]) + " at most";
  return "";
}

// numeric(p,s): at most p-s digits before the point and s after it, so
// that the column stores the number without rounding.
std::string DecimalFits(const Json& v, const TypeName& type) {
  if (type.args.empty() || !v.is_number()) return "";
  int precision = type.args[0], scale = type.args.size() > 1 ? type.args[1] : 0;
  double number = v.get<double>();
  // For numeric(6,2) the limit is 10^4: 9999.99 passes and 10000 does not.
  if (std::fabs(number) >= std::pow(10.0, precision - scale))
    return v.dump() + " has more than " + std::to_string(precision - scale) +
           " digits before the point";
  double scaled = number * std::pow(10.0, scale);
  // Doubles seldom hold decimals exactly: 0.29 * 100 comes to just under 29, hence the tolerance.
  // With scale 2, 1.255 gives about 125.5, half a unit from a whole number, and is refused.
  if (std::fabs(scaled - std::round(scaled)) > 1e-6 * std::max(1.0, std::fabs(scaled)))
    return v.dump() + " has more than " + std::to_string(scale) + " decimals";
  return "";
}

std::string ColumnFits(const Column& column, const Json& stored) {
  TypeName type = CanonicalType(column.type);
  if (auto bounds = IntegerBounds(type.base)) {
    if (stored.is_array()) {
      for (size_t i = 0; i < stored.size(); ++i) {
        std::string problem = IntegerFits(stored[i], *bounds);
        if (!problem.empty()) return "element " + std::to_string(i) + ": " + problem;
      }
      return "";
    }
    return stored.is_number() ? IntegerFits(stored, *bounds) : "";
  }
  if (type.base == "numeric") return DecimalFits(stored, type);
  if (stored.is_string()) return TextFits(stored.get_ref<const std::string&>(), type);
  return "";
}

}  // namespace

std::string FitField(const Column& column, const FlatField& field, void* row, const Json& value) {
  // Checked before the type's own rule, so that a NOT NULL column gives the same reason whether or
  // not the member is nullable.
  if (value.is_null() && column.not_null) return "a value is required (NOT NULL)";
  if (value.is_null() && !field.ops->type.nullable) return "expected a value, got null";
  void* member = field.get_mut(row);
  if (Error err = field.ops->from_json(member, value)) return err.message();
  if (field.ops->absent(member)) return "";
  // What the member now holds is what will be stored: check that form, so
  // that a list column is checked element by element.
  return ColumnFits(column, field.ops->to_json(member));
}

bool IsSystemColumn(const Column& column, const FlatField& field) {
  return column.name == "id" || column.auto_increment || column.name == kDeletedAtColumn ||
         field.settings.Has("AUTOCREATETIME") || field.settings.Has("AUTOUPDATETIME");
}

}  // namespace velmora::schema
