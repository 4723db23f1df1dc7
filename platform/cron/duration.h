// Durations written as text, as in configuration files and "@every".
//
// A duration is a sequence of decimal numbers, each with an optional
// fraction and a unit: "300ms", "1.5h", "2h45m", "100us".  Units: ns, us
// (or µs), ms, s, m, h.  A bare number is a number of seconds ("5", "0.25").
// Negative durations are refused.  The result is rounded up to whole
// milliseconds, so a non-zero duration never becomes zero.
//
// Parsing never throws, whatever the text.  Errors: a text not in this
// form is "invalid duration ..."; a well-formed duration longer than
// kMaxDurationNanos, however many digits it has, "does not fit".  Both are
// invalid input; long texts are quoted cut short.
#pragma once

#include <chrono>
#include <string_view>

#include "common/utils/error.h"

namespace velmora::cron {

// About 31 years: far beyond any time-out, and well inside milliseconds.
inline constexpr double kMaxDurationNanos = 1e18;

Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace velmora::cron
