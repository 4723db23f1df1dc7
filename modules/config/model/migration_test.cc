// Migration of the configuration tables against a real PostgreSQL: each
// test gets a database of its own.  The results are read back from the
// catalog, never from the statements.
#include <algorithm>
#include <ctime>
#include <random>

#include <gtest/gtest.h>

#include "modules/config/model/cdk.h"
#include "modules/config/model/config_egg.h"
#include "modules/config/model/fight_rule.h"
#include "modules/config/model/map_model.h"
#include "modules/config/model/migration_test_tables.h"
#include "modules/config/model/register.h"
#include "modules/config/model/server_list.h"
#include "modules/config/model/shiny.h"
#include "modules/config/model/shop.h"
#include "platform/pg/pglog.h"
#include "platform/schema/rows.h"
#include "testing/scratch_db.h"
#include "testing/services.h"

namespace velmora::model {
namespace {

using testdata::ExpectedColumn;
using testdata::ExpectedTable;

// Fixture with the scratch database and the helpers that migrate it and read its catalog. The
// value-returning helpers report a failed query as a test failure and carry on, so a test may show
// a second mismatch caused by the first error.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come first: it introduces the `pg` that the scratch database is created from.
    VELMORA_REQUIRE_PG(pg);
    auto db = testing::ScratchDatabase::Create(pg, "schema");
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with a null
    // pool_. TearDown still runs, and resetting null pointers does nothing.
    ASSERT_FALSE(db.err) << db.err.message();
    db_ = std::move(db.value);
    pool_ = db_->pool();
  }

  void TearDown() override {
    // The fixture gives up its share of the pool before it destroys the database object that
    // handed it out.
    pool_.reset();
    db_.reset();
  }

  // Migrates every registration; returns the tables whose migration failed.
  std::vector<std::string> MigrateAll() {
    std::vector<std::string> failed;
    // A failure is recorded and the loop goes on, so one bad table does not hide the state of the
    // others. Entries read "table: message"; an empty result means that every registration
    // succeeded.
    for (const Registration& r : RegistrationList())
      if (Error err = r.Migrate(*pool_)) failed.push_back(r.Table() + ": " + err.message());
    return failed;
  }

  // Uses EXPECT because googletest's ASSERT macros work only in functions returning void. After a
  // failed query the caller gets whatever value came with the error.
  pg::Rows Query(const std::string& sql, const pg::Params& params = {}) {
    auto rows = pool_->Query(sql, params);
    EXPECT_FALSE(rows.err) << sql << ": " << rows.err.message();
    return rows.value;
  }

  // Gives the first column of the first row as text and ignores further rows. "<no row>" and
  // "NULL" keep a missing row and an SQL NULL apart from an empty string. Since || with a NULL
  // operand yields NULL, one unexpected NULL in a concatenated query turns the whole result into
  // "NULL".
  std::string One(const std::string& sql) {
    pg::Rows rows = Query(sql);
    return rows.rows.empty() ? "<no row>" : rows.rows[0][0].value_or("NULL");
  }

  std::vector<ExpectedColumn> ColumnsOf(const std::string& table) {
    // Ordering by attnum gives the order in which the columns were added, so comparisons are
    // sensitive to it. System columns have negative numbers, and a dropped column stays in
    // pg_attribute with attisdropped set; both are filtered out. The left join keeps columns that
    // have no default.
    pg::Rows rows = Query(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
        "pg_get_expr(d.adbin, d.adrelid),"
        " col_description(a.attrelid, a.attnum) FROM pg_attribute a"
        " LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum"
        " WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY "
        "a.attnum",
        {"public.\"" + table + "\""});
    std::vector<ExpectedColumn> out;
    // Name and type are never NULL in the catalog, so they are dereferenced directly. Default and
    // comment stay optional, because having none is part of what is compared. "t" is PostgreSQL's
    // text form of true.
    for (auto& r : rows.rows) out.push_back({*r[0], *r[1], r[2] == "t", r[3], r[4]});
    return out;
  }

