// The plain values the studio reads and answers with, the same for every
// front end: JSON documents, numbers that read back exactly, errors as
// JSON, whole decimal numbers from text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/utils/error.h"

namespace velmora::cli {

using Json = nlohmann::ordered_json;

// A number that reads back exactly; the non-finite ones, which JSON cannot
// hold, as the texts "NaN", "Infinity" and "-Infinity".
Json Number(double value);

// An error as JSON: its full text, or null for no error.
Json ErrorText(const Error& err);

// `value` as compact JSON text.  Text that is not valid UTF-8 is written
// with replacement characters rather than failing.
std::string JsonText(const Json& value);

// Parses a whole decimal number in [min, max]; nullopt otherwise.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max);

}  // namespace velmora::cli
