/*
 * Compares connection strings built from a DatabaseNode with the text expected, and checks what
 * opening a pool with them does. The ConnStringTest cases need no server: they look at the string
 * itself, or at what pg::ReadConnInfo reads back from it, and at errors that must stop GetConn
 * before it connects. The DriverTest cases open real pools and ask the session which settings it
 * took. Log lines are caught through the one sink that pg::log::SetSink replaces, so a test that
 * installs a lambda over its local vector must reset the sink before that vector goes away.
 */
#include "common/contrib/drivers/pgsql/pgsql.h"

#include <map>

#include <gtest/gtest.h>

#include "platform/pg/conninfo.h"
#include "platform/pg/pglog.h"
#include "testing/services.h"

namespace velmora::pgsql {
namespace {

using zovidb::DatabaseNode;

// What libpq reads back from `conninfo`.
std::map<std::string, std::string> ParsedBack(const std::string& conninfo) {
  auto got = pg::ReadConnInfo(conninfo);
  // EXPECT and not ASSERT, because gtest's fatal macros compile only in functions returning void.
  // After a parse error the caller still gets a map, and its own comparisons run on that.
  EXPECT_FALSE(got.err) << got.err.message() << " in " << conninfo;
  return got.value;
}

TEST(ConnStringTest, BuildsFromLinkOrKeys) {
  struct Case {
    DatabaseNode node;
    std::string want;
  };
  // Strings are compared literally, so the rows also fix the order: the node's own keys,
  // sslmode=disable, connection keywords from `extra`, and one "options" pair at the end. With
  // timezone UTC and extra "a=1&b=2&application_name=x+y", application_name is a libpq keyword and
  // is written directly, its "+" read as a blank, while timezone, a and b are collected as "-c"
  // settings. In the link rows `name` only replaces a dbname= that is already there, and
  // `timezone` and `extra` are not used.
  const Case cases[] = {
      {{.link = "host=h dbname=old user=u", .name = "new"}, "host=h dbname=new user=u"},
      {{.link = "host=h dbname=old user=u"}, "host=h dbname=old user=u"},
      {{.link = "host=h user=u", .name = "new"}, "host=h user=u"},
      {{.link = "host=h dbname=a.b-c_d user=u", .name = "x"}, "host=h dbname=x user=u"},
      {{.link = "host=h dbname=old", .name = "new db"}, "host=h dbname='new db'"},
      {{.link = "host=h dbname=old", .timezone = "UTC", .extra = "a=1"}, "host=h dbname=old"},
      {{.host = "h", .port = "5432", .user = "u", .pass = "p"},
       "user=u password=p host=h port=5432 sslmode=disable"},
      {{.host = "h", .port = "5432", .user = "u", .pass = "p", .name = "d"},
       "user=u password=p host=h port=5432 dbname=d sslmode=disable"},
      // Left-out settings stay out: libpq then takes PGHOST, PGUSER,
      // PGPASSWORD and its own defaults.
      {{}, "sslmode=disable"},
      {{.host = "h", .user = "u"}, "user=u host=h sslmode=disable"},
      // Server settings travel in "options", after the connection's own.
      {{.host = "h", .timezone = "Asia/Shanghai"},
       "host=h sslmode=disable options='-c timezone=Asia/Shanghai'"},
      {{.host = "h", .timezone = "UTC", .extra = "a=1&b=2&application_name=x+y"},
       "host=h sslmode=disable application_name='x y' options='-c timezone=UTC -c a=1 -c b=2'"},
      {{.host = "h", .extra = "sslmode=require"}, "host=h sslmode=disable sslmode=require"},
      // Node settings in `extra` select the node; they never reach the server.
      {{.host = "h", .extra = "pass=p&name=n&type=t&role=x&weight=2&Pass=q&sslmode=require"},
       "host=h sslmode=disable sslmode=require"},
      // A link of the framework form was copied to the keys already; its
      // query part set them and only real settings go on.
      {{.type = "pgsql",
        .link = "u:p@tcp(h:1)/d?timezone=UTC",
        .host = "h",
        .port = "1",
        .user = "u",
        .pass = "p",
        .name = "d",
        .timezone = "UTC",
        .extra = "timezone=UTC"},
       "user=u password=p host=h port=1 dbname=d sslmode=disable options='-c timezone=UTC'"},
      {{.type = "pgsql",
        .link = "u:p@tcp(h:1)/d?name=e&weight=2&role=x&pass=q&host=g&application_name=a",
        .host = "g",
        .port = "1",
        .user = "u",
        .pass = "q",
        .name = "e",
        .extra = "name=e&weight=2&role=x&pass=q&host=g&application_name=a",
        .role = "x",
        .weight = 2},
       "user=u password=q host=g port=1 dbname=e sslmode=disable application_name=a"},
  };
  for (const Case& c : cases) {
    auto got = ConnString(c.node);
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, c.want);
  }
}

TEST(ConnStringTest, HostileValuesReadBackAsConfigured) {
  const std::string hostile[] = {
      "p w", "it's", "back\\slash\\", "x host=evil.example", "' dbname=other sslmode=allow '", "",
  };
  for (const std::string& v : hostile) {
    // The "h" and "d" prefixes keep host and dbname non-empty when `v` is empty, so both pairs are
    // written in each round.
    DatabaseNode node{.host = "h" + v, .port = "5432", .user = v, .pass = v, .name = "d" + v};
    auto got = ConnString(node);
    ASSERT_FALSE(got.err);
    auto back = ParsedBack(got.value);
    // An empty user or password is left out of the string. The map's operator[] then yields an
    // empty string for the missing key, which still equals `v`.
    EXPECT_EQ(back["password"], v) << got.value;
    EXPECT_EQ(back["user"], v) << got.value;
    EXPECT_EQ(back["host"], "h" + v) << got.value;
    EXPECT_EQ(back["dbname"], "d" + v) << got.value;
    EXPECT_EQ(back["port"], "5432") << got.value;
    // One hostile value carries its own sslmode=allow. Reading back "disable" shows that it stayed
    // inside its quotes and did not become a later pair that overrides this one.
    EXPECT_EQ(back["sslmode"], "disable") << got.value;
  }
}

// libpq reads a string up to its first NUL: a NUL anywhere would silently
// drop every later setting (sslmode=require among them).
TEST(ConnStringTest, NulInAnySettingIsRefusedByName) {
  using std::string_literals::operator""s;
  // `key` is the setting's name as the error reports it: the node's "pass" and "name", not libpq's
  // "password" and "dbname", and "extra: " before a key from the query string. The s suffix on the
  // literals keeps the NUL and what follows it; a plain literal would be cut there on conversion
  // to std::string.
  const struct {
    DatabaseNode node;
    std::string key;
  } cases[] = {
      {{.host = "h", .user = "velmora\0"s, .extra = "sslmode=require"}, "user"},
      {{.host = "h", .pass = "p\0w"s}, "pass"},
      {{.host = "h\0"s}, "host"},
      {{.host = "h", .name = "velmora_test\0"s, .extra = "sslmode=require"}, "name"},
      {{.host = "h", .timezone = "UTC\0"s}, "timezone"},
      {{.host = "h", .extra = "application_name=a%00b&sslmode=require"}, "extra: application_name"},
      {{.link = "host=h dbname=d\0 sslmode=require"s}, "link"},
  };
  for (const auto& c : cases) {
    auto got = ConnString(c.node);
    ASSERT_TRUE(got.err) << c.key << ": " << got.value;
    EXPECT_EQ(got.err.message(), "database setting \"" + c.key +
                                     "\" holds a NUL character, which a connection string "
                                     "cannot carry");
    // GetConn returns the ConnString error before it reaches Pool::Open, so these nodes need no
    // server.
    EXPECT_EQ(DriverPgsql().GetConn(c.node).value, nullptr);
  }
}

TEST(ConnStringTest, MalformedExtraFailsBeforeConnecting) {
  // "%zz" has no hex digits. The valid a=1 before it does not help: one bad pair refuses the whole
  // string.
  DatabaseNode node{.host = "h", .extra = "a=1&b=%zz"};
  EXPECT_EQ(ConnString(node).err.message(), "invalid URL escape in \"b=%zz\"");

  std::vector<std::string> logged;
  pg::log::SetSink([&](std::string_view line) { logged.emplace_back(line); });
  auto got = DriverPgsql().GetConn(node);
  // The sink's lambda refers to the local `logged`, so it is removed before the checks and before
  // the vector is destroyed.
  pg::log::SetSink(nullptr);
  EXPECT_EQ(got.value, nullptr);
  EXPECT_EQ(got.err.message(), "invalid URL escape in \"b=%zz\"");
  // The "failed to initialize database" line belongs to a failed Pool::Open. A string that cannot
  // be built is reported through the returned error alone.
  EXPECT_TRUE(logged.empty());
}

TEST(RegisterTest, RegistersUnderPgsql) {
  zovidb::Init();
  Init();
  EXPECT_TRUE(zovidb::IsRegistered("pgsql"));
  // Type names are looked up with their case, so only the exact spelling in kTypeName finds the
  // driver.
  EXPECT_FALSE(zovidb::IsRegistered("PgSQL"));
}

// Gives each test a node built from keys for the test server. Tests copy `node_` and change the
// copy, so a setting under test is the only difference from a node that connects.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(server);
    node_ = {.type = "pgsql",
             .host = server.host,
             .port = server.port,
             .user = server.user,
             .pass = server.pass,
             .name = server.db};
    server_ = server;
  }

  // Opens `node` and returns the single text cell of `sql`.
  std::string Ask(const DatabaseNode& node, const std::string& sql) {
    // A new pool for each call means a new session, so settings changed on the node between two
    // calls take effect.
    auto pool = DriverPgsql().GetConn(node);
    EXPECT_FALSE(pool.err) << pool.err.message();
    if (pool.err) return "";
    auto rows = pool.value->Query(sql);
    EXPECT_FALSE(rows.err) << rows.err.message();
    // at() throws when the query gives no row or no column, and an SQL NULL comes back as the text
    // "NULL", distinct from the empty string returned on failure.
    return rows.err ? "" : rows.value.rows.at(0).at(0).value_or("NULL");
  }

  testing::PgServer server_;
  DatabaseNode node_;
};

