// Row access by declaration against a real PostgreSQL: two small tables
// (areas with a unique key, bosses that reference them) show every kind of
// refusal, the guarded edit, soft deletion, the history and paging.
#include "platform/schema/row_store.h"

#include <set>

#include <gtest/gtest.h>

#include "platform/schema/history.h"
#include "platform/schema/migrate.h"
#include "testing/scratch_db.h"
#include "testing/services.h"

namespace velmora::schema {
namespace {

// The key, the update stamp and the deletion time every table here has.
struct Stamped {
  // Stays 0 in a new row, which makes an insert leave the column out and take the id the database
  // assigns.
  uint64_t ID = 0;
  // Both are empty in a fresh row: the save fills UpdateTime, and an empty DeletedAt is what marks
  // a row as live.
  std::optional<TimePoint> UpdateTime, DeletedAt;
  static const Record& Declaration() {
    // Built on the first call and kept for the life of the program. AccessOf stores its address in
    // a TableAccess, so it must not be a temporary.
    static const Record r =
        Declare<Stamped>("Stamped")
            .Field(VELMORA_MEMBER(Stamped, ID), "primaryKey", "id")
            .Field(VELMORA_MEMBER(Stamped, UpdateTime),
                   "column:updateTime;not null;autoUpdateTime:nano", "updateTime")
            .Field(VELMORA_MEMBER(Stamped, DeletedAt), "index", "deletedAt")
            .Build();
    return r;
  }
};

// The referenced side. Its key is unique by index alone, with no separate uniqueness rule, and its
// name is limited to eight characters, counted as characters and not as bytes.
struct Area {
  Stamped Base;
  int32_t AreaID = 0;
  std::string Name;
  static const Record& Declaration() {
    static const Record r =
        Declare<Area>("Area")
            .Embed(VELMORA_MEMBER(Area, Base))
            .Field(VELMORA_MEMBER(Area, AreaID), "type:int;not null;uniqueIndex", "area_id")
            .Field(VELMORA_MEMBER(Area, Name), "type:varchar(8);not null;default:''", "name")
            .Build();
    return r;
  }
};

// Each column carries a different limit (reference, range, list elements, length, decimals, NOT
// NULL), so a refused value can be traced to one column and one reason.
struct Boss {
  Stamped Base;
  // Wider than Area's int32_t member, though both columns are `int`: a reference compares values,
  // so the two C++ types need not match.
  int64_t AreaID = 0;
  int32_t Level = 0;
  // The only rule here of warning severity: a 3 is outside {1, 2}, yet the row is saved and the
  // warning is returned with it.
  int32_t Kind = 0;
  std::vector<int32_t> Drops;
  std::optional<std::string> Note;
  // decimal(6,2) leaves 6 - 2 = 4 digits before the point, so 12345 is one digit too long and
  // 1.005 has one decimal too many.
  double Scale = 0;
  // The member can be empty while its column is NOT NULL. Left out of a save it takes the default
  // '[]'; given as null it is refused.
  std::optional<std::vector<int32_t>> Tags;
  static const Record& Declaration() {
    static const Record r =
        Declare<Boss>("Boss")
            .Embed(VELMORA_MEMBER(Boss, Base))
            .Field(VELMORA_MEMBER(Boss, AreaID), "type:int;not null", "area_id")
            .References("test_area", "area_id")
            .Field(VELMORA_MEMBER(Boss, Level), "type:int;not null;default:1", "level")
            .Range(1, 100)
            .Field(VELMORA_MEMBER(Boss, Kind), "type:int;not null;default:1", "kind")
            .OneOf({1, 2}, kWarning)
            .Field(VELMORA_MEMBER(Boss, Drops), "type:int[]", "drops")
            .Range(1, 999)
            .Field(VELMORA_MEMBER(Boss, Note), "type:varchar(4)", "note")
            .Field(VELMORA_MEMBER(Boss, Scale), "type:decimal(6,2);default:1", "scale")
            .Field(VELMORA_MEMBER(Boss, Tags), "type:jsonb;not null;default:'[]'", "tags")
            .Build();
    return r;
  }
};

template <typename R>
TableAccess AccessOf(std::string name) {
  // The shared_ptr<void> made from make_shared<R> still destroys an R, so the store can hold rows
  // without knowing their type.
  return {&R::Declaration(), std::move(name), [] { return std::make_shared<R>(); }};
}

// Gives each test its own scratch database with empty tables, so row counts and history sizes can
// be stated exactly.
class RowStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(pg);
    auto db = testing::ScratchDatabase::Create(pg, "rowstore");
    // A fatal failure in SetUp keeps the test body from running, so the pointers set further down
    // are never used while null.
    ASSERT_FALSE(db.err) << db.err.message();
    db_ = std::move(db.value);
    ASSERT_FALSE(AutoMigrate(*db_->pool(), Area::Declaration(), "test_area"));
    ASSERT_FALSE(AutoMigrate(*db_->pool(), Boss::Declaration(), "test_boss"));
    // Needed before the first save: each change writes its history entry in the same transaction,
    // and without this table that write would fail.
    ASSERT_FALSE(MigrateHistory(*db_->pool()));
    auto store =
        RowStore::Make(db_->pool(), {AccessOf<Area>("test_area"), AccessOf<Boss>("test_boss")});
    ASSERT_FALSE(store.err) << store.err.message();
    store_ = store.value;
    areas_ = store_->Find("test_area");
    bosses_ = store_->Find("test_boss");
  }

