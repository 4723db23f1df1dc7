// What the release commands share: a release as JSON and as one text line,
// release numbers and server lists from the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modules/config/release/release_store.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {

Json ReleaseJson(const release::ReleaseInfo& r);
// "#3 2026-12-17T10:00:00.000000Z alice 1234 rows current  message"
std::string ReleaseLine(const release::ReleaseInfo& r);

// A release number (1 or more); nullopt when the text is not one.
std::optional<int64_t> ParseReleaseNumber(const std::string& text);
// "7,8": online ids; nullopt when any is not a number.
std::optional<std::vector<int64_t>> ParseServers(const std::string& text);

}  // namespace velmora::cli
