// The shared state of the framework core.
//
// Every entry is a plain pointer (or flag) that start-up fills in (zovi.h,
// steps A and B); before zovi::Init() runs they are null.  Nothing is ever
// freed: the state lives until the process ends.  The maps are written only
// during start-up and read afterwards, so they carry no lock; the caches,
// the filter, the scheduler and the logger are thread-safe themselves.
//
// OrmDBS, the open database handles per group, lives with the database
// code in initdb.h.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "common/utils/snowflake.h"
#include "common/zovi/initdb.h"
#include "common/zovi/zoviconfig/config.h"
#include "platform/cache/cache.h"
#include "platform/cache/redis.h"
#include "platform/cron/cron.h"
#include "platform/i18n/i18n.h"
#include "platform/log/logger.h"
#include "platform/wordfilter/filter.h"

namespace velmora::zovi {

// The description of one column of a model.
struct ColumnInfo {
  std::string Comment;
  std::string Length;
  bool Nullable = false;
  std::string PropertyName;
  std::string Type;
};

// A named framework function; implementations come from the modules that
// register them.
class ZoviFunc {
 public:
  virtual ~ZoviFunc() = default;
};

// A command handler entry.
struct Cmd {
  std::any Func;                                      // the handler, type-erased
  std::optional<std::type_index> Req;                 // type of the request record
  std::vector<int> HeaderFieldIndex;                  // field path to the request's header
  bool UseConn = false;                               // the handler also gets the connection
  std::function<std::shared_ptr<void>()> NewReqFunc;  // a new, empty request record
  std::function<std::any()> NewReqValue;              // the same, type-erased
};

using ModelInfoMap = std::map<std::string, std::vector<std::shared_ptr<ColumnInfo>>>;
using FuncMapType = std::map<std::string, std::shared_ptr<ZoviFunc>>;
using CmdMap = std::map<uint32_t, Cmd>;

// The configuration record of zoviconfig (built before start-up).
inline zoviconfig::sConfig* Config = nullptr;
// Column descriptions per model.
inline ModelInfoMap* ModelInfo = nullptr;
// Cache reserved for the framework's EPS data; always in memory.
inline cache::Cache* CacheEPS = nullptr;
// General-purpose cache; stored in Redis in Redis mode.
inline cache::Cache* CacheManager = nullptr;
// This process instance's 32-character identifier.
inline std::string* ProcessFlag = nullptr;
// Whether CacheManager stores through Redis.
inline bool IsRedisMode = false;
inline i18n::Manager* I18n = nullptr;
// The Redis client in Redis mode, else null.  Owned by CacheManager's
// storage, which lives as long as the process.
inline cache::RedisClient* Redis = nullptr;
inline FuncMapType* FuncMap = nullptr;
// Command handlers by command number.
inline CmdMap* CmdCache = nullptr;
inline log::Logger* Logger = nullptr;
inline cron::Cron* Cron = nullptr;
// The sensitive-word filter, loaded with the built-in lists.
inline wordfilter::Filter* Filter = nullptr;
// 32-bit ID generator; its node number is the low 8 bits of GameOnlineID.
inline snowflake::Generator* DefaultGenerator = nullptr;

}  // namespace velmora::zovi
