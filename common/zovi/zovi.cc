// Steps B and C of start-up, and the time-zone helpers.
#include "common/zovi/zovi.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/utils/ascii.h"
#include "common/zovi/global.h"
#include "platform/config/known_keys.h"
#include "platform/wordfilter/wordlists.h"

namespace velmora::zovi {
namespace fs = std::filesystem;

namespace {

const config::KnownKey& WordsDirKey() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends, even during static destruction.
  static const auto* key = new config::KnownKey{
      .key = kWordsDirKey,
      .computed_default = [] { return config::Value::Text(wordfilter::DefaultWordsDir()); },
      .reader = "start-up (word filter), words check",
      .doc = "the directory of the sensitive-word lists",
  };
  return *key;
}

const config::KnownKey& RedisKey() {
  static const auto* key = new config::KnownKey{
      .key = "redis.zovi",
      .type = config::KeyType::kSection,
      .reader = "start-up (cache mode)",
      .doc = "Redis settings; empty or absent: caches in memory",
      .file_only = true,
  };
  return *key;
}

}  // namespace

std::vector<const config::KnownKey*> StartUpKeys() { return {&WordsDirKey(), &RedisKey()}; }

namespace {

std::string ZoneDir() {
  const char* dir = std::getenv("TZDIR");
  // An empty TZDIR counts as unset.
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

// Whether `name` is a compiled zone of the zone database ("TZif" header).
bool IsZoneFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  // A missing file or one shorter than four bytes fails the read and counts as no zone. The
  // explicit length is needed because the array has no terminator.
  return in.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

// The name must not be empty, since front() on an empty view is undefined; both callers check that
// first. "Asia/Tokyo" becomes "/usr/share/zoneinfo/Asia/Tokyo" when TZDIR is unset, and an
// absolute path is used unchanged.
fs::path ZonePath(std::string_view name) {
  return name.front() == '/' ? fs::path(name) : fs::path(ZoneDir()) / name;
}

void LogStartLine() {
  log::Debug(*Logger, "module zovi init start ...", std::chrono::system_clock::now());
}

// B3 to B6: memory mode or Redis mode from `redis.zovi`.
void ChooseCacheMode(config::Facility& facility) {
  Result<config::Value> found = facility.Get(RedisKey().key);
  if (found.err) {
    log::Error(*Logger, "初始化缓存失败,请检查配置文件");
    throw Panic(found.err);
  }
  if (found.value.IsEmpty()) return;  // memory mode

  cache::RedisSettings settings;
  // A setting that cannot be bound costs a warning only; the client is still created from the
  // remaining ones.
  for (const std::string& skipped : cache::BindRedisSettings(found.value, &settings))
    log::Warning(*Logger, "redis.zovi." + skipped);
  Result<std::shared_ptr<cache::RedisClient>> client = cache::NewRedisClient(settings);
  if (client.err) throw Panic(client.err);
  // Taken before the move below empties client.value. The adapter receives the shared pointer, and
  // Redis itself adds no ownership.
  Redis = client.value.get();
  CacheManager->SetAdapter(cache::NewRedisAdapter(std::move(client.value)));
  IsRedisMode = true;
}

}  // namespace

std::string WordsDir(config::Facility& facility) {
  config::Value dir =
      zoviconfig::GetCfgWithDefault(facility, WordsDirKey().key, WordsDirKey().Default());
  return dir.ToText();
}

std::string LocalZoneName() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name(tz);
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (name.empty() || !IsZoneFile(ZonePath(name))) return "UTC";
    return std::string(name);
  }
  std::error_code ec;
  fs::path target = fs::read_symlink("/etc/localtime", ec);
  std::string text = target.string();
  // The link may be absolute or relative, since the marker is searched for anywhere in it. In
  // "/usr/share/zoneinfo/Asia/Tokyo" it is found at 11 and is 9 characters long, so the name
  // starts at 20.
  size_t at = text.find("zoneinfo/");
  // A regular file or a missing /etc/localtime makes read_symlink fail, so the zone has no known
  // name.
  if (ec || at == std::string::npos) return "Local";
  return text.substr(at + std::string_view("zoneinfo/").size());
}

Error SetLocalZone(std::string_view zone) {
  // When the zone already matches, TZ is left as it was, which may be unset if the name came from
  // /etc/localtime.
  if (ascii::EqualsIgnoreCase(LocalZoneName(), zone)) return Error();
  if (zone.empty() || !IsZoneFile(ZonePath(zone))) {
    return Error("unknown time zone " + std::string(zone) + ": not in the time-zone database " +
                 ZoneDir());
  }
  // The copy into a string supplies the terminating zero that setenv needs and a string_view does
  // not promise.
  if (setenv("TZ", std::string(zone).c_str(), 1) != 0) {
    return Error("set time zone " + std::string(zone) + ": cannot set TZ");
  }
  // Makes the C library read the new TZ now; functions such as localtime_r are not required to do
  // so themselves.
  tzset();
  return Error();
}

void FixZoneAndCacheMode(config::Facility& facility) {
  // The zone comes first so that the local time in the start line is already in it.
  if (Error err = SetLocalZone(kTimeZone)) throw Panic(err);
  LogStartLine();
  ChooseCacheMode(facility);
  log::Debug(*Logger, "当前实例ID:", *ProcessFlag);
  log::Debug(*Logger, "是否缓存模式:", IsRedisMode);
  log::Debug(*Logger, "module zovi init finished ...");
}

void StartServices() {
  Logger->SetFlags({.async = true, .caller_path = true});
  Filter = wordfilter::Filter::New().release();
  Cron->Start();
  // The lists are optional: a missing or unreadable one costs its words only.
  for (const Error& err :
       wordfilter::LoadBuiltinLists(*Filter, WordsDir(config::Facility::Instance()))) {
    log::Warning(*Logger, "word list not loaded:", err);
  }
  Filter->Flush();  // every word is in the matcher before start-up ends
}

void Init(int argc, char** argv) {
  CreateSharedState(argc, argv);
  FixZoneAndCacheMode(config::Facility::Instance());
  StartServices();
}

// The null checks let this run after a panic that came before the scheduler or the logger was
// created.
void Shutdown() {
  // The scheduler's loop is joined first so no job logs after the flush.
  if (Cron != nullptr) Cron->Stop();
  if (Logger != nullptr) Logger->Shutdown();
}

}  // namespace velmora::zovi
