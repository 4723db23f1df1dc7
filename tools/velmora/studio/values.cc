/*
 * Renders doubles, errors and JSON documents for output and reads bounded integers, signalling bad
 * text by an empty result.
 */
#include "tools/velmora/studio/values.h"

#include <charconv>
#include <cmath>

namespace velmora::cli {

Json Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

Json ErrorText(const Error& err) { return err ? Json(err.message()) : Json(nullptr); }

std::string JsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first foreign character, so `ptr` must reach the end: "12x" is
  // refused, as are "+5" and overflowing numbers.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    return std::nullopt;
  return value;
}

}  // namespace velmora::cli
