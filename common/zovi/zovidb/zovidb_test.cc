/*
 * Checks the path from configuration text to a chosen node: completing a node from its link,
 * parsing query strings, finding groups, choosing a master and looking up its driver. Most tests
 * walk a table of cases and print the failing input. The driver registry, the settled choices and
 * the hooks for facility and random source are process-wide, so what one test registers stays
 * visible to later ones. Tests that replace a hook put it back at their end.
 */
#include "common/zovi/zovidb/zovidb.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "common/zovi/zovidb/database.h"
#include "common/zovi/zovidb/query.h"
#include "common/zovi/zovidb/references.h"
#include "platform/config/parse.h"

namespace velmora::zovidb {
namespace {

// A parse error is reported without ending the test, because a function that returns a value
// cannot use the ASSERT macros.
config::Value Toml(std::string_view text) {
  auto parsed = config::ParseToml(text);
  EXPECT_FALSE(parsed.err) << parsed.err.message();
  return parsed.value;
}

// Covers the link pattern and the steps after it. In "pgsql:u:p:w@x@tcp(h:1)/d" the password first
// tries to end at "p:w", but "x" is not followed by "(", so it grows to "p:w@x". The address
// "a:b:c" splits into three parts, and a port is taken from exactly two, so it stays empty.
TEST(LinkTest, CompletesNodeFromLink) {
  struct Case {
    std::string type, link;
    DatabaseNode want;  // link is not compared
  };
  const Case cases[] = {
      {"",
       "pgsql:root:12345678@tcp(127.0.0.1:5432)/test?timezone=UTC",
       {.type = "pgsql",
        .host = "127.0.0.1",
        .port = "5432",
        .user = "root",
        .pass = "12345678",
        .name = "test",
        .timezone = "UTC",
        .extra = "timezone=UTC",
        .protocol = "tcp"}},
      // The type is put in front when the link leaves it out.
      {"pgsql",
       "root:pw@tcp(h:5432)/db",
       {.type = "pgsql",
        .host = "h",
        .port = "5432",
        .user = "root",
        .pass = "pw",
        .name = "db",
        .protocol = "tcp"}},
      {"pgsql",
       "pgsql:u:p@unix(h)/db",
       {.type = "pgsql", .host = "h", .user = "u", .pass = "p", .name = "db", .protocol = "unix"}},
      // An address of three parts keeps only its first as the host.
      {"pgsql",
       "pgsql:u:p@tcp(a:b:c)",
       {.type = "pgsql", .host = "a", .user = "u", .pass = "p", .protocol = "tcp"}},
      {"",
       "sqlite::@file(/var/lib/db.sqlite3)",
       {.type = "sqlite", .name = "/var/lib/db.sqlite3", .protocol = "file"}},
      // A password may hold ":" and "@".
      {"",
       "pgsql:u:p:w@x@tcp(h:1)/d",
       {.type = "pgsql",
        .host = "h",
        .port = "1",
        .user = "u",
        .pass = "p:w@x",
        .name = "d",
        .protocol = "tcp"}},
      // The query part sets other settings by (loose) name.
      {"",
       "pgsql:u:p@tcp(h:1)/d?Time_Zone=Asia%2FShanghai&role=slave&weight=7",
       {.type = "pgsql",
        .host = "h",
        .port = "1",
        .user = "u",
        .pass = "p",
        .name = "d",
        .timezone = "Asia/Shanghai",
        .extra = "Time_Zone=Asia%2FShanghai&role=slave&weight=7",
        .role = "slave",
        .protocol = "tcp",
        .weight = 7}},
  };
  for (const Case& c : cases) {
    DatabaseNode node{.type = c.type, .link = c.link};
    ASSERT_FALSE(CompleteFromLink(node)) << c.link;
    // Completion reads the link but must leave its text alone, even where the type was put in
    // front for matching.
    EXPECT_EQ(node.link, c.link);
    DatabaseNode want = c.want;
    want.link = c.link;
    // Fields are compared one at a time so that a failure names the setting as well as the link.
    EXPECT_EQ(node.type, want.type) << c.link;
    EXPECT_EQ(node.host, want.host) << c.link;
    EXPECT_EQ(node.port, want.port) << c.link;
    EXPECT_EQ(node.user, want.user) << c.link;
    EXPECT_EQ(node.pass, want.pass) << c.link;
    EXPECT_EQ(node.name, want.name) << c.link;
    EXPECT_EQ(node.timezone, want.timezone) << c.link;
    EXPECT_EQ(node.extra, want.extra) << c.link;
    EXPECT_EQ(node.role, want.role) << c.link;
    EXPECT_EQ(node.protocol, want.protocol) << c.link;
    EXPECT_EQ(node.weight, want.weight) << c.link;
  }
}

TEST(LinkTest, RejectsOtherFormsWithoutShowingThePassword) {
  const std::string form =
      ", shuold be pattern like: "
      "type:username:password@protocol(host:port)/dbname?param1=value1&...&paramN=valueN";
  struct Case {
    // `pass` is the separately configured password, and `shown` is the link as the error should
    // print it.
    std::string type, link, pass, shown;
  };
  const Case cases[] = {
      {"pgsql", "host=h dbname=x", "", "pgsql:host=h dbname=x"},
      {"pgsql", "host=h password=hunter2 dbname=x", "", "pgsql:host=h password=****** dbname=x"},
      // Without a type (none is registered here) the first part may be the
      // user: everything after it is hidden.
      {"", "pgsql:u:hunter2@tcp127.0.0.1", "", "pgsql:******@tcp127.0.0.1"},
      {"", "pgsql:u:hunter2", "", "pgsql:******"},
      {"", "velmora:hunter2@tcp(127.0.0.1:5432)/db", "", "velmora:******@tcp(127.0.0.1:5432)/db"},
      {"", "u:hun:ter2@tcp(h:1/db", "", "u:******@tcp(h:1/db"},
      {"pgsql", "u:x@tcp(h:1/db?pass=hunter2", "", "pgsql:u:******@tcp(h:1/db?pass=******"},
      {"pgsql", "u:x@tcp(h:1/db?Password=hun%74er2", "",
       "pgsql:u:******@tcp(h:1/db?Password=******"},
      {"pgsql", "postgres://u:hunter2@h/db", "", "pgsql:postgres:******@h/db"},
      {"pgsql", "postgresql://u@h:1/db?password=hunter2", "",
       "pgsql:postgresql:******@h:1/db?password=******"},
      // A configured password is hidden wherever it stands.
      {"pgsql", "user=hunter2", "hunter2", "pgsql:user=******"},
      // Too long to match safely: refused, not a stack overflow.
      {"", "pgsql:u:hunter2@tcp(h:1)/" + std::string(kMaxLinkLength, 'd'), "",
       "pgsql:******@tcp(h:1)/" + std::string(kMaxLinkLength, 'd')},
  };
  for (const Case& c : cases) {
    DatabaseNode node{.type = c.type, .link = c.link, .pass = c.pass};
    Error err = CompleteFromLink(node);
    ASSERT_TRUE(err) << c.link;
    EXPECT_EQ(err.message(), "invalid link configuration: " + c.shown + form);
    // Guards the secret itself, apart from the exact wording checked above.
    EXPECT_EQ(err.message().find("hunter2"), std::string::npos);
  }
}

// Splitting comes before decoding: in "%41=%42%3d" the plain "=" divides the part, and the escaped
// one stays in the value, giving "A" and "B=". Blanks and dots become "_" in keys alone, so
// "a+b=c+d" gives "a_b" with the value "c d". The key " [y]" loses its blank first and is then
// skipped for its "[".
TEST(QueryTest, ReadsPairs) {
  struct Case {
    std::string query;
    QueryPairs want;
  };
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "2"}}},
      {"=x&noeq&&a=", {{"a", ""}}},
      {"  k=v", {{"k", "v"}}},
      {"a.b c=1&a+b=c+d", {{"a_b_c", "1"}, {"a_b", "c d"}}},
      {"%41=%42%3d&[x]=1& [y]=2", {{"A", "B="}}},
      {"sslmode=disable&sslmode=require", {{"sslmode", "require"}}},
  };
  for (const Case& c : cases) {
    auto got = ParseQuery(c.query);
    ASSERT_FALSE(got.err) << c.query;
    EXPECT_EQ(got.value, c.want) << c.query;
  }
}

