/*
 * Formats releases for the release commands and reads release numbers and server lists from their
 * arguments, giving nullopt for text that does not parse.
 */
#include "tools/velmora/cli/release_json.h"

#include <cstdint>
#include <limits>

namespace velmora::cli {

Json ReleaseJson(const release::ReleaseInfo& r) { return release::ToJson(r); }

std::string ReleaseLine(const release::ReleaseInfo& r) {
  std::string line = "#" + std::to_string(r.number) + " " + r.published_at + " " + r.author + " " +
                     std::to_string(r.rows) + " rows";
  if (r.current) line += " current";
  if (!r.targets.empty()) {
    line += " canary:";
    for (size_t i = 0; i < r.targets.size(); ++i)
      line += (i ? "," : "") + std::to_string(r.targets[i]);
  }
  if (r.source) line += " rollback-of:" + std::to_string(*r.source);
  if (!r.message.empty()) line += "  " + r.message;
  return line;
}

std::optional<int64_t> ParseReleaseNumber(const std::string& text) {
  return ParseInteger(text, 1, std::numeric_limits<int64_t>::max());
}

// Keeps the order and any duplicates, and gives up at the first bad piece.
std::optional<std::vector<int64_t>> ParseServers(const std::string& text) {
  std::vector<int64_t> out;
  size_t start = 0;
  // The <= matters: for "7," the second round starts at 2, the text's size, and hands ParseInteger
  // an empty piece; with < the trailing comma would go unnoticed.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    auto id =
        ParseInteger(text.substr(start, comma - start), 0, std::numeric_limits<int64_t>::max());
    if (!id) return std::nullopt;
    out.push_back(*id);
    start = comma + 1;
  }
  return out;
}

}  // namespace velmora::cli
