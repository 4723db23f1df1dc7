#include "tools/velmora/studio/nearest.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace velmora::cli {
std::string FoldedKey(std::string_view key) {
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  }
  return out;
}

namespace {

// Edits to turn `a` into `b`: insertions, deletions, substitutions and
// swaps of two neighbours ("gte" is one edit from "get").
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

size_t CommonPrefix(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

struct Best {
  std::string name;
  size_t distance = std::numeric_limits<size_t>::max();
  size_t prefix = 0;  // breaks ties: a typo rarely starts wrong
};

Best Closest(std::string_view word, const std::vector<std::string>& candidates) {
  // Names are short; the inputs are one mistyped word and a known list.
  std::string folded = FoldedKey(word.substr(0, 256));
  Best best;
  for (const std::string& candidate : candidates) {
    std::string other = FoldedKey(candidate);
    size_t distance = EditDistance(folded, other);
    size_t prefix = CommonPrefix(folded, other);
    if (distance < best.distance || (distance == best.distance && prefix > best.prefix))
      best = {candidate, distance, prefix};
  }
  return best;
}

}  // namespace

std::string Nearest(std::string_view word, const std::vector<std::string>& candidates) {
  return Closest(word, candidates).name;
}

std::string LikelyMeant(std::string_view word, const std::vector<std::string>& candidates) {
  // Longer texts are never typos of a key, field or global name.
  if (word.size() > 64) return std::string();
  Best best = Closest(word, candidates);
  size_t letters = FoldedKey(word).size();
  return best.distance <= std::max<size_t>(1, letters / 3) ? best.name : std::string();
}

}  // namespace velmora::cli
