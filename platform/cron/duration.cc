#include "platform/cron/duration.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace velmora::cron {

namespace {
// Nanoseconds per unit; longest names first so "ms" is not read as "m".
struct Unit {
  std::string_view name;
  double nanos;
};
constexpr Unit kUnits[] = {
    {"ns", 1}, {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "123" or "1.5" at the front of `rest`.  A number too large for a
// double reads as infinity and one too small as the smallest positive
// double, so the caller refuses the first and rounds the second up.
bool TakeNumber(std::string_view& rest, double* out) {
  size_t i = 0;
  while (i < rest.size() && IsDigit(rest[i])) ++i;
  size_t int_digits = i;
  size_t frac_digits = 0;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && IsDigit(rest[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + i, *out);
  if (ec == std::errc::result_out_of_range) {
    const bool whole_part_zero =
        rest.substr(0, int_digits).find_first_not_of('0') == std::string_view::npos;
    *out = whole_part_zero ? std::numeric_limits<double>::min() : HUGE_VAL;
  } else if (ec != std::errc() || end != rest.data() + i) {
    return false;  // cannot happen for digits with at most one point
  }
  rest.remove_prefix(i);
  return true;
}

const Unit* TakeUnit(std::string_view& rest) {
  const Unit* best = nullptr;
  for (const Unit& u : kUnits) {
    if (rest.starts_with(u.name) && (!best || u.name.size() > best->name.size())) best = &u;
  }
  if (best) rest.remove_prefix(best->name.size());
  return best;
}

// The text as quoted in an error: long enough to recognise, never a page.
std::string Quoted(std::string_view text) {
  constexpr size_t kShown = 40;
  if (text.size() <= kShown) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, kShown)) + "...\" (" + std::to_string(text.size()) +
         " characters)";
}
}  // namespace

Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] { return Error::InvalidInput("invalid duration " + Quoted(text)); };
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return {{}, invalid()};

  double nanos = 0;
  bool bare = true;
  while (!rest.empty()) {
    double n = 0;
    if (!TakeNumber(rest, &n)) return {{}, invalid()};
    const Unit* unit = TakeUnit(rest);
    if (!unit) {
      // Only a lone number may go without a unit: it counts seconds.
      if (!rest.empty() || !bare) return {{}, invalid()};
      nanos = n * 1e9;
      break;
    }
    bare = false;
    nanos += n * unit->nanos;
  }
  if (!std::isfinite(nanos) || nanos > kMaxDurationNanos) {
    return {{},
            Error::InvalidInput("duration " + Quoted(text) +
                                " does not fit: at most 1e18 nanoseconds")};
  }
  return {std::chrono::milliseconds(static_cast<int64_t>(std::ceil(nanos / 1e6))), {}};
}

}  // namespace velmora::cron
