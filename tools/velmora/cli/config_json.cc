#include "tools/velmora/cli/config_json.h"

#include <algorithm>
#include <string>

#include "common/zovi/zoviconfig/config.h"
#include "tools/velmora/studio/nearest.h"

namespace velmora::cli {

namespace {

Json ToJson(const config::Value& value, const std::string& dotted_key, bool secret);

bool IsQueryKey(const std::string& dotted_key) {
  size_t dot = dotted_key.rfind('.');
  return FoldedKey(dot == std::string::npos ? dotted_key : dotted_key.substr(dot + 1)) == "extra";
}

Json MaskedOrPlain(const config::Value& value, const std::string& dotted_key, bool secret) {
  secret = secret || IsSecretKey(dotted_key);
  if (secret && !value.is_section() && !value.is_list() && !value.IsEmpty())
    return zoviconfig::MaskSecret(value.ToText());
  if (value.is_text() && IsQueryKey(dotted_key)) return MaskQuerySecrets(value.text());
  return ToJson(value, dotted_key, secret);
}

Json ToJson(const config::Value& value, const std::string& dotted_key, bool secret) {
  using Kind = config::Value::Kind;
  std::string prefix = dotted_key.empty() ? std::string() : dotted_key + ".";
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
        items.push_back(MaskedOrPlain(value.list()[i], prefix + std::to_string(i), secret));
      }
      return items;
    }
    case Kind::kSection: {
      Json members = Json::object();
      for (const auto& [key, member] : value.section())
        members[key] = MaskedOrPlain(member, prefix + key, secret);
      return members;
    }
  }
  return nullptr;
}

}  // namespace

bool IsSecretKey(std::string_view dotted_key) {
  size_t dot = dotted_key.rfind('.');
  std::string last =
      FoldedKey(dot == std::string_view::npos ? dotted_key : dotted_key.substr(dot + 1));
  for (const char* part : {"pass", "pasw", "pwd", "secret", "token"}) {
    if (last.find(part) != std::string::npos) return true;
  }
  return last == "link";
}

std::string MaskQuerySecrets(const std::string& query) {
  std::string out;
  for (size_t start = 0; start <= query.size();) {
    size_t end = std::min(query.find('&', start), query.size());
    std::string pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos && IsSecretKey(pair.substr(0, eq)))
      pair = pair.substr(0, eq + 1) + zoviconfig::MaskSecret(pair.substr(eq + 1));
    out += (start == 0 ? "" : "&") + pair;
    start = end + 1;
  }
  return out;
}

Json ConfigValueToJson(const config::Value& value, std::string_view dotted_key) {
  return MaskedOrPlain(value, std::string(dotted_key), false);
}

}  // namespace velmora::cli
