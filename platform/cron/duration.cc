#include "platform/cron/duration.h"

#include <cmath>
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

// Reads "123" or "1.5" at the front of `rest`.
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
  *out = std::stod(std::string(rest.substr(0, i)));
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
}  // namespace

Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] { return Error("invalid duration \"" + std::string(text) + "\""); };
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
  constexpr double kMaxNanos = 1e18;  // about 31 years: far beyond any time-out
  if (!std::isfinite(nanos) || nanos > kMaxNanos) return {{}, invalid()};
  return {std::chrono::milliseconds(static_cast<int64_t>(std::ceil(nanos / 1e6))), {}};
}

}  // namespace velmora::cron
