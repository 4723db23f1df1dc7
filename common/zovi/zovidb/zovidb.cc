/*
 * Keeps a process-wide map from type name to driver and asks the matching driver for a connection.
 * A type without an entry gets an error text that quotes reference addresses. Those addresses are
 * looked up in the configuration each time a text is built, with built-in defaults behind them.
 */
#include "common/zovi/zovidb/zovidb.h"

#include "common/zovi/zovidb/references.h"
#include "platform/config/facility.h"
#include "platform/config/known_keys.h"

namespace velmora::zovidb {

DriverMap* driverMap = nullptr;

void Init() {
  if (driverMap == nullptr) driverMap = new DriverMap;
}

void Register(const std::string& name, std::shared_ptr<const Driver> driver) {
  // Makes registration work even when it comes before the explicit Init() call.
  Init();
  (*driverMap)[name] = std::move(driver);
}

bool IsRegistered(const std::string& name) {
  return driverMap != nullptr && driverMap->count(name) > 0;
}

namespace {

std::string EnglishLine(const std::string& type) {
  return "cannot find database driver for specified database type \"" + type +
         "\", did you misspell type name \"" + type +
         "\" or forget importing the database driver? ";
}

// The declaration is allocated once per key, by the static in each caller, and never freed, so
// references and pointers to it stay valid until the process ends.
const config::KnownKey* Reference(std::string_view key, const char* fallback,
                                  std::string_view doc) {
  return new config::KnownKey{.key = key,
                              .default_value = config::Value::Text(fallback),
                              .reader = "start-up (the missing-driver message)",
                              .doc = doc};
}

const config::KnownKey& DriverSourceKey() {
  static const auto* key = Reference(kDriverSourceKey, kDefaultDriverSource,
                                     "the source folder of the database drivers");
  return *key;
}

const config::KnownKey& DriverDocKey() {
  static const auto* key =
      Reference(kDriverDocKey, kDefaultDriverDoc, "the documentation page on database drivers");
  return *key;
}

const config::KnownKey& ConfigDocKey() {
  static const auto* key =
      Reference(kConfigDocKey, kDefaultConfigDoc, "the documentation of the configuration");
  return *key;
}

// A failed lookup, an empty value and a value whose text is empty all give the default, so
// building an error text does not fail over a bad setting.
std::string Setting(const config::KnownKey& key) {
  std::string fallback = key.default_value.ToText();
  auto v = config::Facility::Instance().GetWithEnv(key.key);
  if (v.err || v.value.IsEmpty()) return fallback;
  std::string text = v.value.ToText();
  return text.empty() ? fallback : text;
}

}  // namespace

std::vector<const config::KnownKey*> ReferenceKeys() {
  return {&DriverSourceKey(), &DriverDocKey(), &ConfigDocKey()};
}

std::string DriverSourceAddress() { return Setting(DriverSourceKey()); }
std::string DriverDocAddress() { return Setting(DriverDocKey()); }
std::string ConfigDocAddress() { return Setting(ConfigDocKey()); }

// EnglishLine names the type twice and the Chinese line twice more, which makes the four mentions
// the header promises.
std::string MissingDriverText(const std::string& type) {
  return "\n" + EnglishLine(type) + "possible reference: " + DriverSourceAddress() + "\n" +
         "无法找到指定数据库类型的数据库驱动 \"" + type + "\"" + "，您是否拼写错误了类型名称 \"" +
         type + "\" 或者忘记导入数据库驱动？" + "参考:" + DriverDocAddress();
}

std::string UnknownTypeText(const std::string& type) {
  return EnglishLine(type) + "possible reference: " + ConfigDocAddress();
}

Result<Handle> GetConn(const DatabaseNode& node) {
  if (driverMap != nullptr) {
    // Uses find rather than operator[], which would add a null driver for each unknown type and
    // make IsRegistered true for it.
    if (auto it = driverMap->find(node.type); it != driverMap->end()) {
      return it->second->GetConn(node);
    }
  }
  return {nullptr, Error(MissingDriverText(node.type))};
}

}  // namespace velmora::zovidb