// The message quotes the failing part, not the whole query: "a=1&b=%zz" reports just "b=%zz". Both
// halves are checked, since "%g1=1" fails in its key.
TEST(QueryTest, MalformedEscapeNamesThePart) {
  struct Case {
    std::string query, message;
  };
  const Case cases[] = {
      {"a=1&b=%zz", "invalid URL escape in \"b=%zz\""},
      {"a=%4", "invalid URL escape in \"a=%4\""},
      {"%g1=1", "invalid URL escape in \"%g1=1\""},
      {"password=se%zzcret", "invalid URL escape in \"password=******\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseQuery(c.query).err.message(), c.message) << c.query;
  }
}

// Registers the type name the sections below use, because reading a group other than "default"
// checks its type against the registry.
class SectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    // A null driver is enough for a check by name. GetConn() calls through the pointer, so a test
    // that opens a connection must register a real object first.
    Register("pgsql", nullptr);
  }
};

// Separates three situations: no usable section, a section without any group, and a group name
// that does not exist. The keys `debug` and `name` alone do not make the short form, which needs
// `link` or `host`. "PgSQL" is refused although "pgsql" is registered, since type names are
// compared with case.
TEST_F(SectionTest, ReportsEachMissingPiece) {
  struct Case {
    std::string toml, group, message;
  };
  const Case cases[] = {
      {"[server]\nname = 'x'\n", "default",
       "database initialization failed: configuration missing for database node \"database\""},
      {"database = {}\n", "default",
       "database initialization failed: configuration missing for database node \"database\""},
      {"[database]\ndebug = true\nname = 'x'\n", "default",
       "database configuration is empty, please set the database configuration before using"},
      {"[database.main]\nhost = 'h'\ntype = 'pgsql'\n", "game",
       "database configuration node \"game\" is not found, did you misspell group name \"game\" or "
       "miss the database configuration?"},
      {"[database.main]\nlink = 'x'\ntype = 'pgsql'\n", "main",
       "invalid link configuration: pgsql:x, shuold be pattern like: "
       "type:username:password@protocol(host:port)/dbname?param1=value1&...&paramN=valueN"},
      // A group other than "default" has its type checked while reading.
      {"[database.main]\nhost = 'h'\ntype = 'PgSQL'\n", "main", UnknownTypeText("PgSQL")},
  };
  for (const Case& c : cases) {
    auto got = GroupNodes(Toml(c.toml), c.group);
    EXPECT_EQ(got.err.message(), c.message) << c.toml;
  }
  // The last case above takes its expected text from UnknownTypeText itself, so the wording is
  // spelled out once here.
  EXPECT_EQ(UnknownTypeText("x"),
            "cannot find database driver for specified database type \"x\", did you misspell type "
            "name \"x\" or forget importing the database driver? possible reference: " +
                ConfigDocAddress());
}