  std::vector<std::string> IndexesOf(const std::string& table) {
    // indexdef is the server's own rendering of the index, so name, uniqueness, access method and
    // column order are all compared as one string. The index behind the primary key is listed too.
    pg::Rows rows = Query(
        "SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' AND tablename = $1"
        " ORDER BY indexname",
        {table});
    std::vector<std::string> out;
    for (auto& r : rows.rows) out.push_back(*r[0]);
    return out;
  }

  std::vector<std::string> Tables() {
    // Limited to the public schema, which leaves out PostgreSQL's own catalog tables.
    pg::Rows rows = Query("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1");
    std::vector<std::string> out;
    for (auto& r : rows.rows) out.push_back(*r[0]);
    return out;
  }

  // Compares a table with its expectation; the expire_time defaults must be
  // midnight of `day` ("YYYY-MM-DD").
  void ExpectTable(const ExpectedTable& want, const std::string& day) {
    std::vector<ExpectedColumn> got = ColumnsOf(want.name);
    // The loop below indexes both lists by position, so unequal lengths must stop here. The ASSERT
    // leaves only this function; the calling test goes on with its next table.
    ASSERT_EQ(got.size(), want.columns.size()) << want.name;
    for (size_t i = 0; i < got.size(); ++i) {
      const ExpectedColumn& w = want.columns[i];
      const ExpectedColumn& g = got[i];
      const std::string where = want.name + "." + w.name;
      EXPECT_EQ(g.name, w.name) << where;
      EXPECT_EQ(g.type, w.type) << where;
      EXPECT_EQ(g.not_null, w.not_null) << where;
      EXPECT_EQ(g.comment, w.comment) << where;
      // The catalog prints this default with a zone offset and a cast after the time, as in
      // '2025-01-02 00:00:00+00'::timestamp with time zone, so only its beginning is compared.
      // rfind with position 0 returns 0 when the text starts with the prefix and npos otherwise. A
      // missing default becomes an empty string and fails. Tables without such a column never use
      // `day`.
      if (w.default_expr == testdata::kMidnight)
        EXPECT_EQ(g.default_expr.value_or("").rfind("'" + day + " 00:00:00", 0), 0u)
            << where << " " << g.default_expr.value_or("");
      else
        EXPECT_EQ(g.default_expr, w.default_expr) << where;
    }
    // Both lists are sorted here by the same rule, so neither the order in the expectation nor the
    // database's collation affects the result.
    std::vector<std::string> want_indexes = want.indexes;
    std::sort(want_indexes.begin(), want_indexes.end());
    std::vector<std::string> got_indexes = IndexesOf(want.name);
    std::sort(got_indexes.begin(), got_indexes.end());
    EXPECT_EQ(got_indexes, want_indexes) << want.name;
  }

  // Formats the day in the process's own zone, the zone in which the migration picks midnight.
  // 23:30 UTC on March 1 is already "2025-03-02" at UTC+8. Ten characters and the terminator fit
  // the 16-byte buffer.
  static std::string LocalDay(schema::TimePoint t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
  }

  // The session shows timestamps in the process's zone, as the migration
  // wrote them.
  void UseLocalZone() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Seconds east of UTC, daylight saving included: UTC+2 gives 7200 and the statement SET TIME
    // ZONE INTERVAL '7200 seconds'.
    long off = local.tm_gmtoff;
    ASSERT_FALSE(pool_->Exec("SET TIME ZONE INTERVAL '" + std::to_string(off) + " seconds'"));
  }

  // Declared before pool_ because members are destroyed in reverse order, which matches the order
  // in TearDown.
  std::unique_ptr<testing::ScratchDatabase> db_;
  std::shared_ptr<pg::Pool> pool_;
};

TEST_F(MigrationTest, FreshDatabaseHoldsTheTwentyFiveTables) {
  // EXPECT rather than ASSERT: after a failed migration the comparisons below still show which
  // tables are affected.
  EXPECT_EQ(MigrateAll(), std::vector<std::string>{});
  std::vector<std::string> want_tables;
  for (const ExpectedTable& t : testdata::AllTables()) want_tables.push_back(t.name);
  std::sort(want_tables.begin(), want_tables.end());
  // Comparing the whole list catches an unexpected extra table as well as a missing one; the loop
  // then checks each table in detail.
  EXPECT_EQ(Tables(), want_tables);
  const std::string today = LocalDay(std::chrono::system_clock::now());
  for (const ExpectedTable& t : testdata::AllTables()) ExpectTable(t, today);
}

