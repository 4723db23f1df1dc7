/*
 * Checks the PostgreSQL client at three depths: building and masking connection strings, the pool
 * against a live server, and the log's filtering and line format. The tests on strings and logging
 * run without a server, and so do the rejected strings given to Pool::Open, which fail in libpq's
 * parser before a connection is tried. The server tests share a fixture whose pool holds at most
 * two connections, and several of them depend on that number to exhaust the pool or to see every
 * session it kept. An Error converts to true when the call failed, so EXPECT_TRUE on one expects a
 * failure.
 */
#include "platform/pg/pg.h"

#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pg/conninfo.h"
#include "platform/pg/pglog.h"
#include "testing/services.h"

namespace velmora::pg {
namespace {

// What libpq reads back from `conninfo`.
std::map<std::string, std::string> ParsedBack(const std::string& conninfo) {
  // A failed parse is recorded without stopping the test, so the caller goes on to compare
  // whatever value came back.
  auto got = pg::ReadConnInfo(conninfo);
  EXPECT_FALSE(got.err) << got.err.message() << " in " << conninfo;
  return got.value;
}

TEST(ConnInfoTest, QuotedValuesReadBackExactly) {
  // Several values look like further key=value pairs or end in a quote or backslash. Badly
  // escaped, they would add a host or dbname, or swallow the pair that follows.
  const std::string values[] = {
      "plain",
      "",
      "two words",
      "it's",
      "back\\slash",
      "x host=evil.example dbname=other",
      "' host=evil.example '",
      "\\' sslmode=disable",
      "tab\there",
      "trailing\\",
  };
  for (const std::string& v : values) {
    // No blank stands between the pieces, so ConnPair has to supply its own separator. The
    // application_name pair comes last to show that the password's quoting was closed.
    auto got = ParsedBack("user=u" + ConnPair("password", v) + ConnPair("application_name", "a"));
    EXPECT_EQ(got["password"], v);
    EXPECT_EQ(got["user"], "u") << v;
    EXPECT_EQ(got["application_name"], "a") << v;
    EXPECT_EQ(got.count("host"), 0u) << v;
    EXPECT_EQ(got.count("dbname"), 0u) << v;
  }
}

TEST(ConnInfoTest, FindsAndMasksPasswords) {
  struct Case {
    std::string conninfo;
    std::vector<std::string> passwords;
  };
  // A quoted password is expected with its escapes resolved (a b'c), while one in a URI is
  // expected as spelled there (p%40ss). Repeated keys yield every value, in order.
  const Case cases[] = {
      {"host=h password=s3cret user=u", {"s3cret"}},
      {"password = 'a b\\'c' host=h", {"a b'c"}},
      {"password=x password=y", {"x", "y"}},
      {"postgresql://u:p%40ss@h:5432/db", {"p%40ss"}},
      {"postgres://u@h/db", {}},
      {"host=h", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PasswordsIn(c.conninfo), c.passwords) << c.conninfo;

  // The longer secret has to win where one is a prefix of the other: replacing "secret" first
  // would leave "******ive" in the text.
  EXPECT_EQ(MaskSecrets("a secret and secretive", {"secret", "secretive", ""}),
            "a ****** and ******");
}

TEST(ConnInfoTest, RuntimeSettingsEscapeBlanks) {
  EXPECT_EQ(RuntimeSetting("timezone", "Asia/Shanghai"), "-c timezone=Asia/Shanghai");
  EXPECT_EQ(RuntimeSetting("application_name", "a b\\c"), "-c application_name=a\\ b\\\\c");
  // A blank in the key must not split off a word the server reads as another option.
  EXPECT_EQ(RuntimeSetting("a\tb", "1"), "-c a\\\tb=1");
  EXPECT_TRUE(IsConnKeyword("sslmode"));
  EXPECT_FALSE(IsConnKeyword("timezone"));
}

TEST(PoolOpenTest, BadStringFailsWithLibpqTextAndNoPassword) {
  struct Case {
    std::string conninfo;
    std::vector<std::string> secrets;
    std::string message;
  };
  // The second string is neither a URI nor key=value text, so its password is handed over in
  // secrets. The third passes none, so Open has to find the password in the URI itself.
  const Case cases[] = {
      {"host=h nosuch=1", {}, "invalid connection option \"nosuch\""},
      {"pgsql:u:hunter2@tcp(h:1)/d",
       {"hunter2"},
       "missing \"=\" after \"pgsql:u:******@tcp(h:1)/d\" in connection info string"},
      {"postgresql://u:hun%zzter2@h/db", {}, "invalid percent-encoded token: \"hun%zzter2\""},
  };
  for (const Case& c : cases) {
    auto got = Pool::Open(c.conninfo, {.secrets = c.secrets});
    EXPECT_EQ(got.value, nullptr);
    EXPECT_EQ(got.err.message(), MaskSecrets(c.message, {"hunter2", "hun%zzter2"})) << c.conninfo;
    // Searching for the first three letters also catches a password that was masked only in part.
    EXPECT_EQ(got.err.message().find("hun"), std::string::npos);
  }
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(server);
    server_ = server;
    // Two connections are the least that let one session act on another, and few enough for a test
    // to lend out all of them.
    auto opened = Pool::Open(server.ConnInfo(), {.max_conns = 2});
    ASSERT_FALSE(opened.err) << opened.err.message();
    pool_ = opened.value;
  }
  testing::PgServer server_;
  std::shared_ptr<Pool> pool_;
};

TEST_F(PoolTest, ExecQueryAndRoundTrips) {
  // The count is taken as a difference because opening the pool may already have sent statements.
  uint64_t before = pool_->round_trips();
  ASSERT_FALSE(
      pool_->Exec("DROP TABLE IF EXISTS pg_test_t; CREATE TABLE pg_test_t (k int, v text)"));
  ASSERT_FALSE(pool_
                   ->Query("INSERT INTO pg_test_t VALUES ($1, $2), (2, $3)",
                           {"1", "it's \"x\"", std::nullopt})
                   .err);
  auto rows = pool_->Query("SELECT k, v FROM pg_test_t WHERE k >= $1 ORDER BY k", {"1"});
  ASSERT_FALSE(rows.err) << rows.err.message();
  EXPECT_EQ(rows.value.columns, (std::vector<std::string>{"k", "v"}));
  EXPECT_EQ(rows.value.ColumnIndex("v"), 1);
  EXPECT_EQ(rows.value.ColumnIndex("nosuch"), -1);
  ASSERT_EQ(rows.value.rows.size(), 2u);
  EXPECT_EQ(rows.value.rows[0][1], Cell("it's \"x\""));
  EXPECT_EQ(rows.value.rows[1][1], std::nullopt);
  // Three calls make three round trips: the Exec holding two commands counts once, then the INSERT
  // and the SELECT.
  EXPECT_EQ(pool_->round_trips() - before, 3u);

  Error err = pool_->Exec("SELECT * FROM pg_test_no_such_table");
  EXPECT_NE(err.message().find("pg_test_no_such_table"), std::string::npos) << err.message();
  // The connection stays usable after a failed statement.
  EXPECT_FALSE(pool_->Exec("DROP TABLE pg_test_t"));
}

TEST_F(PoolTest, LeaseKeepsOneSession) {
  auto lease = pool_->Borrow();
  ASSERT_FALSE(lease.err);
  // SET lasts for the session, so reading the value back shows that both calls ran on the same
  // connection.
  ASSERT_FALSE(lease.value.Exec("SET application_name = 'leased'"));
  auto got = lease.value.Query("SHOW application_name");
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value.rows.at(0).at(0), Cell("leased"));