// Covers the ways a group can be written: short form, single section, array of tables and inline
// list. In `[1, {host = 'a', ...}]` the number is not a section and is dropped, leaving one node.
TEST_F(SectionTest, FindsGroups) {
  struct Case {
    std::string toml, group;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {"[database]\nhost = 'short'\n", "default", {"short"}},
      {"[database]\nlink = 'pgsql:u:p@tcp(linked:1)/d'\n", "default", {"linked"}},
      {"[Database.default]\nhost = 'loose'\n", "default", {"loose"}},
      {"[[database.game]]\nhost = 'a'\ntype = 'pgsql'\n[[database.game]]\nhost = 'b'\n"
       "type = 'pgsql'\n",
       "game",
       {"a", "b"}},
      {"[database]\ngame = [1, {host = 'a', type = 'pgsql'}]\n", "game", {"a"}},
      // A "default" entry wins over keys written under the section itself.
      {"[database]\nhost = 'short'\n[database.default]\nhost = 'group'\n", "default", {"group"}},
      // The default group may name any type: the driver lookup reports it.
      {"[database.default]\nhost = 'h'\ntype = 'nosuch'\n", "default", {"h"}},
  };
  for (const Case& c : cases) {
    auto got = GroupNodes(Toml(c.toml), c.group);
    ASSERT_FALSE(got.err) << c.toml << got.err.message();
    // Reduces the nodes to their hosts; comparing vectors also checks their number and their order
    // in the file.
    std::vector<std::string> hosts;
    for (const DatabaseNode& n : got.value) hosts.push_back(n.host);
    EXPECT_EQ(hosts, c.hosts) << c.toml;
  }
}

