/*
 * Turns a configuration value into JSON by recursion, carrying the dotted path down so that
 * section members are judged by their own key. ConfigValueToJson asks IsSecretKey before it looks
 * at the kind, so a masked value never reaches the switch.
 */
#include "tools/velmora/config_json.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/zovi/zoviconfig/config.h"

namespace velmora::cli {

bool IsSecretKey(std::string_view dotted_key) {
  // Only the part after the last dot counts: "db.main.PassWord" is tested as "password". A key
  // without a dot is tested whole.
  size_t dot = dotted_key.rfind('.');
  std::string last(dot == std::string_view::npos ? dotted_key : dotted_key.substr(dot + 1));
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(last.begin(), last.end(), last.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return last.find("pass") != std::string::npos || last.find("secret") != std::string::npos ||
         last.find("token") != std::string::npos || last == "link";
}

Json ConfigValueToJson(const config::Value& value, std::string_view dotted_key) {
  using Kind = config::Value::Kind;
  // Empty values skip the mask, so an unset secret shows as unset.
  if (IsSecretKey(dotted_key) && !value.is_section() && !value.is_list() && !value.IsEmpty()) {
    return zoviconfig::MaskSecret(value.ToText());
  }
  // An empty key gives no prefix, so a top-level member is "db", not ".db".
  std::string prefix = dotted_key.empty() ? std::string() : std::string(dotted_key) + ".";
  switch (value.kind()) {
    case Kind::kNull:
      return nullptr;
    case Kind::kText:
      return value.text();
    case Kind::kInt:
      return value.int_value();
    case Kind::kFloat:
      return Number(value.float_value());
    case Kind::kBool:
      return value.bool_value();
    case Kind::kList: {
      Json items = Json::array();
      for (size_t i = 0; i < value.list().size(); ++i) {
        items.push_back(ConfigValueToJson(value.list()[i], prefix + std::to_string(i)));
      }
      return items;
    }
    case Kind::kSection: {
      Json members = Json::object();
      for (const auto& [key, member] : value.section())
        members[key] = ConfigValueToJson(member, prefix + key);
      return members;
    }
  }
  return nullptr;
}

}  // namespace velmora::cli