TEST_F(DriverTest, OpensByKeysAndByLink) {
  EXPECT_EQ(Ask(node_, "SELECT current_database()"), server_.db);

  // The link points at the database "postgres", so the first answer proves that `name` replaced
  // its dbname, and the second that an empty `name` leaves the link as it is.
  DatabaseNode linked{.type = "pgsql", .link = server_.ConnInfo("postgres"), .name = server_.db};
  EXPECT_EQ(Ask(linked, "SELECT current_database()"), server_.db);
  linked.name = "";
  EXPECT_EQ(Ask(linked, "SELECT current_database()"), "postgres");
}

TEST_F(DriverTest, SessionTakesTimezoneAndExtra) {
  DatabaseNode node = node_;
  node.timezone = "America/New_York";
  // Takes both routes to the server: application_name is a connection keyword, with %20 decoded to
  // a blank, while search_path joins the time zone in "options".
  node.extra = "application_name=velmora%20test&search_path=public";
  EXPECT_EQ(Ask(node, "SHOW TimeZone"), "America/New_York");
  EXPECT_EQ(Ask(node, "SHOW application_name"), "velmora test");

  // An extra time zone comes after the setting and wins.
  node.extra = "timezone=Asia/Tokyo";
  EXPECT_EQ(Ask(node, "SHOW TimeZone"), "Asia/Tokyo");
}

