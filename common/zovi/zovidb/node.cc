#include "common/zovi/zovidb/node.h"

#include <array>
#include <charconv>
#include <regex>

#include "common/zovi/zovidb/query.h"
#include "common/zovi/zovidb/zovidb.h"
#include "platform/pg/conninfo.h"

namespace velmora::zovidb {
namespace {

// The text settings of a node, by configuration key.  `weight` is the only
// number and is handled on its own.
struct TextKey {
  std::string_view key;
  std::string DatabaseNode::*field;
};

constexpr std::array<TextKey, 10> kTextKeys{{
    {"type", &DatabaseNode::type},
    {"link", &DatabaseNode::link},
    {"host", &DatabaseNode::host},
    {"port", &DatabaseNode::port},
    {"user", &DatabaseNode::user},
    {"pass", &DatabaseNode::pass},
    {"name", &DatabaseNode::name},
    {"timezone", &DatabaseNode::timezone},
    {"extra", &DatabaseNode::extra},
    {"role", &DatabaseNode::role},
}};
constexpr std::string_view kWeightKey = "weight";

bool KeyMatches(std::string_view configured, std::string_view setting) {
  return configured == setting || config::LooseKeyEqual(configured, setting);
}

const TextKey* FindTextKey(std::string_view configured) {
  for (const TextKey& k : kTextKeys) {
    if (KeyMatches(configured, k.key)) return &k;
  }
  return nullptr;
}

int64_t ParseWeight(const config::Value& v) {
  if (v.kind() == config::Value::Kind::kInt) return v.int_value();
  if (v.kind() == config::Value::Kind::kFloat) return static_cast<int64_t>(v.float_value());
  std::string text = v.ToText();
  int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return (ec == std::errc() && end == text.data() + text.size()) ? out : 0;
}

const std::regex& LinkPattern() {
  static const std::regex* re =
      new std::regex(R"(^(\w+):(.*?):(.*?)@(\w+?)\((.+?)\)/{0,1}([^\?]*)\?{0,1}(.*?)$)");
  return *re;
}

bool MatchLink(const std::string& text, std::smatch& m) {
  return text.size() <= kMaxLinkLength && std::regex_match(text, m, LinkPattern());
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

const std::vector<std::string_view>& NodeKeys() {
  static const auto* keys = [] {
    auto* out = new std::vector<std::string_view>;
    for (const TextKey& k : kTextKeys) out->push_back(k.key);
    out->push_back(kWeightKey);
    return out;
  }();
  return *keys;
}

const std::vector<std::string_view>& IgnoredNodeKeys() {
  static const auto* keys = new std::vector<std::string_view>{"debug",
                                                              "prefix",
                                                              "dryRun",
                                                              "charset",
                                                              "protocol",
                                                              "namespace",
                                                              "maxIdle",
                                                              "maxOpen",
                                                              "maxLifeTime",
                                                              "queryTimeout",
                                                              "execTimeout",
                                                              "tranTimeout",
                                                              "prepareTimeout",
                                                              "createdAt",
                                                              "updatedAt",
                                                              "deletedAt",
                                                              "timeMaintainDisabled"};
  return *keys;
}

namespace {

// The values of password keys ("pass", "password", loosely) in the query
// part of `text`, as written and as decoded.
std::vector<std::string> QueryPasswords(const std::string& text) {
  std::vector<std::string> found;
  size_t question = text.find('?');
  if (question == std::string::npos) return found;
  for (const std::string& part : Split(text.substr(question + 1), '&')) {
    size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    std::string key;
    if (!PercentDecode(part.substr(0, eq), key)) key = part.substr(0, eq);
    if (!KeyMatches(key, "pass") && !KeyMatches(key, "password")) continue;
    found.push_back(part.substr(eq + 1));
    std::string decoded;
    if (PercentDecode(found.back(), decoded)) found.push_back(std::move(decoded));
  }
  return found;
}

// The link's text with every place a password may stand hidden:
// - the user information before the last "@" (or the end): after its
//   second ":" when the text begins with a type ("type:user:pass@..."),
//   otherwise after its first ("user:pass@...", "user:pa:ss@...",
//   "type:pass@...", which may be a user or a password);
// - password keys in the query part (?pass=, ?password=);
// - libpq `password` pairs and the password of a postgres:// address, also
//   behind a "type:" prefix;
// - the configured `pass`.
// Masking too much (a user name, once) is preferred to masking too little.
std::string MaskedLinkText(const std::string& text, bool typed,
                           const std::string& configured_pass) {
  std::string out = text;
  size_t at = out.rfind('@');
  size_t end = at == std::string::npos ? out.size() : at;
  size_t colon = out.find(':');
  // "type:secret@..." has no second colon: what follows the type may be a
  // user or a password, so it is masked.  Without an "@" there is no user
  // information, only libpq pairs or an address.
  if (typed && colon < end) {
    size_t second = out.find(':', colon + 1);
    if (second < end || at == std::string::npos) colon = second;
  }
  if (colon < end && end > colon + 1) out.replace(colon + 1, end - colon - 1, pg::kMask);
  std::vector<std::string> secrets = pg::PasswordsIn(text);
  if (size_t colon = text.find(':'); colon != std::string::npos) {
    for (std::string& p : pg::PasswordsIn(std::string_view(text).substr(colon + 1)))
      secrets.push_back(std::move(p));
  }
  for (std::string& p : QueryPasswords(text)) secrets.push_back(std::move(p));
  secrets.push_back(configured_pass);
  return pg::MaskSecrets(std::move(out), secrets);
}

}  // namespace

DatabaseNode ReadNode(const config::Value& section) {
  DatabaseNode node;
  if (!section.is_section()) return node;
  for (const auto& [key, value] : section.section()) {
    if (KeyMatches(key, kWeightKey)) {
      node.weight = ParseWeight(value);
    } else if (const TextKey* k = FindTextKey(key)) {
      node.*(k->field) = value.ToText();
    }
  }
  return node;
}

std::string LinkText(const DatabaseNode& node) {
  if (!node.type.empty() && !node.link.starts_with(node.type + ":")) {
    return node.type + ":" + node.link;
  }
  return node.link;
}

bool IsFrameworkLink(const DatabaseNode& node) {
  if (node.link.empty()) return false;
  const std::string text = LinkText(node);
  std::smatch m;
  return MatchLink(text, m);
}

namespace {
// LinkText(node), masked.
std::string MaskedLinkTextOf(const DatabaseNode& node) {
  const std::string text = LinkText(node);
  const bool typed = !node.type.empty() || IsRegistered(text.substr(0, text.find(':')));
  return MaskedLinkText(text, typed, node.pass);
}
}  // namespace

std::string MaskedLink(const DatabaseNode& node) {
  std::string masked = MaskedLinkTextOf(node);
  // Shown as written: without the "type:" LinkText may have put in front.
  const std::string text = LinkText(node);
  const std::string added = text.substr(0, text.size() - node.link.size());
  return masked.starts_with(added) ? masked.substr(added.size()) : masked;
}

Error CompleteFromLink(DatabaseNode& node) {
  if (node.link.empty()) return Error();
  std::string text = LinkText(node);
  std::smatch m;
  if (!MatchLink(text, m)) {
    return Error("invalid link configuration: " + MaskedLinkTextOf(node) +
                 ", shuold be pattern like: " + std::string(kLinkForm));
  }
  node.type = m[1];
  node.user = m[2];
  node.pass = m[3];
  node.protocol = m[4];
  if (node.protocol == "file") {
    node.name = m[5];
  } else {
    std::vector<std::string> address = Split(m[5], ':');
    node.host = address[0];
    if (address.size() == 2) node.port = address[1];
    node.name = m[6];
  }
  if (m[7].length() > 0) node.extra = m[7];
  if (node.extra.empty()) return Error();

  // The link's query part may set any other setting (timezone=...).
  for (const auto& [key, value] : ParseQuery(node.extra).value) {
    if (KeyMatches(key, kWeightKey)) {
      node.weight = ParseWeight(config::Value::Text(value));
      continue;
    }
    const TextKey* k = FindTextKey(key);
    if (k == nullptr || k->field == &DatabaseNode::link || k->field == &DatabaseNode::extra)
      continue;
    node.*(k->field) = value;
  }
  return Error();
}

}  // namespace velmora::zovidb
