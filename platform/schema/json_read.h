// Reading JSON text into a document in time linear in its size, with a
// bound on nesting.
//
// The library's own reader is linear too, but only without a callback: the
// usual depth check through its callback searches the enclosing container
// at the end of every object, and an ordered object searches its members at
// every key, so a list of many small objects or an object of many keys
// takes quadratic time.  ReadJson counts its own depth and finds repeated
// keys of a large object through an index (the last value wins, as in the
// library).
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/utils/error.h"

namespace velmora::schema {

using Json = nlohmann::ordered_json;

// For text this program wrote itself (stored columns): no bound on nesting
// but memory, which the reader never turns into recursion.
inline constexpr size_t kAnyDepth = std::numeric_limits<size_t>::max();

// Errors: text that is not one JSON value is kInvalidInput with the
// library's message (its "[json.exception...] " tag included); a value,
// key or container inside more than `max_depth` open containers stops the
// read as kLimitReached / Limit::kRecursion ("nested deeper than N levels").
// So `max_depth` = N admits N + 1 nested empty containers, as the library's
// callback check did.
Result<Json> ReadJson(std::string_view text, size_t max_depth);

}  // namespace velmora::schema