TEST_F(DriverTest, FailuresAreLoggedAndHideThePassword) {
  struct Case {
    std::string label;
    DatabaseNode node;
    std::string expect_in_error;
  };
  DatabaseNode tls = node_, login = node_, missing = node_, unreachable = node_;
  // This pair follows the built-in sslmode=disable and overrides it, so libpq insists on TLS.
  tls.extra = "sslmode=require";
  // The wrong password contains the real one, so a message that echoed it would be caught by the
  // search for `node_.pass` below. That search needs a non-empty password, since find() locates an
  // empty string in any text.
  login.pass = "not the password " + node_.pass;
  missing.name = "velmora_no_such_db";
  unreachable.host = "127.0.0.1";
  // Port 1 on the loopback address is expected to have no listener, so the connection is refused
  // at once.
  unreachable.port = "1";
  const Case cases[] = {
      {"sslmode=require on a server without TLS", tls, "SSL"},
      {"login refused", login, "password authentication failed"},
      {"database missing", missing, "database \"velmora_no_such_db\" does not exist"},
      {"server unreachable", unreachable, "Connection refused"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> logged;
    pg::log::SetSink([&](std::string_view line) { logged.emplace_back(line); });
    auto got = DriverPgsql().GetConn(c.node);
    pg::log::SetSink(nullptr);
    ASSERT_TRUE(got.err) << c.label;
    EXPECT_NE(got.err.message().find(c.expect_in_error), std::string::npos)
        << c.label << ": " << got.err.message();
    EXPECT_EQ(got.err.message().find(node_.pass), std::string::npos) << c.label;
    ASSERT_EQ(logged.size(), 1u) << c.label;
    // The line must carry the same message the caller got. Searching for it leaves room for
    // whatever the logger puts around it.
    EXPECT_NE(logged[0].find("failed to initialize database, got error " + got.err.message()),
              std::string::npos)
        << logged[0];
  }
}

}  // namespace
}  // namespace velmora::pgsql
