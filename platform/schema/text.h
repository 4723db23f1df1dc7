// Small text helpers shared by the schema builder's sources (ASCII only:
// keywords, type names and SQL texts); the general ones come from
// common/utils/ascii.h.
#pragma once

#include <string_view>

#include "common/utils/ascii.h"

namespace velmora::schema::text {

using ascii::Lower;
using ascii::Trim;
using ascii::Upper;

// `s` without any run of `q` at either end.
inline std::string_view TrimAll(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

}  // namespace velmora::schema::text