// Key case and underscores do not matter, and values are converted both ways: the integer 5432
// becomes the text "5432", and the text '3' becomes the number 3. `maxIdle` is present to show
// that an ignored key does no harm.
TEST_F(SectionTest, MatchesNodeKeysLoosely) {
  auto got = GroupNodes(Toml("[database.default]\nType = 'pgsql'\nHOST = 'h'\nport = 5432\n"
                             "User = 'u'\nPass = 'p'\nName = 'd'\ntime_zone = 'UTC'\n"
                             "Extra = 'a=1'\nRole = 'master'\nWeight = '3'\nmaxIdle = 10\n"),
                        "default");
  ASSERT_FALSE(got.err) << got.err.message();
  // at() throws on an empty result, which fails the test instead of reading past the end.
  const DatabaseNode& n = got.value.at(0);
  EXPECT_EQ(n.type, "pgsql");
  EXPECT_EQ(n.host, "h");
  EXPECT_EQ(n.port, "5432");
  EXPECT_EQ(n.user, "u");
  EXPECT_EQ(n.pass, "p");
  EXPECT_EQ(n.name, "d");
  EXPECT_EQ(n.timezone, "UTC");
  EXPECT_EQ(n.extra, "a=1");
  EXPECT_EQ(n.role, "master");
  EXPECT_EQ(n.weight, 3);
}

// Builds one node per weight, with hosts "m0", "m1" and so on by position. The role stays empty,
// which makes each of them a master.
std::vector<DatabaseNode> Masters(std::vector<int64_t> weights) {
  std::vector<DatabaseNode> nodes;
  for (size_t i = 0; i < weights.size(); ++i) {
    nodes.push_back({.host = "m" + std::to_string(i), .weight = weights[i]});
  }
  return nodes;
}

// Weights 1 and 3 give m0 the numbers 0 to 99 and m1 the numbers 100 to 399, so the cases sit on
// both sides of the border. With {0, 2} a draw of 0 must go to m1: a master of weight 0 beside a
// positive one has an empty range. When all are zero, each gets 100 numbers.
TEST(ChooseMasterTest, PicksByCumulativeWeight) {
  struct Case {
    std::vector<int64_t> weights;
    uint64_t r;
    std::string host;
    uint64_t total;  // the range the random number is drawn from
  };
  const Case cases[] = {
      {{1, 3}, 0, "m0", 400},
      {{1, 3}, 99, "m0", 400},
      {{1, 3}, 100, "m1", 400},
      {{1, 3}, 399, "m1", 400},
      {{0, 0}, 99, "m0", 200},
      {{0, 0}, 100, "m1", 200},
      // A negative weight counts as 0.
      {{-5, 1}, 0, "m1", 100},
      {{0, 2}, 0, "m1", 200},
  };
  for (const Case& c : cases) {
    // Records the range the chooser asks for, since a wrong total could still pick the expected
    // host for a fixed draw.
    uint64_t seen_total = 0;
    auto got = ChooseMaster(Masters(c.weights), [&](uint64_t n) {
      seen_total = n;
      return c.r;
    });
    ASSERT_FALSE(got.err);
    EXPECT_EQ(got.value.host, c.host) << c.weights[0] << "," << c.weights[1] << " r=" << c.r;
    EXPECT_EQ(seen_total, c.total);
  }
}

// Weights 1 and 3 should give the second master 300 of 400 numbers, a share of 0.75. The fixed
// seed makes a run repeatable.
TEST(ChooseMasterTest, SharesFollowWeightsOverManyDraws) {
  struct Case {
    std::vector<int64_t> weights;
    double second_share;
  };
  const Case cases[] = {{{1, 3}, 0.75}, {{0, 0}, 0.5}};
  for (const Case& c : cases) {
    std::mt19937_64 engine(42);
    RandomSource random = [&](uint64_t n) {
      // The distribution includes its upper bound, so n - 1 keeps the result in [0, n) as
      // RandomSource requires.
      return std::uniform_int_distribution<uint64_t>(0, n - 1)(engine);
    };
    const int draws = 20000;
    int second = 0;
    for (int i = 0; i < draws; ++i)
      second += ChooseMaster(Masters(c.weights), random).value.host == "m1";
    // At 20000 draws the standard deviation of the share is below 0.004, so 0.02 leaves room for
    // standard libraries that map the engine's numbers differently.
    EXPECT_NEAR(static_cast<double>(second) / draws, c.second_share, 0.02);
  }
}

