// Test access to the throwaway servers started by scripts/services.sh.
//
// A test that needs PostgreSQL or Redis calls RequirePg()/RequireRedis()
// through the macros below.  Outside CI a missing server skips the test with
// a message; under CI (CI=true) it fails: server tests never skip silently
// there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::testing {

struct PgServer {
  std::string host, port, user, pass, db;
  // libpq key=value string for `database` (defaults to db).
  std::string ConnInfo(const std::string& database = "") const {
    return "host=" + host + " port=" + port + " user=" + user + " password=" + pass +
           " dbname=" + (database.empty() ? db : database) + " sslmode=disable";
  }
  // A configuration file's `database.default` section for `database`.
  std::string ConfigToml(const std::string& database) const {
    return "[database.default]\ntype = 'pgsql'\nhost = '" + host + "'\nport = " + port +
           "\nuser = '" + user + "'\npass = '" + pass + "'\nname = '" + database + "'\n";
  }
};

struct RedisServer {
  std::string addr;  // host:port
  std::string pass;
};

inline std::string EnvOr(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

inline std::optional<PgServer> PgFromEnv() {
  if (EnvOr("VELMORA_TEST_PG_PORT").empty()) return std::nullopt;
  return PgServer{EnvOr("VELMORA_TEST_PG_HOST", "127.0.0.1"), EnvOr("VELMORA_TEST_PG_PORT"),
                  EnvOr("VELMORA_TEST_PG_USER"), EnvOr("VELMORA_TEST_PG_PASS"),
                  EnvOr("VELMORA_TEST_PG_DB")};
}

inline std::optional<RedisServer> RedisFromEnv() {
  if (EnvOr("VELMORA_TEST_REDIS_ADDR").empty()) return std::nullopt;
  return RedisServer{EnvOr("VELMORA_TEST_REDIS_ADDR"), EnvOr("VELMORA_TEST_REDIS_PASS")};
}

inline bool UnderCI() {
  std::string ci = EnvOr("CI");
  return !ci.empty() && ci != "0" && ci != "false";
}

}  // namespace velmora::testing

// Binds `var` to the server or ends the test: skipped outside CI, failed
// under CI.  Use at the top of a TEST body or a fixture's SetUp().
#define VELMORA_REQUIRE_PG(var)                                                 \
  auto var##_opt = ::velmora::testing::PgFromEnv();                             \
  if (!var##_opt) {                                                             \
    if (::velmora::testing::UnderCI()) FAIL() << "no test PostgreSQL under CI"; \
    GTEST_SKIP() << "no test PostgreSQL (run through scripts/services.sh)";     \
  }                                                                             \
  const ::velmora::testing::PgServer& var = *var##_opt

#define VELMORA_REQUIRE_REDIS(var)                                         \
  auto var##_opt = ::velmora::testing::RedisFromEnv();                     \
  if (!var##_opt) {                                                        \
    if (::velmora::testing::UnderCI()) FAIL() << "no test Redis under CI"; \
    GTEST_SKIP() << "no test Redis (run through scripts/services.sh)";     \
  }                                                                        \
  const ::velmora::testing::RedisServer& var = *var##_opt