  // Creates a row that the test expects to be accepted and returns it as stored, with its id,
  // updateTime and defaults. It uses EXPECT because ASSERT needs a function that returns void.
  Json Saved(const RowStore::Entry& table, const Json& fields) {
    auto r = store_->Create(table, fields, "ann");
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value.outcome, SaveOutcome::kSaved) << fields.dump();
    for (const auto& p : r.value.problems) ADD_FAILURE() << p.column << ": " << p.message;
    return r.value.row;
  }

  int64_t HistoryRows() {
    auto rows = db_->pool()->Query("SELECT count(*) FROM velmora_history");
    return std::stoll(rows.value.rows.at(0).at(0).value_or("-1"));
  }

  // The whole table as one string. Ordering by id makes equal contents give equal text, and
  // coalesce turns the NULL that string_agg gives for an empty table into an empty string.
  std::string TableText(const std::string& table) {
    auto rows = db_->pool()->Query(
        "SELECT coalesce(string_agg(t::text, ';' ORDER BY id), '') FROM " + table + " t");
    return rows.value.rows.at(0).at(0).value_or("");
  }

  std::unique_ptr<testing::ScratchDatabase> db_;
  std::shared_ptr<RowStore> store_;
  const RowStore::Entry* areas_ = nullptr;
  const RowStore::Entry* bosses_ = nullptr;
};

TEST_F(RowStoreTest, RefusesWhatDoesNotFitAndChangesNothing) {
  // Area 10 has to exist before a boss can refer to it, here and in the cases below.
  Json area = Saved(*areas_, {{"area_id", 10}, {"name", "plain"}});
  Json boss = Saved(*bosses_, {{"area_id", 10}, {"level", 5}});
  struct Case {
    Json fields;
    std::string column, message;
  };
  // Each case breaks one limit and keeps area_id valid unless that is the point, so exactly one
  // problem is expected. `message` is only a part of the full text.
  const Case cases[] = {
      {{{"area_id", 10}, {"level", "oops"}}, "level", "expected a signed 32-bit integer"},
      {{{"area_id", 10}, {"level", 5000000000}}, "level", "expected a signed 32-bit integer"},
      {{{"area_id", 10}, {"level", nullptr}}, "level", "a value is required (NOT NULL)"},
      // The member may be absent, the column may not.
      {{{"area_id", 10}, {"tags", nullptr}}, "tags", "a value is required (NOT NULL)"},
      {{{"area_id", 9999}}, "area_id", "reference test_area.area_id: 9999"},
      {{{"area_id", 10}, {"level", 0}}, "level", "range 1..100: 0"},
      {{{"area_id", 10}, {"drops", {5, 1000}}}, "drops", "range 1..999: 1000"},
      {{{"area_id", 10}, {"drops", "5"}}, "drops", "expected a list"},
      {{{"area_id", 10}, {"note", "12345"}}, "note", "5 characters, the column holds 4 at most"},
      {{{"area_id", 10}, {"scale", 1.005}}, "scale", "more than 2 decimals"},
      {{{"area_id", 10}, {"scale", 12345}}, "scale", "more than 4 digits before the point"},
      {{{"area_id", 10}, {"speed", 1}}, "speed", "no such column"},
  };
  // Taken after the two valid rows are in, so any later difference comes from a save that should
  // have been refused.
  const std::string bosses_before = TableText("test_boss");
  const int64_t history_before = HistoryRows();
  for (const Case& c : cases) {
    for (bool create : {true, false}) {
      // The same updateTime serves each update, because a refused one leaves the row as it was.
      // Had one landed, the next would come back as a conflict instead of a refusal.
      auto r = create ? store_->Create(*bosses_, c.fields, "ann")
                      : store_->Update(*bosses_, boss["id"], c.fields, boss["updateTime"], "ann");
      ASSERT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(r.value.outcome, SaveOutcome::kRefused) << c.fields.dump();
      ASSERT_EQ(r.value.problems.size(), 1u) << c.fields.dump();
      EXPECT_EQ(r.value.problems[0].column, c.column);
      EXPECT_NE(r.value.problems[0].message.find(c.message), std::string::npos)
          << r.value.problems[0].message;
    }
  }
  EXPECT_EQ(TableText("test_boss"), bosses_before);
  EXPECT_EQ(HistoryRows(), history_before);

  // A unique key is refused even against a deleted row: the index counts it.
  ASSERT_EQ(store_->SetDeleted(*areas_, area["id"], true, "ann").value.outcome,
            SaveOutcome::kSaved);
  auto twin = store_->Create(*areas_, {{"area_id", 10}}, "ann");
  ASSERT_EQ(twin.value.outcome, SaveOutcome::kRefused);
  EXPECT_EQ(twin.value.problems[0].column, "area_id");
  // Eight characters of two bytes each fit a varchar(8).
  Saved(*areas_, {{"area_id", 11}, {"name", "äöüäöüäö"}});
  EXPECT_EQ(area["name"], "plain");
}