// A repeated migration must find nothing to do, except for the two defaults that depend on the
// day.
TEST_F(MigrationTest, SecondRunOnlyMovesTheExpiryDefaults) {
  ASSERT_EQ(MigrateAll(), std::vector<std::string>{});
  // Handing the planner a later time makes the day change without waiting for it.
  const auto tomorrow = std::chrono::system_clock::now() + std::chrono::hours(24);
  for (const Registration& r : RegistrationList()) {
    // Planning is kept apart from applying, so the exact statements can be checked before
    // ApplyPlan runs them.
    auto plan = schema::PlanMigration(*pool_, *r.declaration, r.Table(), tomorrow);
    ASSERT_FALSE(plan.err) << plan.err.message();
    EXPECT_TRUE(plan.value.exists);
    if (r.Table() == "server_list" || r.Table() == "server_show") {
      // Guards the access to statements[0] and also proves that the default is the only change.
      ASSERT_EQ(plan.value.statements.size(), 1u) << r.Table();
      EXPECT_EQ(plan.value.statements[0], "ALTER TABLE \"" + r.Table() +
                                              "\" ALTER COLUMN \"expire_time\" SET DEFAULT '" +
                                              LocalDay(tomorrow) + " 00:00:00'");
    } else {
      EXPECT_EQ(plan.value.statements, std::vector<std::string>{}) << r.Table();
    }
    // Empty plans are applied as well; they must succeed and change nothing.
    EXPECT_FALSE(schema::ApplyPlan(*pool_, plan.value));
  }
  // Reads the catalog again to show that the defaults really moved and that everything else stayed
  // as it was.
  for (const ExpectedTable& t : testdata::AllTables()) ExpectTable(t, LocalDay(tomorrow));
}

TEST_F(MigrationTest, ExistingTableIsAlteredInPlaceAndNothingIsDropped) {
  ASSERT_EQ(MigrateAll(), std::vector<std::string>{});
  // The statements run in this order for a reason. The row goes in first, so the later type
  // changes have to convert a stored 3 and the restored jindou_price has to be filled in for an
  // existing row. idx_extra needs the column `extra` to exist already.
  for (const char* sql : {
           "INSERT INTO config_shop (\"createTime\", \"updateTime\", product_id, product_type) "
           "VALUES (now(), now(), 7, 3)",
           "ALTER TABLE config_shop ALTER COLUMN product_type TYPE integer",  // other type
           "ALTER TABLE config_shop ALTER COLUMN tovidou_price DROP NOT NULL",
           "ALTER TABLE config_shop ALTER COLUMN tovidou_price SET DEFAULT 5",
           "COMMENT ON COLUMN config_shop.product_id IS 'old'",
           "ALTER TABLE config_shop DROP COLUMN jindou_price",
           "ALTER TABLE config_shop ADD COLUMN extra text",
           "CREATE INDEX idx_extra ON config_shop (extra)",
           "DROP INDEX idx_config_shop_product_id",
       })
    ASSERT_FALSE(pool_->Exec(sql)) << sql;

  ASSERT_FALSE(schema::AutoMigrate(*pool_, ShopConfig{}));

  ExpectedTable want;
  // Starts from the fresh definition, so the type, NOT NULL, default, comment and unique index
  // altered above must all be back. The edits below add only what may differ.
  for (const ExpectedTable& t : testdata::AllTables())
    if (t.name == "config_shop") want = t;
  want.columns.erase(want.columns.end() - 1);  // jindou_price comes back at the end, after extra
  want.columns.push_back({"extra", "text", false, std::nullopt, std::nullopt});
  want.columns.push_back({"jindou_price", "integer", true, "0", "'金豆价格'"});
  want.indexes.push_back("CREATE INDEX idx_extra ON public.config_shop USING btree (extra)");
  // config_shop has no expire_time column, so the day is left empty.
  ExpectTable(want, "");
  // The 3 survived the change to integer and back to bigint; the 0 is the default given to the
  // existing row when jindou_price was added again.
  EXPECT_EQ(One("SELECT product_type::text || '/' || jindou_price FROM config_shop"), "3/0");
}

