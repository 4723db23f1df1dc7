// Reading cells of binary query results (BinaryRows): the wire forms of the
// types a configuration table uses.  Every reader checks the cell's length
// and shape, so a cell of another type or a damaged one is an error, never
// a read past its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/utils/error.h"

namespace velmora::pg::binary {

// Type OIDs (the catalog's fixed ones).
inline constexpr uint32_t kBool = 16;
inline constexpr uint32_t kInt8 = 20;
inline constexpr uint32_t kInt2 = 21;
inline constexpr uint32_t kInt4 = 23;
inline constexpr uint32_t kText = 25;
inline constexpr uint32_t kJson = 114;
inline constexpr uint32_t kFloat4 = 700;
inline constexpr uint32_t kFloat8 = 701;
inline constexpr uint32_t kInt2Array = 1005;
inline constexpr uint32_t kInt4Array = 1007;
inline constexpr uint32_t kInt8Array = 1016;
inline constexpr uint32_t kBpchar = 1042;
inline constexpr uint32_t kVarchar = 1043;
inline constexpr uint32_t kTimestampTz = 1184;
inline constexpr uint32_t kJsonb = 3802;

bool IsInt(uint32_t type);       // int2, int4, int8
bool IsFloat(uint32_t type);     // float4, float8
bool IsText(uint32_t type);      // text, varchar, bpchar, json: the bytes are the text
bool IsIntArray(uint32_t type);  // int2[], int4[], int8[]

Result<bool> Bool(std::string_view cell);
Result<int64_t> Int(std::string_view cell);   // 2, 4 or 8 bytes
Result<double> Float(std::string_view cell);  // 4 or 8 bytes
// A timestamptz; infinite times have no time point and are errors.
Result<std::chrono::system_clock::time_point> TimestampTz(std::string_view cell);
// The JSON text of a jsonb cell (after its version byte).
Result<std::string_view> JsonbText(std::string_view cell);
// A one-dimensional integer array (an empty array has no dimension); NULL
// elements are errors.
Result<std::vector<int64_t>> IntArray(std::string_view cell);

}  // namespace velmora::pg::binary