// Follows one row through a good edit, a stale edit, an edit of a missing id and an edit with a
// warning, then reads from the history which of them counted.
TEST_F(RowStoreTest, EditLandsOnlyOverTheLoadedRowAndIsRecorded) {
  Saved(*areas_, {{"area_id", 10}});
  Json loaded = Saved(*bosses_, {{"area_id", 10}});
  EXPECT_EQ(loaded["level"], 1);  // the column's default
  uint64_t id = loaded["id"];

  auto mine = store_->Update(*bosses_, id, {{"level", 7}}, loaded["updateTime"], "ann");
  ASSERT_FALSE(mine.err) << mine.err.message();
  ASSERT_EQ(mine.value.outcome, SaveOutcome::kSaved);
  EXPECT_EQ(mine.value.row["level"], 7);
  // The new stamp is what makes the time loaded at first stale for the next editor.
  EXPECT_NE(mine.value.row["updateTime"], loaded["updateTime"]);

  // A second editor who loaded the same row gets the current row back.
  auto theirs = store_->Update(*bosses_, id, {{"level", 9}}, loaded["updateTime"], "bob");
  ASSERT_EQ(theirs.value.outcome, SaveOutcome::kConflict);
  EXPECT_EQ(theirs.value.row["level"], 7);
  // Read back from the table, since the row inside a conflict answer does not by itself show that
  // nothing was written.
  EXPECT_EQ(store_->Get(*bosses_, id).value->at("level"), 7);

  // The database holds a single boss, so this id is free. A missing row is reported as such, ahead
  // of any comparison of the null time.
  auto missing = store_->Update(*bosses_, id + 100, {{"level", 9}}, nullptr, "bob");
  EXPECT_EQ(missing.value.outcome, SaveOutcome::kNotFound);

  // A warning does not stop the save; it comes back with it.
  auto warned = store_->Update(*bosses_, id, {{"kind", 3}}, mine.value.row["updateTime"], "ann");
  // The edit had to carry the updateTime returned by the first one; with the time loaded at the
  // start it would be a conflict.
  ASSERT_EQ(warned.value.outcome, SaveOutcome::kSaved);
  ASSERT_EQ(warned.value.warnings.size(), 1u);
  EXPECT_EQ(warned.value.warnings[0].column, "kind");

  auto history = ReadHistory(*db_->pool(), "test_boss", id, 10);
  ASSERT_FALSE(history.err) << history.err.message();
  // Create, level edit and kind edit, oldest first. The conflict and the missing id left no entry.
  ASSERT_EQ(history.value.size(), 3u);
  EXPECT_EQ(history.value[0].Action, "create");
  // A created row has no earlier state, so its Before is JSON null.
  EXPECT_TRUE(history.value[0].Before.value.is_null());
  EXPECT_EQ(history.value[1].Action, "edit");
  EXPECT_EQ(history.value[1].Account, "ann");
  EXPECT_EQ(history.value[1].Before.value["level"], 1);
  EXPECT_EQ(history.value[1].After.value["level"], 7);
  EXPECT_TRUE(history.value[1].At.has_value());
}