TEST_F(MigrationTest, OneFailingTableDoesNotStopTheNext) {
  // No deleted_at (added first), and a rule_idx that cannot be cast to
  // bigint (fails next).
  ASSERT_FALSE(pool_->Exec(
      "CREATE TABLE config_fight_rule (id bigserial PRIMARY KEY, \"createTime\" timestamptz"
      " NOT NULL, \"updateTime\" timestamptz NOT NULL, rule_idx text)"));
  // An empty table would convert without error; this one row makes the cast fail.
  ASSERT_FALSE(
      pool_->Exec("INSERT INTO config_fight_rule VALUES (1, now(), now(), 'not a number')"));
  std::vector<std::string> logged;
  // The sink holds a reference to `logged`, so it is removed right after the migration and before
  // the first ASSERT, which could otherwise leave the test with the sink still installed.
  pg::log::SetSink([&](std::string_view line) { logged.emplace_back(line); });
  std::vector<std::string> failed = MigrateAll();
  pg::log::SetSink(nullptr);

  // Exactly one failure means that the loop in MigrateAll went on past it. The check also protects
  // failed[0].
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with("config_fight_rule: ")) << failed[0];
  EXPECT_NE(failed[0].find("invalid input syntax"), std::string::npos) << failed[0];
  // The failing statement is logged (on a busy machine a slow-statement
  // line may come after it, so any line will do).
  const std::string failing =
      "ALTER TABLE \"config_fight_rule\" ALTER COLUMN \"rule_idx\" TYPE bigint";
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
    return line.find(failing) != std::string::npos;
  })) << (logged.empty() ? "nothing logged" : logged.back());
  // The table's changes are one transaction: the column added before the
  // failure is gone again; the later tables are all there.
  EXPECT_EQ(One("SELECT count(*) FROM pg_attribute WHERE attrelid = 'config_fight_rule'::regclass"
                " AND attname = 'deleted_at'"),
            "0");
  EXPECT_EQ(One("SELECT rule_idx FROM config_fight_rule"), "not a number");
  // The count includes config_fight_rule itself, which was created by hand above.
  EXPECT_EQ(Tables().size(), 25u);
}

// A type change that would lose a stored value is refused with the table,
// the column, both types and the count of rows that do not fit; the table
// keeps its type and every row.  Once the values fit, the change goes in.
TEST_F(MigrationTest, LossyTypeChangesAreRefusedAndKeepEveryRow) {
  ASSERT_EQ(MigrateAll(), std::vector<std::string>{});
  // The fitting values sit right at the limit: 600 characters exceed varchar(512), 512 fill it
  // exactly. 1.5 would become 2 as a bigint, while a stored 2 converts unchanged.
  const struct {
    const char* column;
    const char* stored_type;  // what an operator changed the column to by hand
    const char* lossy;        // a value the declared type cannot hold
    const char* declared;
    const char* fitting;  // the same row, made to fit
  } cases[] = {
      {"remark", "text", "repeat('x', 600)", "varchar(512)", "repeat('x', 512)"},  // truncation
      {"type", "numeric", "1.5", "bigint", "2"},                                   // rounding
  };
  for (const auto& c : cases) {
    // Adds the column name to each failure message of this round.
    SCOPED_TRACE(c.column);
    const std::string col = std::string("\"") + c.column + "\"";
    // The rounds share one table, and the unique cdk_code would refuse a second 'A' or 'B'.
    ASSERT_FALSE(pool_->Exec("DELETE FROM config_gift_cdk"));
    ASSERT_FALSE(
        pool_->Exec("ALTER TABLE config_gift_cdk ALTER COLUMN " + col + " TYPE " + c.stored_type));
    // Row 'A' keeps the column's default, which fits the declared type. Only 'B' gets the lossy
    // value, hence "1 row" in the expected message.
    ASSERT_FALSE(pool_->Exec(
        "INSERT INTO config_gift_cdk (\"createTime\", \"updateTime\", cdk_code, valid_end_time) "
        "VALUES (now(), now(), 'A', now()), (now(), now(), 'B', now())"));
    ASSERT_FALSE(pool_->Exec("UPDATE config_gift_cdk SET " + col + " = " + c.lossy +
                             " WHERE cdk_code = 'B'"));
    // A snapshot of both values in a fixed order; for the type column it reads "0,1.5".
    const std::string before = One("SELECT string_agg(" + col +
                                   "::text, ',' ORDER BY cdk_code)"
                                   " FROM config_gift_cdk");

    Error err = schema::AutoMigrate(*pool_, CDKConfig{});
    ASSERT_TRUE(err);
    // For the second case this reads: table config_gift_cdk column type: changing type numeric to
    // bigint would lose data in 1 row; nothing changed.
    EXPECT_EQ(err.message(), std::string("table config_gift_cdk column ") + c.column +
                                 ": changing type " + c.stored_type + " to " + c.declared +
                                 " would lose data in 1 row; nothing changed");
    EXPECT_EQ(One("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                  "'config_gift_cdk'::regclass AND attname = '" +
                  std::string(c.column) + "'"),
              c.stored_type);
    EXPECT_EQ(One("SELECT string_agg(" + col +
                  "::text, ',' ORDER BY cdk_code)"
                  " FROM config_gift_cdk"),
              before);

    ASSERT_FALSE(pool_->Exec("UPDATE config_gift_cdk SET " + col + " = " + c.fitting +
                             " WHERE cdk_code = 'B'"));
    EXPECT_FALSE(schema::AutoMigrate(*pool_, CDKConfig{}));
    // Only checks that the hand-made type is gone. `declared` cannot be compared directly, since
    // format_type prints varchar(512) as character varying(512).
    EXPECT_NE(One("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                  "'config_gift_cdk'::regclass AND attname = '" +
                  std::string(c.column) + "'"),
              c.stored_type);
  }
}

