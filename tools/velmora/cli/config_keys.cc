#include "tools/velmora/cli/config_keys.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/zovi/zovidb/node.h"
#include "modules/config/model/known_keys.h"
#include "platform/cache/redis.h"
#include "tools/velmora/studio/nearest.h"

namespace velmora::cli {
namespace {

constexpr std::string_view kDatabaseSection = "database";
constexpr std::string_view kRedisSection = "redis.zovi";
constexpr std::string_view kUnreadMessage = "nothing reads this key";
constexpr std::string_view kIgnoredMessage =
    "a database node accepts this key but it has no effect on the connection";

bool StartsWithPath(std::string_view key, std::string_view section) {
  return key == section || (key.size() > section.size() &&
                            key.substr(0, section.size()) == section && key[section.size()] == '.');
}

std::string FirstPart(std::string_view dotted_key) {
  return std::string(dotted_key.substr(0, dotted_key.find('.')));
}

std::string LastPart(std::string_view dotted_key) {
  size_t dot = dotted_key.rfind('.');
  return std::string(dot == std::string_view::npos ? dotted_key : dotted_key.substr(dot + 1));
}

bool MatchesLoosely(std::string_view key, const std::vector<std::string_view>& known) {
  for (std::string_view k : known) {
    if (key == k || config::LooseKeyEqual(key, k)) return true;
  }
  return false;
}

std::vector<std::string> Strings(const std::vector<std::string_view>& views) {
  return std::vector<std::string>(views.begin(), views.end());
}

// Every dotted path that holds or is a read key, with the key it stands
// for; a typo is matched against their last parts.
struct KnownPaths {
  std::vector<std::string> paths;
  std::vector<std::string> last_parts;

  KnownPaths() {
    for (const EnvironmentKey& k : EnvironmentKeys()) {
      std::string_view key = k.key;
      for (size_t dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.', dot + 1))
        Add(key.substr(0, dot));
      Add(key);
    }
    Add(kDatabaseSection);
    Add("redis");
    Add(kRedisSection);
  }
  void Add(std::string_view path) {
    for (const std::string& p : paths) {
      if (p == path) return;
    }
    paths.emplace_back(path);
    last_parts.push_back(LastPart(path));
  }
  bool IsSectionOfKeys(std::string_view path) const {
    for (const std::string& p : paths) {
      if (p.size() > path.size() && StartsWithPath(p, path)) return true;
    }
    return false;
  }
  // The known path that `path` spells in other letter case, or "".
  std::string SameButCase(std::string_view path) const {
    for (const std::string& p : paths) {
      if (p != path && p.size() == path.size() &&
          std::equal(p.begin(), p.end(), path.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          }))
        return p;
    }
    return std::string();
  }
  // A read key whose last part is `key`, loosely compared ("automigrate"
  // stands for velmora.autoMigrate wherever it was written), or "".
  static std::string KeyNamed(std::string_view key) {
    for (const EnvironmentKey& k : EnvironmentKeys())
      if (config::LooseKeyEqual(LastPart(k.key), key)) return k.key;
    return std::string();
  }
  // The likely meant path for `path`: a sibling (a section's member, or a
  // top-level section for a top-level key) close enough to be a typo, else
  // the closest known key by its last part.
  std::string NearestTo(std::string_view path) const {
    const size_t dot = path.rfind('.');
    const std::string_view parent = dot == std::string_view::npos ? "" : path.substr(0, dot);
    std::vector<std::string> siblings;
    for (const std::string& p : paths) {
      const size_t p_dot = p.rfind('.');
      if ((p_dot == std::string::npos ? std::string_view()
                                      : std::string_view(p).substr(0, p_dot)) == parent)
        siblings.push_back(LastPart(p));
    }
    const std::string key = LastPart(path);
    if (std::string sibling = LikelyMeant(key, siblings); !sibling.empty())
      return parent.empty() ? sibling : std::string(parent) + "." + sibling;
    std::string part = Nearest(key, last_parts);
    for (size_t i = 0; i < paths.size(); ++i) {
      if (last_parts[i] == part) return paths[i];
    }
    return std::string();
  }
};

class UnreadWalk {
 public:
  std::vector<KeyWarning> Run(const config::Value& root) {
    if (!root.is_section()) return {};
    std::string database = DatabaseSectionName(root);
    for (const auto& [key, value] : root.section()) {
      if (key == database) {
        Database(value, key);
      } else {
        Member(value, key);
      }
    }
    return std::move(warnings_);
  }

 private:
  // As the framework finds it: "database" itself, else the first loose match.
  static std::string DatabaseSectionName(const config::Value& root) {
    if (root.Find(kDatabaseSection)) return std::string(kDatabaseSection);
    for (const auto& [key, value] : root.section()) {
      if (config::LooseKeyEqual(key, kDatabaseSection)) return key;
    }
    return std::string();
  }

