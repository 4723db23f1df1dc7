// "Did you mean ...?" for names a person typed: the known name closest to a
// misspelt one, so an error can point at the likely intent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// The candidate nearest to `typed`, or "" when none is near enough to be a
// likely typo.  Case, '_' and '-' are ignored first (maxHp finds max_hp),
// then one edit per three characters (at least one) is allowed.
std::string NearestName(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace velmora::cli
