// Durations written as text, as in configuration files and "@every".
//
// A duration is a sequence of decimal numbers, each with an optional
// fraction and a unit: "300ms", "1.5h", "2h45m", "100us".  Units: ns, us
// (or µs), ms, s, m, h.  A bare number is a number of seconds ("5", "0.25").
// Negative durations are refused.  The result is rounded up to whole
// milliseconds, so a non-zero duration never becomes zero.
#pragma once

#include <chrono>
#include <string_view>

#include "common/utils/error.h"

namespace velmora::cron {

Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace velmora::cron
