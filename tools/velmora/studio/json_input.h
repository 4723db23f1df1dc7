// JSON documents given to the tool as input.
#pragma once

#include <cstddef>
#include <string>

#include "common/utils/error.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {

// Deeper than any record the tool reads (a battle context is four levels
// deep); refusing more keeps every later walk over the document shallow.
inline constexpr int kMaxJsonDepth = 64;

// Parses `text`, read from `source`; the error names the source and the
// line and column of the fault, or the nesting limit.
Result<Json> ParseJson(const std::string& source, const std::string& text);

// A short description of `value` for an error message: scalars as written
// (long strings cut), arrays and objects by kind and size, so the message
// stays one short line whatever the input holds.
std::string DescribeJson(const Json& value);

// `text` cut to at most `max_bytes` bytes on a character boundary, with
// "..." when cut.
std::string Abbreviate(const std::string& text, size_t max_bytes);

}  // namespace velmora::cli