  // With both connections lent out, a third borrower waits for a return;
  // one that will not wait gets an empty lease at once.
  auto second = pool_->Borrow();
  ASSERT_FALSE(second.err);
  auto none = pool_->TryBorrow();
  ASSERT_FALSE(none.err);
  EXPECT_FALSE(none.value.held());
  // Assigning an empty lease gives the second connection back while the main thread waits in
  // Borrow. The main thread does not touch `second` in the meantime, and the delay makes it likely
  // that Borrow is already waiting.
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    second.value = Pool::Lease();
  });
  auto third = pool_->Borrow();
  giver.join();
  ASSERT_FALSE(third.err);
  EXPECT_FALSE(third.value.Exec("SELECT 1"));

  Pool::Lease empty;
  EXPECT_TRUE(empty.Exec("SELECT 1"));
}

TEST_F(PoolTest, BrokenConnectionIsNotReused) {
  {
    auto lease = pool_->Borrow();
    ASSERT_FALSE(lease.err);
    auto pid = lease.value.Query("SELECT pg_backend_pid()");
    ASSERT_FALSE(pid.err);
    auto killer = pool_->Borrow();
    ASSERT_FALSE(killer.value.Query("SELECT pg_terminate_backend($1)", {pid.value.rows[0][0]}).err);
    // This failing call is what reveals the dead session to the pool. Without it, the lease would
    // go back with the break unnoticed.
    EXPECT_TRUE(lease.value.Exec("SELECT 1"));
  }
  EXPECT_FALSE(pool_->Exec("SELECT 1"));
  EXPECT_FALSE(pool_->Exec("SELECT 1"));
}

