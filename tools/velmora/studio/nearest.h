// "Did you mean": the closest of a set of known names to a mistyped one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// `key` in lower case with every character other than ASCII letters and
// digits dropped: the form in which the framework compares keys loosely.
std::string FoldedKey(std::string_view key);

// The candidate closest to `word` by edit distance, compared in lower case
// with every character other than letters and digits dropped (so
// "automigrate" finds "autoMigrate" and "Server" finds "server"); ties go
// to the one sharing the longer beginning, then to the earlier candidate.  Empty when there are no
// candidates.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);

// The same, but empty unless the candidate is close enough to be a likely
// typo (at most a third of the word's letters differ).
std::string LikelyMeant(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace velmora::cli