// Takes an area out of use and back, checking at each stage what counts, lists and references see
// of it.
TEST_F(RowStoreTest, SoftDeleteAndRestore) {
  Json first = Saved(*areas_, {{"area_id", 10}});
  Saved(*areas_, {{"area_id", 11}});
  uint64_t id = first["id"];
  auto del = store_->SetDeleted(*areas_, id, true, "ann");
  ASSERT_FALSE(del.err) << del.err.message();
  ASSERT_EQ(del.value.outcome, SaveOutcome::kSaved);
  EXPECT_FALSE(del.value.row["deleted_at"].is_null());
  // Deleting a deleted row is refused instead of being repeated, so the first deletion time stays
  // and no second history entry appears.
  EXPECT_EQ(store_->SetDeleted(*areas_, id, true, "ann").value.outcome, SaveOutcome::kRefused);

  EXPECT_EQ(store_->Count(*areas_).value, 1);
  // A default query skips soft-deleted rows; only `deleted` set to true brings the second area
  // into the list.
  EXPECT_EQ(store_->List(*areas_, {}).value.rows.size(), 1u);
  ListQuery all;
  all.deleted = true;
  EXPECT_EQ(store_->List(*areas_, all).value.rows.size(), 2u);
  // A reference to a deleted row is refused.
  auto boss = store_->Create(*bosses_, {{"area_id", 10}}, "ann");
  EXPECT_EQ(boss.value.outcome, SaveOutcome::kRefused);

  // The restore succeeds because no other area took key 10 in the meantime; the row's rules are
  // checked again at this point.
  auto back = store_->SetDeleted(*areas_, id, false, "ann");
  ASSERT_EQ(back.value.outcome, SaveOutcome::kSaved);
  EXPECT_TRUE(back.value.row["deleted_at"].is_null());
  EXPECT_EQ(store_->Count(*areas_).value, 2);
  auto history = ReadHistory(*db_->pool(), "test_area", id, 10);
  // Create, delete and restore; the refused second delete is not among them.
  ASSERT_EQ(history.value.size(), 3u);
  EXPECT_EQ(history.value[1].Action, "delete");
  EXPECT_EQ(history.value[2].Action, "restore");
}

// Pages by a sort column with ties and NULLs come out whole: every row
// once, in order, whichever column sorts and whichever way.
TEST_F(RowStoreTest, KeysetPagesCoverEveryRowOnce) {
  Saved(*areas_, {{"area_id", 10}});
  for (int i = 0; i < 23; ++i) {
    // Rows 0, 4, 8, 12, 16 and 20 get a NULL note and the others "0", "1" or "2", so both the ties
    // and the NULLs outnumber a page of four.
    Json note = i % 4 == 0 ? Json() : Json(std::to_string(i % 3));
    Saved(*bosses_, {{"area_id", 10}, {"level", 1 + i % 5}, {"note", note}});
  }
  for (const std::string sort : {"id", "level", "note"}) {
    for (bool descending : {false, true}) {
      ListQuery q;
      q.sort = sort;
      q.descending = descending;
      // 23 rows make five full pages and a last one of 3. A level shared by five rows cannot fit
      // on one page, so paging has to resume inside a tie.
      q.limit = 4;
      std::vector<Json> seen;
      // The first round asks with `after` 0, the first page, and a `next` of 0 ends the loop. That
      // is why the test comes at the bottom.
      do {
        auto page = store_->List(*bosses_, q);
        ASSERT_FALSE(page.err) << page.err.message();
        for (Json& row : page.value.rows) seen.push_back(std::move(row));
        q.after = page.value.next;
      } while (q.after != 0);
      ASSERT_EQ(seen.size(), 23u) << sort;
      std::set<uint64_t> ids;
      for (size_t i = 0; i < seen.size(); ++i) {
        ids.insert(seen[i]["id"].get<uint64_t>());
        if (i == 0) continue;
        const Json &a = seen[i - 1][sort], &b = seen[i][sort];
        // NULLs come last in both directions: after a NULL only another NULL may follow. Equal
        // neighbours pass, since sort values repeat.
        bool ordered = a.is_null() ? b.is_null() : b.is_null() || (descending ? a >= b : a <= b);
        EXPECT_TRUE(ordered) << sort << " " << a << " then " << b;
      }
      // Together with the 23 rows counted above, 23 distinct ids mean that no row came twice and
      // none was left out.
      EXPECT_EQ(ids.size(), 23u) << sort;
    }
  }

  ListQuery by_value;
  by_value.column = "level";
  by_value.value = 3;
  // Level 3 is given where i % 5 is 2: rows 2, 7, 12, 17 and 22.
  EXPECT_EQ(store_->List(*bosses_, by_value).value.rows.size(), 5u);
  ListQuery by_text;
  by_text.text = "%";  // a LIKE wildcard is text like any other
  // Taken as a wildcard it would match all 23 rows; taken literally it matches none, as no stored
  // value contains a percent sign.
  EXPECT_EQ(store_->List(*bosses_, by_text).value.rows.size(), 0u);
  ListQuery bad;
  bad.sort = "speed";
  EXPECT_TRUE(store_->List(*bosses_, bad).err.is(ErrorKind::kInvalidInput));
  // Clears the unknown sort column, so that the undecodable value is the only reason left for an
  // error.
  bad = {};
  bad.column = "level";
  bad.value = "high";
  EXPECT_TRUE(store_->List(*bosses_, bad).err.is(ErrorKind::kInvalidInput));
}

}  // namespace
}  // namespace velmora::schema