  void Member(const config::Value& value, const std::string& path) {
    if (path == kRedisSection) return Redis(value, path);
    if (FindEnvironmentKey(path)) return;
    if (value.is_section() && known_.IsSectionOfKeys(path)) {
      for (const auto& [child, child_value] : value.section())
        Member(child_value, path + "." + child);
      return;
    }
    if (std::string same = known_.SameButCase(path); !same.empty())
      return Warn(path,
                  std::string(kUnreadMessage) + " (keys are case-sensitive: " + same +
                      " differs only in letter case)",
                  same);
    Warn(path, kUnreadMessage, known_.NearestTo(path));
  }

  void Database(const config::Value& section, const std::string& path) {
    if (!section.is_section()) return Warn(path, "the database section must be a section", "");
    for (const auto& [key, value] : section.section()) {
      std::string member = path + "." + key;
      if (value.is_section()) {
        Node(value, member);
      } else if (value.is_list()) {
        for (size_t i = 0; i < value.list().size(); ++i) {
          const config::Value& item = value.list()[i];
          std::string at = member + "." + std::to_string(i);
          if (item.is_section()) {
            Node(item, at);
          } else {
            Warn(at, "a group's list item that is not a section is skipped", "");
          }
        }
      } else {
        NodeKey(key, member);  // the short form: node keys under the section itself
      }
    }
  }

  void Node(const config::Value& node, const std::string& path) {
    for (const auto& [key, value] : node.section()) NodeKey(key, path + "." + key);
  }

  void NodeKey(const std::string& key, const std::string& path) {
    if (MatchesLoosely(key, zovidb::NodeKeys())) return;
    if (MatchesLoosely(key, zovidb::IgnoredNodeKeys())) return Warn(path, kIgnoredMessage, "");
    std::string meant = KnownPaths::KeyNamed(key);  // a framework switch in the wrong place
    if (meant.empty()) meant = Nearest(key, Strings(zovidb::NodeKeys()));
    Warn(path, kUnreadMessage, meant);
  }

  void Redis(const config::Value& section, const std::string& path) {
    if (!section.is_section()) return;
    std::vector<std::string_view> keys = cache::RedisSettingKeys();
    for (const auto& [key, value] : section.section()) {
      if (!MatchesLoosely(key, keys))
        Warn(path + "." + key, kUnreadMessage, Nearest(key, Strings(keys)));
    }
  }

  void Warn(std::string key, std::string_view message, std::string nearest) {
    warnings_.push_back({std::move(key), std::string(message), std::move(nearest)});
  }

  KnownPaths known_;
  std::vector<KeyWarning> warnings_;
};

}  // namespace

const std::vector<EnvironmentKey>& EnvironmentKeys() {
  static const auto* keys = [] {
    auto* out = new std::vector<EnvironmentKey>;
    for (const config::KnownKey* k : model::KnownKeys()) {
      if (!k->file_only) out->push_back({std::string(k->key), k->Default(), k});
    }
    // Listed by key, not by module, so a reader can find a key at a glance.
    std::sort(out->begin(), out->end(),
              [](const EnvironmentKey& a, const EnvironmentKey& b) { return a.key < b.key; });
    return out;
  }();
  return *keys;
}

const EnvironmentKey* FindEnvironmentKey(std::string_view dotted_key) {
  for (const EnvironmentKey& k : EnvironmentKeys()) {
    if (k.key == dotted_key) return &k;
  }
  return nullptr;
}

SourcedValue ReadEnvironmentFirst(config::Facility& facility, const std::string& key,
                                  const config::Value& fallback) {
  Result<config::Value> found = facility.GetWithEnv(key);
  if (found.err || found.value.IsEmpty()) return {fallback, "default"};
  std::string env = config::Facility::EnvName(key);
  if (std::getenv(env.c_str()) != nullptr) return {found.value, "env:" + env};
  return {found.value, "file:" + facility.FilePath().value};
}

KeyReading HowRead(std::string_view dotted_key) {
  if (FindEnvironmentKey(dotted_key)) return KeyReading::kEnvironmentFirst;
  if (config::LooseKeyEqual(FirstPart(dotted_key), kDatabaseSection) ||
      StartsWithPath(dotted_key, kRedisSection) || dotted_key == "redis") {
    return KeyReading::kFileOnly;
  }
  static const KnownPaths* known = new KnownPaths;
  return known->IsSectionOfKeys(dotted_key) ? KeyReading::kFileOnly : KeyReading::kUnread;
}

config::Value AsFrameworkValue(const config::Value& raw, const config::Value& default_value) {
  if (default_value.is_bool()) return config::Value::Bool(raw.ToBool());
  return config::Value::Text(raw.ToText());
}

std::vector<KeyWarning> UnreadKeys(const config::Value& root) { return UnreadWalk().Run(root); }

}  // namespace velmora::cli