TEST_F(MigrationTest, ConstraintsAndDefaultsOfTheTables) {
  ASSERT_EQ(MigrateAll(), std::vector<std::string>{});
  // Both columns are NOT NULL without a default, so every raw INSERT must supply them. The quotes
  // keep the capital letters.
  const std::string stamps = "\"createTime\", \"updateTime\"";
  const std::string now2 = "now(), now()";
  // Empty `cols` and `values` leave just the two stamps, so insert("server_list", "", "") tests a
  // row made of defaults.
  auto insert = [&](const std::string& table, const std::string& cols, const std::string& values) {
    return "INSERT INTO " + table + " (" + stamps + (cols.empty() ? "" : ", " + cols) +
           ") VALUES (" + now2 + (values.empty() ? "" : ", " + values) + ")";
  };
  // The order matters, because a refused step usually collides with a row accepted earlier. In
  // config_sign_in the first row takes the default pair (1, 1); the second repeats that pair, and
  // the third avoids it with (1, 7) but reuses cdk_id 1.
  const struct {
    std::string sql;
    bool ok;
  } steps[] = {
      {insert("config_gift_cdk", "cdk_code, valid_end_time", "'ABC', now()"), true},
      {insert("config_gift_cdk", "cdk_code, valid_end_time", "'ABC', now()"),
       false},  // unique code
      {insert("config_gift_cdk", "cdk_code, valid_end_time", "'0123456789ABCDEFG', now()"),
       false},                                                    // 17 > 16
      {insert("config_gift_cdk", "cdk_code", "'NOEND'"), false},  // valid_end_time has no default
      {insert("config_fight_rule", "rule_idx", "300"), true},
      {insert("config_fight_rule", "rule_idx", "300"), false},
      {insert("config_boss_effect", "eid", "1"), true},
      {insert("config_boss_effect", "eid", "1"), true},  // eid repeats
      {insert("config_sign_in", "cdk_id", "1"), true},
      {insert("config_sign_in", "cdk_id", "2"), false},  // same (sign_type, stage_days) by default
      {insert("config_sign_in", "cdk_id, stage_days", "1, 7"), false},  // same cdk_id
      {insert("config_tower_500", "tower_level", "3"), true},
      {insert("config_tower_500", "tower_level", "3"), false},
      {insert("config_tower_600", "tower_level", "3"), true},
      {insert("config_shop", "product_id", "9"), true},
      {insert("config_shop", "product_id", "9"), false},
      {insert("config_task", "task_id", "5"), true},
      {insert("config_task", "task_id", "5"), true},
      {insert("config_map", "map_id", "1"), true},
      {insert("config_map", "map_id", "1"), true},  // the key is (id, map_id)
      {insert("server_list", "", ""), true},
      {insert("server_list", "", ""), true},  // NULL online_id never conflicts
      {insert("server_list", "online_id", "0"), true},
      {insert("server_list", "online_id", "0"), false},
      {insert("server_show", "", ""), true},
      {insert("server_show", "", ""), true},
      {insert("server_show", "server_id", "0"), true},
      {insert("server_show", "server_id", "0"), false},
      {insert("config_map_pit", "map_id", "1"), true},
      {insert("config_map_model", "map_id", "1"), true},
      {insert("config_boss", "map_id, mon_id, lv", "1, 1, 1"), true},
      {insert("config_boss", "map_id, mon_id, lv, script", "1, 1, 1, repeat('x', 1025)"), false},
  };
  for (const auto& step : steps) {
    Error err = pool_->Exec(step.sql);
    EXPECT_EQ(!err, step.ok) << step.sql << (err ? ": " + err.message() : "");
  }
  // Must precede the defaults query on expire_time: to_char renders a timestamptz in the session's
  // zone, and the expected day is a local one.
  UseLocalZone();
  // These queries rely on the steps above. config_gift_cdk holds only 'ABC' and config_boss one
  // row, since the other inserts were refused. server_list holds three rows with the same default,
  // hence LIMIT 1. Scale reads 1.00 because numeric(6,2) pads to two decimals.
  const struct {
    std::string sql, want;
  } defaults[] = {
      {"SELECT exchange_remain_count || item_reward_ids::text || elf_reward_ids::text FROM "
       "config_gift_cdk",
       "1[][]"},
      {"SELECT min_level || '/' || max_level FROM config_map_pit", "1/1"},
      {"SELECT direction || '/' || scale FROM config_map_model", "2/1.00"},
      {"SELECT effect::text || prop::text || s_kill::text FROM config_boss", "[][][]"},
      {"SELECT to_char(expire_time, 'YYYY-MM-DD HH24:MI:SS') FROM server_list LIMIT 1",
       LocalDay(std::chrono::system_clock::now()) + " 00:00:00"},
  };
  for (const auto& d : defaults) EXPECT_EQ(One(d.sql), d.want) << d.sql;
}

