/*
 * Splits a field's metadata text at semicolons into keyword and value pairs, failing on the first
 * unknown keyword with no partial result, and answers lookups by scanning the pairs in written
 * order.
 */
#include "platform/schema/settings.h"

#include <algorithm>

#include "platform/schema/text.h"

namespace velmora::schema {
namespace {

using text::Trim;
using text::Upper;

}  // namespace

Result<Settings> Settings::Parse(std::string_view text) {
  Settings parsed;
  while (!text.empty()) {
    // The semicolon split comes first, so a value cannot hold one, even inside quotes.
    size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (Trim(item).empty()) continue;
    // Without a colon this is npos: the whole item is the keyword and the value stays empty, as
    // for "not null".
    size_t colon = item.find(':');
    Setting setting;
    std::string_view written = Trim(item.substr(0, colon));
    setting.keyword = Upper(written);
    if (std::find(std::begin(kKeywords), std::end(kKeywords), setting.keyword) ==
        std::end(kKeywords))
      return {Settings{}, Error("unknown setting \"" + std::string(written) + "\"")};
    if (colon != std::string_view::npos) setting.value = std::string(item.substr(colon + 1));
    parsed.settings_.push_back(std::move(setting));
  }
  return {std::move(parsed), Error()};
}

bool Settings::Has(std::string_view keyword) const {
  for (const Setting& s : settings_)
    if (s.keyword == keyword) return true;
  return false;
}

std::optional<std::string> Settings::Get(std::string_view keyword) const {
  std::optional<std::string> found;
  for (const Setting& s : settings_)
    if (s.keyword == keyword) found = s.value;
  return found;
}

}  // namespace velmora::schema
