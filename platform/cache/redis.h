// Redis client and the cache storage that keeps entries in Redis.
//
// RedisSettings is the record bound from the `redis.zovi` configuration
// section.  NewRedisClient() checks the record, connects, authenticates,
// selects the database and pings, all within the dial time-out; it fails
// with a clear error when the server cannot be reached or when the record
// asks for something this client cannot do (cluster, sentinel, TLS,
// replica-only reads, a protocol other than 2).  No error text ever carries
// the password.
//
// The client keeps a small pool of connections.  A connection that fails is
// dropped; the next call dials again, so a Redis that goes away after
// start-up makes calls fail with an error until it is back.
//
// Writing to a socket that the server has closed must not kill the process,
// so creating a client sets SIGPIPE to be ignored when it still has its
// default action.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"
#include "platform/cache/cache.h"
#include "platform/config/value.h"

namespace velmora::cache {

// Every field is zero or empty unless set.  For an unset field the client
// uses the default given beside it.
struct RedisSettings {
  std::string Address;  // "host:port" or a Unix socket path; "127.0.0.1:6379"
  int Db = 0;
  std::string User;  // empty: AUTH with the password alone
  std::string Pass;  // empty: no AUTH
  std::string SentinelUser;
  std::string SentinelPass;
  int MinIdle = 0;                               // connections opened at creation
  int MaxIdle = 0;                               // idle connections kept; 0: 2
  int MaxActive = 0;                             // open connections at most; 0: no limit
  std::chrono::milliseconds MaxConnLifetime{0};  // 0: no limit
  std::chrono::milliseconds IdleTimeout{0};      // 0: idle connections never close
  std::chrono::milliseconds WaitTimeout{0};      // wait for a free connection; 0: 3s
  std::chrono::milliseconds DialTimeout{0};      // connect + AUTH + SELECT + PING; 0: 5s
  std::chrono::milliseconds ReadTimeout{0};      // 0: 3s
  std::chrono::milliseconds WriteTimeout{0};     // 0: 3s
  std::string MasterName;
  bool TLS = false;
  bool TLSSkipVerify = false;
  bool SlaveOnly = false;
  bool Cluster = false;
  int Protocol = 0;  // 0 or 2: RESP2
};

// Fills `out` from a configuration section.  A member matches a field when
// its key equals the field's configuration key (`address`, `sentinel_user`,
// `maxConnLifetime`, ...) or is loosely equal to the field name
// (velmora::config::LooseKeyEqual).  A member whose value does not fit the
// field (not its type, out of its range, an unreadable duration) is
// skipped, the field keeps its value, and a line "<key>: <why>; the setting
// stays at zero" is returned for it, in file order, for the caller to warn
// with.  Integers take numbers or
// decimal text; booleans take booleans, numbers or boolean text; durations
// take a number of seconds (fractions allowed) or a text that
// velmora::cron::ParseDuration() reads ("5s", "200ms", "1m30s", "2").
std::vector<std::string> BindRedisSettings(const velmora::config::Value& section,
                                           RedisSettings* out);

// The configuration keys BindRedisSettings reads, in field order.
std::vector<std::string_view> RedisSettingKeys();

// One reply of the server.
struct RedisReply {
  enum class Type { kNil, kString, kStatus, kInteger, kArray };
  Type type = Type::kNil;
  std::string str;                   // kString, kStatus
  long long integer = 0;             // kInteger
  std::vector<RedisReply> elements;  // kArray
};

class RedisClient {
 public:
  ~RedisClient();
  RedisClient(const RedisClient&) = delete;
  RedisClient& operator=(const RedisClient&) = delete;

  // Sends one command (binary-safe arguments).  A server error reply
  // ("ERR ...", "WRONGTYPE ...") is returned as an error.
  Result<RedisReply> Do(const std::vector<std::string_view>& args);
  Error Ping();

  const RedisSettings& settings() const;

 private:
  friend Result<std::shared_ptr<RedisClient>> NewRedisClient(const RedisSettings&);
  struct Impl;
  explicit RedisClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

Result<std::shared_ptr<RedisClient>> NewRedisClient(const RedisSettings& settings);

// Cache storage in Redis: GET, SET with PX for a time to live, DEL, EXISTS.
std::shared_ptr<Adapter> NewRedisAdapter(std::shared_ptr<RedisClient> client);

}  // namespace velmora::cache