// libpq never shrinks a connection's input buffer: one that received a row
// of more than 1 MiB is not kept idle at that size.
TEST_F(PoolTest, ConnectionThatReadALargeRowIsNotKept) {
  struct Case {
    const char* name;
    int bytes;
    bool binary;
    bool kept;
  };
  // The limit is per row and exclusive: 1048576 bytes is kept and 1048577 is not. The last case
  // reads 2048 rows of 1024 bytes, 2 MiB together, and is kept because no single row is large.
  const Case cases[] = {
      {"small row", 1000, false, true},
      {"row of exactly 1 MiB", 1 << 20, false, true},
      {"row over 1 MiB", (1 << 20) + 1, false, false},
      {"row over 1 MiB in binary", (1 << 20) + 1, true, false},
      {"many rows of 1 MiB in all", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before;
    {
      // The inner scope returns the connection before the sessions are counted. With the lease
      // still held, the two Borrow calls below would wait for a third connection.
      auto lease = pool_->Borrow();
      ASSERT_FALSE(lease.err);
      auto pid = lease.value.Query("SELECT pg_backend_pid()::text");
      ASSERT_FALSE(pid.err);
      before = *pid.value.rows.at(0).at(0);
      std::string sql = c.bytes > 0 ? "SELECT repeat('x', " + std::to_string(c.bytes) + ")"
                                    : "SELECT repeat('x', 1024) FROM generate_series(1, 2048)";
      if (c.binary) {
        ASSERT_FALSE(lease.value.QueryBinary(sql).err);
      } else {
        ASSERT_FALSE(lease.value.Query(sql).err);
      }
    }
    // Two leases at once take every connection the pool keeps.
    std::set<std::string> sessions;
    {
      auto a = pool_->Borrow(), b = pool_->Borrow();
      for (auto* l : {&a, &b}) {
        auto pid = l->value.Query("SELECT pg_backend_pid()::text");
        ASSERT_FALSE(pid.err);
        sessions.insert(*pid.value.rows.at(0).at(0));
      }
    }
    EXPECT_EQ(sessions.count(before) == 1, c.kept);
  }
}

TEST_F(PoolTest, LoginErrorsHideThePassword) {
  // The prefix makes the password differ from the real one, and libpq lets a later pair override
  // an earlier one with the same key. The test needs a server that asks for a password.
  std::string wrong = "wrong-pw-" + server_.pass;
  auto got = Pool::Open(server_.ConnInfo() + ConnPair("password", wrong));
  ASSERT_TRUE(got.err);
  EXPECT_NE(got.err.message().find("password authentication failed"), std::string::npos)
      << got.err.message();
  EXPECT_EQ(got.err.message().find(wrong), std::string::npos);
}

TEST(PgLogTest, SlowStatementsAndErrorsAtDefaultLevel) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view line) { lines.emplace_back(line); });
  // Of the four records two pass the default level: the 250 ms statement and the error. The 5 ms
  // statement and the Info line are both at info level.
  log::Statement("SELECT fast", std::chrono::milliseconds(5), 1);
  log::Statement("SELECT slow", std::chrono::milliseconds(250), 1);
  log::Info("hidden");
  log::Error("failed to initialize database, got error boom");
  // The sink refers to the local `lines`, so it has to be removed before the test returns.
  log::SetSink(nullptr);

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("SLOW SQL >= 200ms"), std::string::npos);
  EXPECT_NE(lines[0].find("SELECT slow"), std::string::npos);
  // No colour escapes outside a terminal.
  EXPECT_NE(lines[1].find(" [error] failed to initialize database, got error boom"),
            std::string::npos)
      << lines[1];
  // Date and time lead the line: "YYYY/MM/DD HH:MM:SS".
  EXPECT_EQ(lines[1][4], '/');
  // The date and its blank take 11 characters and the hour two more, which puts the first colon at
  // index 13.
  EXPECT_EQ(lines[1][13], ':');
}

}  // namespace
}  // namespace velmora::pg