TEST(ChooseMasterTest, NeverUsesReplicas) {
  // Passed where the outcome leaves nothing to draw: a single master, or none at all. Being called
  // is itself the failure, and the returned 0 just lets the test go on.
  auto never = [](uint64_t) -> uint64_t {
    ADD_FAILURE() << "no draw for a single master";
    return 0;
  };
  // The replica stands first, so code that simply took the first node would be caught.
  std::vector<DatabaseNode> one_master{{.host = "replica", .role = "slave"}, {.host = "master"}};
  EXPECT_EQ(ChooseMaster(one_master, never).value.host, "master");

  // Only the exact word marks a replica.
  std::vector<DatabaseNode> odd_role{{.host = "a", .role = "Slave"}};
  EXPECT_EQ(ChooseMaster(odd_role, never).value.host, "a");

  // With replicas alone the result is an error; there is no falling back to a replica.
  std::vector<DatabaseNode> replicas{{.host = "r1", .role = "slave"},
                                     {.host = "r2", .role = "slave"}};
  EXPECT_EQ(ChooseMaster(replicas, never).err.message(),
            "at least one master node configuration's need to make sense");
}

// Runs GetNode against a real configuration file. Both masters have weight 0, so each gets 100
// numbers: a draw of 150 selects "b" and a draw of 0 selects "a". The second request still answers
// "b" although the source now returns 0, which shows that the choice was kept. After
// ForgetSettledNodes() the same source gives "a".
TEST(GetNodeTest, SettlesTheChoiceOncePerGroup) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("zovidb_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the facility is created.
  std::ofstream(dir / "config.toml") << "[[database.settle]]\nhost = 'a'\ntype = 'pgsql'\n"
                                        "[[database.settle]]\nhost = 'b'\ntype = 'pgsql'\n";
  config::FacilityOptions options;
  options.directory = dir.string();
  options.watch = false;
  config::Facility facility(options);
  Init();
  // "settle" is not the default group, so its type must be registered for the nodes to be read.
  Register("pgsql", nullptr);
  UseFacility(&facility);
  SetRandomSource([](uint64_t) { return 150; });
  EXPECT_EQ(GetNode("settle").value.host, "b");
  SetRandomSource([](uint64_t) { return 0; });
  EXPECT_EQ(GetNode("settle").value.host, "b");
  ForgetSettledNodes();
  EXPECT_EQ(GetNode("settle").value.host, "a");

  // The facility is a local object, so the global hook must be reset before it goes out of scope.
  // The checks above use EXPECT rather than ASSERT, so a failed one still reaches this clean-up.
  ForgetSettledNodes();
  SetRandomSource(nullptr);
  UseFacility(nullptr);
  fs::remove_all(dir);
}

// Answers with a recognisable error, which proves that the call reached the driver without opening
// a connection.
class FakeDriver : public Driver {
 public:
  Result<Handle> GetConn(const DatabaseNode&) const override { return {nullptr, Error("fake")}; }
};

TEST(GetConnTest, MissingDriverNamesTheTypeFourTimes) {
  Init();
  // Replaces the null entry earlier tests may have left under this name, which the next line would
  // otherwise call through.
  Register("pgsql", std::make_shared<FakeDriver>());
  EXPECT_EQ(GetConn({.type = "pgsql"}).err.message(), "fake");
  // "PgSQL" differs from the registered name by case alone, and the empty type must be reported
  // like any other unknown one.
  for (std::string type : {"PgSQL", "mysql", ""}) {
    auto got = GetConn({.type = type});
    EXPECT_EQ(got.value, nullptr);
    EXPECT_EQ(got.err.message(),
              "\ncannot find database driver for specified database type \"" + type +
                  "\", did you misspell type name \"" + type +
                  "\" or forget importing the database driver? possible reference: " +
                  DriverSourceAddress() + "\n无法找到指定数据库类型的数据库驱动 \"" + type +
                  "\"，您是否拼写错误了类型名称 \"" + type +
                  "\" 或者忘记导入数据库驱动？参考:" + DriverDocAddress());
  }
}

// The addresses are read on each call, so variables set here take effect even though earlier tests
// already asked for them. The empty variable must give the default, not an empty address. Both are
// removed at the end so that later tests see the usual settings.
TEST(GetConnTest, ReferenceAddressesAreSettings) {
  // Environment first: the configuration lookup reads it before the file.
  ::setenv("VELMORA_DATABASE_DRIVERSOURCE", "https://src.test/drivers", 1);
  ::setenv("VELMORA_DATABASE_DRIVERDOC", "", 1);
  EXPECT_EQ(DriverSourceAddress(), "https://src.test/drivers");
  EXPECT_EQ(DriverDocAddress(), kDefaultDriverDoc);
  ::unsetenv("VELMORA_DATABASE_DRIVERSOURCE");
  ::unsetenv("VELMORA_DATABASE_DRIVERDOC");
}

}  // namespace
}  // namespace velmora::zovidb