TEST_F(MigrationTest, RowsKeepTheRepresentationOfTheirColumns) {
  ASSERT_EQ(MigrateAll(), std::vector<std::string>{});

  Egg egg;
  egg.OutputMons = std::vector<int32_t>{1001, -2};
  egg.Probs = std::vector<int32_t>{};  // empty, not absent
  auto id = schema::Insert(*pool_, egg);
  ASSERT_FALSE(id.err) << id.err.message();
  // Insert writes the generated key and the creation time back into the object it is given.
  EXPECT_EQ(egg.BaseConfig.Model.ID, id.value);
  EXPECT_TRUE(egg.BaseConfig.Model.CreateTime.has_value());
  // An integer[] prints with braces: {1001,-2} for the filled list and {} for the empty one. The
  // absent list is a real NULL, which gives the final "true".
  EXPECT_EQ(
      One("SELECT output_mons::text || probs::text || (male_pet_ids IS NULL) FROM config_egg"),
      "{1001,-2}{}true");
  auto egg_back = schema::SelectByID<Egg>(*pool_, id.value);
  ASSERT_FALSE(egg_back.err) << egg_back.err.message();
  EXPECT_EQ(egg_back.value.OutputMons, egg.OutputMons);
  EXPECT_EQ(egg_back.value.Probs, egg.Probs);
  EXPECT_FALSE(egg_back.value.MalePetIDs.has_value());

  // Absent lists: NULL where nullable, the default where one is declared.
  CDKConfig cdk;
  cdk.CDKCode = "CODE";
  // Larger than the signed 32-bit maximum of 2147483647, so a value squeezed through a signed
  // integer would come back wrong.
  cdk.ElfRewardIds = std::vector<uint32_t>{4000000000u};
  cdk.ValidEndTime = std::chrono::system_clock::from_time_t(1750000000);
  ASSERT_FALSE(schema::Insert(*pool_, cdk).err);
  EXPECT_EQ(One("SELECT item_reward_ids::text || elf_reward_ids::text FROM config_gift_cdk"),
            "[][4000000000]");
  auto cdk_back = schema::SelectByID<CDKConfig>(*pool_, cdk.Model.ID);
  ASSERT_FALSE(cdk_back.err) << cdk_back.err.message();
  EXPECT_EQ(cdk_back.value.ValidEndTime, cdk.ValidEndTime);
  // The list was absent when inserted, but the column holds its default [], so it reads back as
  // present and empty.
  EXPECT_EQ(cdk_back.value.ItemRewardIds, std::vector<uint32_t>{});
  EXPECT_EQ(cdk_back.value.ElfRewardIds, cdk.ElfRewardIds);

  FightRule absent, empty;
  empty.Args = std::vector<int64_t>{};
  ASSERT_FALSE(schema::Insert(*pool_, absent).err);
  // rule_idx has a unique index, so the second row needs a number of its own.
  empty.RuleIdx = 1;
  ASSERT_FALSE(schema::Insert(*pool_, empty).err);
  // string_agg skips NULLs; without coalesce the absent list would vanish from the result instead
  // of showing as NULL.
  EXPECT_EQ(One("SELECT string_agg(coalesce(args::text, 'NULL'), ',' ORDER BY id) FROM "
                "config_fight_rule"),
            "NULL,[]");

  ColorfulSkin skin;
  skin.Color.Color = 16711680;
  skin.Color.Inner = true;
  ASSERT_FALSE(schema::Insert(*pool_, skin).err);
  // Reads pieces of the stored JSON: its kind, the color, the inner flag, 20 entries in a matrix
  // the test never set, and the [] default of the absent id list.
  EXPECT_EQ(One("SELECT jsonb_typeof(color) || (color->>'color') || (color->>'inner') ||"
                " jsonb_array_length(color->'matrix') || bind_elf_ids::text FROM config_shiny"),
            "object16711680true20[]");
  auto skin_back = schema::SelectByID<ColorfulSkin>(*pool_, skin.BaseConfig.Model.ID);
  ASSERT_FALSE(skin_back.err);
  EXPECT_EQ(skin_back.value.Color, skin.Color);

  MapModel model;
  // 1.5 is exact both in binary floating point and in numeric(6,2), so plain equality holds after
  // the round trip.
  model.Scale = 1.5;
  // The list is kept in a varchar(255) column, so this round trip covers both its encoding as text
  // and its decoding.
  model.Cloths = std::vector<uint32_t>{7, 8};
  ASSERT_FALSE(schema::Insert(*pool_, model).err);
  auto model_back = schema::SelectByID<MapModel>(*pool_, model.Model.ID);
  ASSERT_FALSE(model_back.err) << model_back.err.message();
  EXPECT_EQ(model_back.value.Scale, 1.5);
  EXPECT_EQ(model_back.value.Cloths, model.Cloths);

  ServerList server;
  server.Server.OnlineID = 2;
  server.Server.CanPort = {80, 443};
  // The extra 250 microseconds show that the fraction is kept. PostgreSQL stores timestamps to the
  // microsecond, so the comparison can be exact.
  server.Server.ExpireTime =
      std::chrono::system_clock::from_time_t(1750000000) + std::chrono::microseconds(250);
  ASSERT_FALSE(schema::Insert(*pool_, server).err);
  auto server_back = schema::SelectByID<ServerList>(*pool_, server.Model.ID);
  ASSERT_FALSE(server_back.err) << server_back.err.message();
  EXPECT_EQ(server_back.value.Server.CanPort, server.Server.CanPort);
  EXPECT_EQ(server_back.value.Server.ExpireTime, server.Server.ExpireTime);
  EXPECT_EQ(server_back.value.GetID(), "200000");
}

}  // namespace
}  // namespace velmora::model
