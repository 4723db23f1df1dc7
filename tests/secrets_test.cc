// Start-up failures must not print the secrets of the configuration.  The
// self-test executable is started with configurations that make it fail
// (database login refused or unreachable, Redis login refused or
// unreachable, a broken `link`, a file that does not parse), and everything
// it prints is searched for the configured passwords and the storage secret
// key.  Every secret is distinctive, so any echo of it is found.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"
#include "testing/child_process.h"
#include "testing/services.h"
#include "tests/selftest_run.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSecrets = {"PgPass-7f3a91e2", "RedisPass-1b4cd0a8",
                                           "LinkPass-9d0e44c7", "OssSecret-5c2e8db3"};

// The parts of a configuration file; every one carries the storage secret.
std::string ConfigToml(const std::string& body) {
  return "[server]\nname = \"velmora\"\n"
         "[velmora.file.oss]\naccessKeyID = \"AKIDEXAMPLE\"\n"
         "secretAccessKey = \"OssSecret-5c2e8db3\"\n" +
         body;
}

std::string AutoMigrate() { return testing::AutoMigrateToml(); }

std::string DatabaseNode(const std::string& host, const std::string& port, const std::string& user,
                         const std::string& name) {
  return testing::DatabaseNodeToml(host, port, user, "PgPass-7f3a91e2", name);
}

std::string DatabaseLink(const std::string& link) {
  return "[database.default]\ntype = \"pgsql\"\nlink = \"" + link + "\"\n";
}

std::string RedisNode(const std::string& address) {
  return "[redis.zovi]\naddress = \"" + address +
         "\"\npass = \"RedisPass-1b4cd0a8\"\ndialTimeout = \"2s\"\n";
}

// A port nothing listens on.
const char* kClosedPort = "1";

class SecretsTest : public ::testing::Test {
 protected:
  // Starts the self-test executable on `toml`; checks it failed without
  // printing a secret and that it printed `expected` (the failure meant).
  void ExpectFailsQuietly(const std::string& toml, const std::string& expected) {
    dir_.Write("config.toml", toml);
    testing::ChildOptions options;
    options.timeout = std::chrono::seconds(60);
    testing::ChildRun run = testing::RunSelftest(dir_.path(), options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
    for (const std::string& secret : kSecrets) {
      EXPECT_EQ(run.output.find(secret), std::string::npos) << secret << " printed in:\n"
                                                            << run.output;
    }
  }

  config::testing::TempDir dir_;
};

TEST_F(SecretsTest, UnreachableServers) {
  ExpectFailsQuietly(ConfigToml(AutoMigrate() + DatabaseNode("127.0.0.1", kClosedPort, "u", "d")),
                     "failed to connect database");
  ExpectFailsQuietly(ConfigToml(RedisNode(std::string("127.0.0.1:") + kClosedPort)), "panic: ");
  ExpectFailsQuietly(
      ConfigToml(AutoMigrate() +
                 DatabaseLink("pgsql:velmora:LinkPass-9d0e44c7@tcp(127.0.0.1:1)/velmora")),
      "failed to connect database");
}

TEST_F(SecretsTest, BrokenLinks) {
  const std::string links[] = {
      // Not the framework form: the whole text is quoted back.
      "pgsql:velmora:LinkPass-9d0e44c7@tcp(127.0.0.1:1",
      "velmora:LinkPass-9d0e44c7@127.0.0.1/velmora",
      // Passwords that hold the form's own separators.
      "pgsql:velmora:LinkPass-9d0e44c7:x@y@tcp(127.0.0.1",
      // A libpq string with a bad parameter next to the password.
      "host=127.0.0.1 password=LinkPass-9d0e44c7 nosuchkey=1",
      "host=127.0.0.1 port=1 password='LinkPass-9d0e44c7'",
      "postgresql://velmora:LinkPass-9d0e44c7@127.0.0.1:1/velmora",
  };
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    ExpectFailsQuietly(ConfigToml(AutoMigrate() + DatabaseLink(link)),
                       "failed to connect database");
  }
}

TEST_F(SecretsTest, UnparsableFileAroundTheSecrets) {
  ExpectFailsQuietly(ConfigToml(RedisNode("127.0.0.1:1") + "pass2 = \"RedisPass-1b4cd0a8\n"),
                     "panic: ");
}

TEST_F(SecretsTest, RefusedLogins) {
  VELMORA_REQUIRE_PG(pg);
  VELMORA_REQUIRE_REDIS(redis);
  ExpectFailsQuietly(ConfigToml(AutoMigrate() + DatabaseNode(pg.host, pg.port, pg.user, pg.db)),
                     "password authentication failed");
  ExpectFailsQuietly(
      ConfigToml(AutoMigrate() + DatabaseLink("pgsql:" + pg.user + ":LinkPass-9d0e44c7@tcp(" +
                                              pg.host + ":" + pg.port + ")/" + pg.db)),
      "password authentication failed");
  // With a type, a key=value link is read in the framework form and refused.
  ExpectFailsQuietly(
      ConfigToml(AutoMigrate() + DatabaseLink("host=" + pg.host + " port=" + pg.port +
                                              " user=" + pg.user + " password=LinkPass-9d0e44c7")),
      "invalid link configuration");
  ExpectFailsQuietly(ConfigToml(RedisNode(redis.addr)), "panic: ");
}

}  // namespace
}  // namespace velmora
