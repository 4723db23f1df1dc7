// Start-up of the framework core.
//
// zovi::Init(argc, argv) runs three steps, once, on the initialising thread,
// after zoviconfig::Init() and zovifile::Init():
//
//   A  CreateSharedState(): the shared state of global.h, in this order:
//      Config, ModelInfo, OrmDBS, CacheEPS, CacheManager, ProcessFlag,
//      I18n, FuncMap, CmdCache, Logger (synchronous, no caller position),
//      Cron (not running), DefaultGenerator (node = low 8 bits of
//      GameOnlineID; above 31 panics).
//   B  FixZoneAndCacheMode(): local time zone "Asia/Shanghai"; the debug
//      lines "module zovi init start ..." <local time>, "当前实例ID:" <id>,
//      "是否缓存模式:" <true|false>, "module zovi init finished ..."; the
//      `redis.zovi` section, read from the configuration file only, picks
//      memory mode (absent or empty) or Redis mode.  A configuration file
//      that cannot be found or read logs "初始化缓存失败,请检查配置文件"
//      with the stack and panics with the facility's error; a Redis client
//      that cannot be created panics with the client's error.
//   C  StartServices(): the logger turns asynchronous with the caller's
//      source path and line; Filter is created, the scheduler's loop
//      started, and the nine built-in word lists loaded from the words
//      directory (setting `velmora.words.dir`, environment
//      VELMORA_WORDS_DIR, default wordfilter::DefaultWordsDir()); a list
//      that fails to load is logged as a warning and skipped.
//
// A failing step throws velmora::Panic.  main() should call Shutdown() on
// its way out (also after a panic) so that queued log lines are written;
// Init registers it with atexit as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"
#include "common/utils/snowflake.h"
#include "platform/config/facility.h"
#include "platform/config/known_keys.h"

namespace velmora::zovi {

inline constexpr std::string_view kTimeZone = "Asia/Shanghai";
// Epoch of DefaultGenerator: 2025-01-01 00:00:00 UTC.
inline constexpr std::chrono::sys_seconds kGeneratorEpoch{std::chrono::seconds(1735689600)};
inline constexpr std::string_view kWordsDirKey = "velmora.words.dir";

// The declarations of the keys steps B and C read: the words directory,
// then `redis.zovi`.
std::vector<const config::KnownKey*> StartUpKeys();

void Init(int argc, char** argv);

// The steps of Init, each run once and in this order.
void CreateSharedState(int argc, char** argv);
void FixZoneAndCacheMode(config::Facility& facility);
void StartServices();

// Stops the scheduler's loop, writes out queued log lines and returns the
// logger to synchronous output.  Safe before Init and more than once.
void Shutdown();

// The name of the process's local zone as loaded: TZ (without a leading
// ':') when it names a zone file, else the zone /etc/localtime links to;
// "UTC" for an empty or unknown TZ.
std::string LocalZoneName();
// Makes `zone` the local zone (TZ and tzset) unless it already is,
// compared without regard to case.  Error naming the zone when the zone
// database has no such zone.
Error SetLocalZone(std::string_view zone);

// The directory the built-in word lists are loaded from: the setting
// velmora.words.dir (environment first), else wordfilter::DefaultWordsDir().
std::string WordsDir(config::Facility& facility);

// The generator of node `game_online_id` narrowed to 8 bits (256 -> 0,
// 287 -> 31); panics when the narrowed value is above 31.
std::unique_ptr<snowflake::Generator> NewDefaultGenerator(uint32_t game_online_id);

}  // namespace velmora::zovi
