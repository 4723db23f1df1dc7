// Releases against a real PostgreSQL: each test gets a migrated database of
// its own, publishes through the store and follows with in-process
// followers, waiting for what they report (never for a fixed time).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "modules/config/model/boss_pet.h"
#include "modules/config/model/cdk.h"
#include "modules/config/model/map.h"
#include "modules/config/model/map_model.h"
#include "modules/config/model/map_node.h"
#include "modules/config/model/register.h"
#include "modules/config/model/release_tables.h"
#include "modules/config/model/shiny.h"
#include "modules/config/release/release_follower.h"
#include "modules/config/release/release_store.h"
#include "modules/config/release/table_delta.h"
#include "platform/schema/rows.h"
#include "testing/eventually.h"
#include "testing/scratch_db.h"
#include "testing/services.h"
#include "testing/temp_dir.h"

namespace velmora::release {
namespace {

using std::chrono::seconds;

// Ignores the JSON it is given, so no publish in these tests depends on what a boss script
// contains. Requests hold only the address of this map, which is why it lives at namespace scope
// and outlasts them.
const schema::CustomChecks kChecks = {
    {model::kBossScriptCheck, [](const schema::Json&) { return std::string(); }}};

// What a follower reported, for waiting on.
class Reports {
 public:
  // Called by the follower while the test may be waiting on the same object, hence the lock.
  // Entries are never removed, so a wait that begins after the report still finds it.
  void Applied(const release::Applied& a) {
    std::lock_guard lock(mu_);
    applied_.push_back(a);
    changed_.notify_all();
  }
  void Problem(const Error& err) {
    std::lock_guard lock(mu_);
    problems_.push_back(err.message());
    changed_.notify_all();
  }
  // The applied release `number`, waiting for it at most a generous while.
  std::optional<release::Applied> WaitApplied(int64_t number) {
    std::unique_lock lock(mu_);
    std::optional<release::Applied> found;
    // The predicate runs under the lock and once before any sleep, so an earlier report returns at
    // once. After 60 seconds the result is still nullopt, and the caller's ASSERT_TRUE fails
    // instead of the test hanging. If a number was reported twice, the later report is returned.
    changed_.wait_for(lock, seconds(60), [&] {
      for (const auto& a : applied_)
        if (a.number == number) found = a;
      return found.has_value();
    });
    return found;
  }
  // The first problem containing `text`, waiting for it.
  std::string WaitProblem(const std::string& text) {
    std::unique_lock lock(mu_);
    std::string found;
    // On a timeout the string stays empty, so the caller's search for the expected wording fails
    // and the test reports it.
    changed_.wait_for(lock, seconds(60), [&] {
      for (const auto& p : problems_)
        if (p.find(text) != std::string::npos) found = p;
      return !found.empty();
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<release::Applied> applied_;
  std::vector<std::string> problems_;
};

// Fixture that gives each test its own migrated database and one pool on it. Tests change the live
// tables with Exec, SetMap or schema::Insert, turn them into releases with Publish, and watch
// followers built from Options through a Reports object.
class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(pg);
    pg_ = pg;
    auto db = testing::ScratchDatabase::Create(pg, "release");
    ASSERT_FALSE(db.err) << db.err.message();
    db_ = std::move(db.value);
    pool_ = db_->pool();
    // Publishing reads the configuration tables and writes the release tables, so both sets must
    // exist before a test body runs.
    for (const model::Registration& r : model::RegistrationList()) ASSERT_FALSE(r.Migrate(*pool_));
    ASSERT_FALSE(model::MigrateReleaseTables(*pool_));
  }

  // A fatal assertion in a helper returns only from the helper: the failure is recorded, but the
  // calling test goes on. The same holds for SetMap.
  void Exec(const std::string& sql) {
    Error err = pool_->Exec(sql);
    ASSERT_FALSE(err) << sql << ": " << err.message();
  }

  // Opens a separate pool on the test's database, so a follower or a publisher thread does not
  // share connections with pool_.
  Result<std::shared_ptr<pg::Pool>> Connect() const {
    return pg::Pool::Open(pg_.ConnInfo(db_->name()));
  }

  // Publishes the live tables; the new release's number.
  int64_t Publish(std::vector<int64_t> to = {}) {
    // The fields are given in order: message, author, targets, from_release, checks, on_stored. An
    // empty `to` means every server, while {99} keeps the release from the follower, which is
    // server 7, until it is promoted.
    PublishRequest request{"test", "tester", std::move(to), std::nullopt, &kChecks, nullptr};
    auto outcome = release::Publish(*pool_, request);
    EXPECT_FALSE(outcome.err) << outcome.err.message();
    // kUnchanged counts as a failure here, so a test must change some live table between two
    // calls. EXPECT is used because a fatal assertion cannot return from a function with a result.
    EXPECT_EQ(outcome.value.status, PublishOutcome::Status::kPublished);
    return outcome.value.release.number;
  }

  // A map whose remark is `remark`: each call changes one table.
  void SetMap(const std::string& remark) {
    // Emptying the table first leaves exactly one map, the one OnlyMap reads, and makes config_map
    // the only table that differs from the previous release.
    Exec("DELETE FROM config_map");
    model::MapConfig map;
    map.MapID = 10;
    map.Remark = remark;
    ASSERT_FALSE(schema::Insert(*pool_, map).err);
  }

  // The callbacks hold `reports` by reference and the connect function holds the fixture, so both
  // must outlive the follower. Tests declare Reports before the follower, which is then destroyed
  // first.
  FollowerOptions Options(Reports& reports, std::string state_dir = {}) {
    FollowerOptions o;
    o.connect = [this] { return Connect(); };
    // Canary releases in these tests name server 99, so a follower with this id does not see them
    // until Promote makes them current.
    o.server = 7;
    o.state_dir = std::move(state_dir);
    // Retries wait between 20 and 200 milliseconds, so a test that cuts or withholds the
    // connection recovers well inside the 60 second waits.
    o.backoff_min = std::chrono::milliseconds(20);
    o.backoff_max = std::chrono::milliseconds(200);
    o.on_applied = [&reports](const Applied& a) { reports.Applied(a); };
    o.on_problem = [&reports](const Error& e) { reports.Problem(e); };
    return o;
  }

  testing::PgServer pg_;
  // Members are destroyed in reverse order, so the fixture lets go of its pool before the scratch
  // database object goes away. Keep pool_ declared after db_.
  std::unique_ptr<testing::ScratchDatabase> db_;
  std::shared_ptr<pg::Pool> pool_;
};

// The reference points into `set`, so it is good only while something holds that set. The set must
// contain at least one map.
const model::MapConfig& OnlyMap(const model::ConfigSet& set) {
  return set.Get<model::MapConfig>().at(0);
}

// Takes every table through the full round trip: loaded rows to content, to stored text, back to
// content, and back to a table. The inserted rows cover what is easy to lose on the way:
// fractions, lists, unset lists, quotes, commas, newlines and non-ASCII text.
TEST_F(ReleaseTest, StoredContentReadsBackIntoTheSameRows) {
  model::ColorfulSkin skin;
  // The fractions used here, 0.5, -1.25 and 1.25, are exact in binary floating point, so their
  // decimal text can give back the same value.
  skin.Color.Color = 0xFF8800;
  skin.Color.Alpha = 0.5f;
  skin.Color.ColorMatrixFilter[3] = -1.25f;
  skin.BindElfIds = {7, 8};
  skin.Author = "小猫, \"quoted\"\nline";
  ASSERT_FALSE(schema::Insert(*pool_, skin).err);
  model::ColorfulSkin plain;  // no list
  ASSERT_FALSE(schema::Insert(*pool_, plain).err);
  model::MapModel model;
  model.Scale = 1.25;
  model.Cloths = {3, 4};
  ASSERT_FALSE(schema::Insert(*pool_, model).err);
  SetMap("a remark");
  auto set = model::ConfigSet::Load(*pool_);
  ASSERT_FALSE(set.err) << set.err.message();
  for (const auto& table : set.value->tables()) {
    SCOPED_TRACE(table->name());
    auto content = ContentOf(*table);
    ASSERT_FALSE(content.err);
    const std::string body = EncodeContent(content.value);
    auto decoded = DecodeContent(table->name(), body);
    ASSERT_FALSE(decoded.err) << decoded.err.message();
    auto rebuilt = BuildTable(decoded.value);
    ASSERT_FALSE(rebuilt.err) << rebuilt.err.message();
    ASSERT_EQ(rebuilt.value->size(), table->size());
    // Encoding the rebuilt table must give the same bytes, not just equal rows, because contents
    // are keyed by the checksum of their text.
    EXPECT_EQ(EncodeContent(ContentOf(*rebuilt.value).value), body);
    for (size_t i = 0; i < table->size(); ++i)
      EXPECT_EQ(schema::ToJson(table->record(), rebuilt.value->row(i)),
                schema::ToJson(table->record(), table->row(i)));
  }
  // A cell that does not read back names its place.
  auto bad = DecodeContent("config_map", R"({"columns":["id","map_id"],"rows":[["5","ten"]]})");
  // Decoding succeeds because \"ten\" is still a string cell; cells become typed values only in
  // BuildTable. The row in the message is named by its id, 5, not by its position, which is 0.
  ASSERT_FALSE(bad.err);
  auto refused = BuildTable(bad.value);
  ASSERT_TRUE(refused.err);
  EXPECT_NE(refused.err.message().find("config_map row 5 column map_id"), std::string::npos)
      << refused.err.message();
}

// The one-pass reader of stored text gives what the general reader gives:
// the same rows for the written form and for any other JSON, the same error
// for text that is not a table or a cell that does not read.
TEST(StoredBody, OnePassReadAgreesWithTheGeneralReader) {
  auto body = [](std::string rows, std::string columns = R"("id","map_id","remark")") {
    return R"({"columns":[)" + columns + R"(],"rows":[)" + rows + "]}";
  };
  // Each case is a name and a whole stored text. \"cut short\" keeps 40 bytes: the columns part up
  // to and including its comma takes 36, so the text ends inside the \"rows\" key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"written form", body(R"(["1","10","小猫, \"q\"\n\\ \/ \b\f\r\t"],["2",null,null])")},
      {"unicode escapes", body(R"(["1","10","\u00e9\u4e2d\ud83d\ude00\u0000"])")},
      {"no rows", body("")},
      {"blanks", R"({ "columns": ["id", "map_id"], "rows": [ ["1", "10"] ] })"},
      {"keys in another order", R"({"rows":[["1","10"]],"columns":["id","map_id"]})"},
      {"a cell that does not read", body(R"(["1","ten","x"])")},
      {"too few cells", body(R"(["1","10"])")},
      {"a number cell", body(R"(["1",10,"x"])")},
      {"an undeclared column", body(R"(["1","x"])", R"("id","nope")")},
      {"a lone low surrogate", body(R"(["1","10","\udc00"])")},
      {"a high surrogate alone", body(R"(["1","10","\ud83dx"])")},
      {"invalid UTF-8", body("[\"1\",\"10\",\"\xff\"]")},
      {"a control character", body("[\"1\",\"10\",\"a\x01\"]")},
      {"cut short", body(R"(["1","10","x")").substr(0, 40)},
      {"trailing text", body(R"(["1","10","x"])") + "x"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto decoded = DecodeContent("config_map", text);
    // The general reader works in two steps, and either can fail: broken JSON is refused while
    // decoding, a bad cell while building. The first error is the one the one-pass reader must
    // give.
    auto want = decoded.err
                    ? Result<std::shared_ptr<const model::ConfigTableBase>>{nullptr, decoded.err}
                    : BuildTable(decoded.value);
    auto got = BuildTableFromBody("config_map", text);
    // Comparing messages first makes the two readers agree on whether the text is refused as well
    // as on the wording. Rows are compared only when both accept it.
    ASSERT_EQ(got.err.message(), want.err.message());
    if (want.err) continue;
    ASSERT_EQ(got.value->size(), want.value->size());
    for (size_t i = 0; i < want.value->size(); ++i)
      EXPECT_EQ(schema::ToJson(got.value->record(), got.value->row(i)),
                schema::ToJson(want.value->record(), want.value->row(i)));
  }
}

// The stored text is written byte for byte as the JSON library writes the
// same document: every stored checksum was taken over that form.
TEST(StoredBody, WrittenAsTheJsonLibraryWritesIt) {
  std::string every_control;
  // Collects the 32 characters from 0x00 to 0x1F, which JSON does not allow unescaped in a string.
  // The NUL comes first and is kept, since std::string tracks its length.
  for (char c = 0; c < 0x20; ++c) every_control += c;
  const std::vector<std::string> texts = {
      "",
      "plain",
      every_control,
      std::string("a\0b", 3),
      "\"quoted\" back\\slash /slash \x7f",
      "小猫 🐱 é",
      "\xff",              // not UTF-8
      "a\x80!",            // a lone continuation byte
      "\xc0\xaf",          // an overlong form
      "\xed\xa0\x80",      // an encoded surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "cut \xe4\xb8",      // cut short
  };
  // The third column name contains quotes, so the escaping of column names is compared too, not
  // only that of cells.
  TableContent content{"config_map", {"id", "remark", "odd \"name\""}, {}};
  for (const std::string& text : texts) content.rows.push_back({"1", text, std::nullopt});
  content.rows.push_back({std::nullopt, std::nullopt, std::nullopt});
  schema::Json rows = schema::Json::array();
  for (const auto& row : content.rows) {
    schema::Json cells = schema::Json::array();
    // A cell without a value becomes JSON null, which must stay distinct from the empty string
    // also in the list.
    for (const pg::Cell& cell : row) cells.push_back(cell ? schema::Json(*cell) : schema::Json());
    rows.push_back(std::move(cells));
  }
  const std::string library = schema::Json{{"columns", content.columns}, {"rows", rows}}.dump(
      -1, ' ', false, schema::Json::error_handler_t::replace);
  EXPECT_EQ(EncodeContent(content), library);
  EXPECT_EQ(EncodeContent(TableContent{"config_map", {}, {}}), R"({"columns":[],"rows":[]})");
}

// Rows of a stored text whose event cells are the same hold one Event,
// through either reader; a row without event cells has none.
TEST(StoredBody, EqualEventsReadAsOneObject) {
  const std::string text =
      R"({"columns":["id","sprites","start_time","map_id"],"rows":[)"
      R"(["1","{1,2}","10:00","10"],["2","{1,2}","10:00","11"],["3","{1,3}","10:00","10"],)"
      R"(["4",null,null,"10"],["5","{1,2}","10:00","12"],["6","{1,2}",null,"10"]]})";
  auto decoded = DecodeContent("config_map_node", text);
  ASSERT_FALSE(decoded.err) << decoded.err.message();
  auto general = BuildTable(decoded.value);
  auto one_pass = BuildTableFromBody("config_map_node", text);
  for (const auto* built : {&general, &one_pass}) {
    ASSERT_FALSE(built->err) << built->err.message();
    const auto& nodes = static_cast<const model::ConfigTable<model::MapNode>&>(*built->value);
    // Returns the address of the row's event, so the checks below test for one shared object and
    // not merely equal values. Rows 1, 2 and 5 have the same event cells, row 3 has other sprites,
    // row 6 lacks the start time and row 4 has neither.
    auto event = [&](uint64_t id) { return nodes.Find(id)->Event.get(); };
    EXPECT_EQ(event(1), event(2));
    EXPECT_EQ(event(1), event(5));
    EXPECT_NE(event(1), event(3));
    EXPECT_NE(event(1), event(6));
    EXPECT_EQ(event(4), nullptr);
    EXPECT_EQ(nodes.Find(2)->MapID, 11);
  }
}

// A delta applied to the text it was made from gives the new text byte for
// byte, whatever the change; a delta is made only when it is worth it.
TEST(TableDelta, ApplyingTheDeltaGivesTheNewTextExactly) {
  // Rows with these ids; a remark that `tag` gives (empty: the row's base).
  auto body = [](std::vector<int> ids, std::map<int, std::string> tag = {},
                 std::string columns = R"("id","map_id","remark")") {
    // Writes the rows in the order of `ids`, without sorting, so a case can ask for ids out of
    // order. For example, id 6 with the tag \"?\" becomes [\"6\",\"10\",\"row 6?\"].
    std::string rows;
    for (int id : ids) {
      if (!rows.empty()) rows += ",";
      rows += "[\"" + std::to_string(id) + "\",\"10\",\"row " + std::to_string(id) +
              (tag.count(id) ? tag[id] : "") + "\"]";
    }
    return R"({"columns":[)" + columns + R"(],"rows":[)" + rows + "]}";
  };
  std::vector<int> base;
  // Gives the 40 even ids 2 to 80. The odd ids are free, so 1 can go first, 41 in the middle and
  // 99 last.
  for (int id = 1; id <= 40; ++id) base.push_back(id * 2);
  auto with = [&](std::vector<int> more, std::vector<int> less) {
    std::vector<int> ids;
    for (int id : base)
      if (std::find(less.begin(), less.end(), id) == less.end()) ids.push_back(id);
    ids.insert(ids.end(), more.begin(), more.end());
    // The added ids were appended at the end, so they are sorted into place: a text whose ids do
    // not increase gets no delta, as the case \"ids out of order\" shows.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // Changes ids 12 to 80, which is 35 of the 40 rows, so the delta would hold nearly the whole
  // table and none is made.
  std::map<int, std::string> most;
  for (int id : base)
    if (id > 10) most[id] = "!";
  struct Case {
    std::string name, from, to;
    bool made;
  };
  const Case cases[] = {
      {"one row changed", body(base), body(base, {{40, " changed"}}), true},
      {"rows added first, between and last", body(base), body(with({1, 41, 99}, {})), true},
      {"rows removed first and last", body(base), body(with({}, {2, 80})), true},
      {"changed, added and removed at once", body(base),
       body(with({3}, {4}), {{6, "?"}, {8, "\u00e9"}}), true},
      {"from no rows", body({}), body({1}), false},
      {"most rows changed", body(base), body(base, most), false},
      {"other columns", body(base), body(base, {}, R"("id","map_id","text")"), false},
      {"text not in the written form", body(base) + " ", body(base, {{2, "x"}}), false},
      {"ids out of order", body({4, 2}), body({4, 2}, {{2, "x"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto delta = MakeDelta(c.from, c.to);
    ASSERT_EQ(delta.has_value(), c.made);
    if (!delta) continue;
    RowIndex from, to;
    ASSERT_TRUE(IndexContent(c.from, from));
    ASSERT_TRUE(IndexContent(c.to, to));
    // Held in pieces of 10 rows, so that a delta shares some and rewrites others.
    auto held = HoldText(c.from, std::vector<size_t>(from.size() / 10, 10));
    ASSERT_TRUE(held);
    auto patched = ApplyDelta(*held, *delta);
    ASSERT_FALSE(patched.err) << patched.err.message();
    EXPECT_EQ(patched.value.text.Text(), c.to);
    EXPECT_EQ(patched.value.text.Checksum(), Checksum(c.to));
    std::vector<uint64_t> ids;
    for (const auto& piece : patched.value.text.pieces)
      ids.insert(ids.end(), piece->ids.begin(), piece->ids.end());
    // Pieces may be cut anew by a patch, so their ids are joined and compared as one list;
    // together they must follow the order of the new text.
    EXPECT_EQ(ids, to.ids);
    // Kept rows are the same text in both, new ones the delta's.
    RowIndex d;
    ASSERT_TRUE(IndexContent(delta->rows, d));
    auto text = [](const std::string& body, const RowIndex& index, size_t i) {
      return body.substr(index.begin[i], index.end[i] - index.begin[i]);
    };
    ASSERT_EQ(patched.value.from.size(), to.size());
    for (size_t i = 0; i < to.size(); ++i) {
      // A value of 0 or more is a row's position in the old text; a negative one means row -k-1 of
      // the delta, so -1 is its row 0. When 1, 41 and 99 are added, the new text's row 0 has -1,
      // row 1 has 0, row 21 has -2 and row 42 has -3.
      int64_t k = patched.value.from[i];
      EXPECT_EQ(k < 0 ? text(delta->rows, d, static_cast<size_t>(-k - 1))
                      : text(c.from, from, static_cast<size_t>(k)),
                text(c.to, to, i));
    }
  }
  // Deltas that cannot apply to the text are refused, naming why.
  const std::string from_text = body(base);
  auto from = HoldText(from_text, {40});
  ASSERT_TRUE(from);
  // Each delta breaks one rule: different columns, a list of ids that goes down (8, 4), rows that
  // are no stored table, and rows whose own ids go down (4, 2). Only a part of each message is
  // matched.
  const std::vector<std::pair<TableDelta, std::string>> refused = {
      {{body({2}, {}, R"("id","map_id","text")"), {}}, "other columns"},
      {{body({2}), {8, 4}}, "out of order"},
      {{"not a table", {}}, "is not a stored table"},
      {{body({4, 2}), {}}, "increasing ids"},
  };
  for (const auto& [delta, problem] : refused) {
    auto patched = ApplyDelta(*from, delta);
    ASSERT_TRUE(patched.err) << problem;
    EXPECT_NE(patched.err.message().find(problem), std::string::npos) << patched.err.message();
  }
}

// A held table patched version after version agrees with the same version
// read from scratch (rows, ids, lookups by id and unique key, text), shares
// the chunks a change does not touch, and keeps its chunks in bounds.
TEST(HeldTable, PatchedVersionsAgreeWithTablesReadFromScratch) {
  // Codes by id; ids step by 1000 so that rows can be added anywhere.
  using Rows = std::map<uint64_t, std::string>;
  // Builds the text through a real table, so it has the written form that MakeDelta needs. The map
  // iterates by key, which puts the rows in increasing id order.
  auto body = [](const Rows& rows) {
    std::vector<model::CDKConfig> list;
    for (const auto& [id, code] : rows) {
      model::CDKConfig& c = list.emplace_back();
      c.Model.ID = id;
      c.CDKCode = code;
      c.Remark = "row " + std::to_string(id);
    }
    auto table = model::ConfigTable<model::CDKConfig>::Make(std::move(list));
    return EncodeContent(ContentOf(*table.value).value);
  };
  Rows rows;
  for (uint64_t i = 1; i <= 1000; ++i) rows[i * 1000] = "c" + std::to_string(i);
  struct Step {
    std::string name;
    std::function<void(Rows&)> change;
    size_t new_chunks;  // at most this many chunks not shared with the version before
  };
  // The steps run in sequence on the same rows, so each one starts from what the earlier ones
  // left. A code may move between rows in a single delta, as in the swap, so the lookup by code
  // must end at its new row instead of losing it with the old one.
  const Step steps[] = {
      {"one code changed", [](Rows& r) { r[400000] = "renamed"; }, 1},
      {"two rows swap codes", [](Rows& r) { std::swap(r[100000], r[900000]); }, 2},
      {"a row added at a chunk boundary", [](Rows& r) { r[250500] = "between"; }, 2},
      {"the first row removed, one added before it",
       [](Rows& r) {
         r.erase(1000);
         r[1] = "first";
       },
       1},
      {"every row of one chunk removed",
       [](Rows& r) {
         // Removes 250 neighbouring rows, 501000 to 750000.
         for (uint64_t id = 501000; id <= 750000; id += 1000) r.erase(id);
       },
       1},
      {"300 rows added inside one chunk",
       [](Rows& r) {
         // The 300 ids all lie between the neighbours 300000 and 301000, so the growth falls at
         // one point of the table and forces a split.
         for (uint64_t id = 300001; id <= 300300; ++id) r[id] = "n" + std::to_string(id);
       },
       3},
      {"most of a chunk removed, the rest joins a neighbour",
       [](Rows& r) {
         for (uint64_t id = 760000; id <= 960000; id += 1000) r.erase(id);
       },
       2},
      {"a removed row's code given to a new row",
       [](Rows& r) {
         // Code \"c20\" belonged to id 20000, so it leaves one row and arrives at another in the
         // same delta.
         r.erase(20000);
         r[20001] = "c20";
       },
       1},
      {"the last row removed", [](Rows& r) { r.erase(r.rbegin()->first); }, 2},
  };
  std::string text = body(rows);
  auto held = HoldTable("config_gift_cdk", text);
  ASSERT_FALSE(held.err) << held.err.message();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Rows next = rows;
    step.change(next);
    const std::string next_text = body(next);
    auto delta = MakeDelta(text, next_text);
    ASSERT_TRUE(delta);
    // The checksum is that of the text the patch must produce. A result with another checksum is
    // refused, as the end of this test shows.
    auto patched = PatchTable(held.value, *delta, Checksum(next_text));
    ASSERT_FALSE(patched.err) << patched.err.message();
    auto scratch = HoldTable("config_gift_cdk", next_text);
    ASSERT_FALSE(scratch.err);
    const model::ConfigTableBase& got = *patched.value.table;
    const model::ConfigTableBase& want = *scratch.value.table;
    ASSERT_TRUE(patched.value.text);
    EXPECT_EQ(patched.value.text->Text(), next_text);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got.id(i), want.id(i));
      EXPECT_EQ(schema::ToJson(got.record(), got.row(i)),
                schema::ToJson(want.record(), want.row(i)));
      EXPECT_EQ(got.IndexOf(want.id(i)), i);
      const std::string& code = next.at(want.id(i));
      EXPECT_EQ(got.IndexBy("cdk_code", {code}), want.IndexBy("cdk_code", {code}));
      // The comparison above would also hold if both tables failed to find the code; this one
      // requires the row's actual position.
      EXPECT_EQ(got.IndexBy("cdk_code", {code}), i);
    }
    // Codes and ids that are gone are found in neither.
    for (const auto& [id, code] : rows) {
      if (next.count(id)) continue;
      // A lookup that finds nothing returns the table's size. A code is held to that only if no
      // remaining row uses it, since a removed row's code may have been given to another.
      EXPECT_EQ(got.IndexOf(id), got.size());
      bool reused = false;
      for (const auto& [other, c] : next) reused = reused || c == code;
      if (!reused) {
        EXPECT_EQ(got.IndexBy("cdk_code", {code}), got.size());
      }
    }
    // Chunks: in bounds, most shared with the version before, text and
    // rows cut alike.
    const auto& chunks = got.chunks();
    size_t fresh = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
      EXPECT_GE(chunks[c]->size(), model::kChunkRows / 4);
      EXPECT_LE(chunks[c]->size(), model::kChunkRows);
      const auto& before = held.value.table->chunks();
      // Chunks are compared by pointer, so an equal copy counts as fresh; only a chunk truly
      // shared with the version before does not.
      fresh += std::find(before.begin(), before.end(), chunks[c]) == before.end();
    }
    EXPECT_LE(fresh, step.new_chunks);
    EXPECT_EQ(patched.value.text->PieceSizes(), got.ChunkSizes());
    // The next step patches this patched table, not one read from scratch, so an error would carry
    // forward and show. Table, rows and text must advance together, because the next delta is made
    // from `text`.
    held = std::move(patched);
    rows = std::move(next);
    text = next_text;
  }
  // A delta whose rows were damaged gives another text: refused.
  Rows next = rows;
  next[3000] = "fine";
  const std::string next_text = body(next);
  auto delta = MakeDelta(text, next_text);
  ASSERT_TRUE(delta);
  // The replacement has the same length and leaves the delta well formed, so only the checksum of
  // the resulting text can reveal it.
  delta->rows.replace(delta->rows.find("fine"), 4, "evil");
  auto refused = PatchTable(held.value, *delta, Checksum(next_text));
  ASSERT_TRUE(refused.err);
  EXPECT_TRUE(refused.err.is(ErrorKind::kInvalidInput)) << refused.err.message();
}

// A change of a few rows of a larger table reaches the follower as those
// rows; a damaged delta costs a whole read, never a wrong table.
TEST_F(ReleaseTest, FollowerReadsChangedRowsAsADelta) {
  SetMap("models' map");
  // The models refer to map 10, which SetMap created. Later statements address them by the ids 7,
  // 8 and 50, and with 50 rows a change of one or two is small enough for a delta.
  Exec(
      "INSERT INTO config_map_model (\"createTime\", \"updateTime\", map_id, model_name, cloths) "
      "SELECT now(), now(), 10, 'model ' || i, '[1,2,3]' FROM generate_series(1, 50) i");
  ASSERT_EQ(Publish(), 1);
  Reports reports;
  ReleaseFollower follower(Options(reports));
  ASSERT_FALSE(follower.Start());
  ASSERT_TRUE(reports.WaitApplied(1));
  auto live = [&] {
    auto set = model::ConfigSet::Load(*pool_);
    EXPECT_FALSE(set.err);
    return EncodeContent(ContentOf(*set.value->Table("config_map_model")).value);
  };
  auto held = [&] {
    return EncodeContent(ContentOf(*follower.Current()->Table("config_map_model")).value);
  };

  Exec("UPDATE config_map_model SET model_name = 'renamed', cloths = '[9]' WHERE id = 7");
  Exec("DELETE FROM config_map_model WHERE id = 50");
  ASSERT_EQ(Publish(), 2);
  auto second = reports.WaitApplied(2);
  ASSERT_TRUE(second);
  // A patched table counts as fetched too, so both figures are 1 for the same table.
  EXPECT_EQ(second->tables_fetched, 1u);
  EXPECT_EQ(second->tables_patched, 1u);
  EXPECT_EQ(held(), live());
  // The pointer leads into the follower's current set, so it is used up before the next release is
  // published and promoted.
  const model::MapModel* renamed = follower.Current()->Get<model::MapModel>().Find(7);
  ASSERT_TRUE(renamed && renamed->Cloths);
  EXPECT_EQ(*renamed->Cloths, std::vector<uint32_t>{9});

  // Damaged after publishing (a canary for another server, then promoted).
  Exec("UPDATE config_map_model SET model_name = 'again' WHERE id = 8");
  // Publishing for server 99 leaves time to damage the delta before server 7 reads it. The trigger
  // has to be disabled first, as it would refuse the UPDATE.
  const int64_t third = Publish({99});
  Exec(
      "ALTER TABLE velmora_release_delta DISABLE TRIGGER velmora_release_immutable; "
      "UPDATE velmora_release_delta SET body = replace(body, 'again', 'wrong')");
  ASSERT_FALSE(Promote(*pool_, third).err);
  EXPECT_NE(reports.WaitProblem("config_map_model: read whole").find("does not give content"),
            std::string::npos);
  auto applied = reports.WaitApplied(third);
  ASSERT_TRUE(applied);
  // Zero patched tables together with equal text below shows that the follower dropped the damaged
  // delta and read the content whole.
  EXPECT_EQ(applied->tables_patched, 0u);
  EXPECT_EQ(held(), live());
}

TEST_F(ReleaseTest, FollowerFetchesOnlyChangedTablesAndSharesTheOthers) {
  SetMap("one");
  ASSERT_EQ(Publish(), 1);
  Reports reports;
  ReleaseFollower follower(Options(reports));
  ASSERT_FALSE(follower.Start());
  auto first = reports.WaitApplied(1);
  ASSERT_TRUE(first);
  // The follower holds nothing yet, so it reads every table of the release. This figure has to
  // change when a table is added to the releases.
  EXPECT_EQ(first->tables_fetched, 25u);
  auto old = follower.Current();
  ASSERT_EQ(old, first->set);

  SetMap("two");
  ASSERT_EQ(Publish(), 2);
  auto second = reports.WaitApplied(2);
  ASSERT_TRUE(second) << "the notification was not acted on";
  EXPECT_EQ(second->tables_fetched, 1u);
  auto now = follower.Current();
  EXPECT_EQ(OnlyMap(*now).Remark, "two");
  EXPECT_EQ(OnlyMap(*old).Remark, "one") << "a set never changes once handed out";
  // Equal pointers mean that the unchanged table is the same object in both sets and was not read
  // again.
  EXPECT_EQ(now->Table("config_boss"), old->Table("config_boss"));
  EXPECT_NE(now->Table("config_map"), old->Table("config_map"));

  // Its listening connection cut: it reconnects and catches up.
  Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE datname = current_database() AND query LIKE 'LISTEN%'");
  // Published right after the cut, so the notification may be sent while nobody listens. The
  // follower then has to find release 3 by looking when it reconnects.
  SetMap("three");
  ASSERT_EQ(Publish(), 3);
  auto third = reports.WaitApplied(3);
  ASSERT_TRUE(third);
  EXPECT_EQ(OnlyMap(*follower.Current()).Remark, "three");
  // Reported for `release status` once applied.
  EXPECT_TRUE(testing::Eventually(
      [&] {
        // A failed query or a row not yet written counts as \"not yet\" and is tried again,
        // because the report may come after on_applied has run.
        auto rows = pool_->Query("SELECT release FROM velmora_release_server WHERE online_id = 7");
        return !rows.err && rows.value.rows.size() == 1 && rows.value.rows[0][0] == "3";
      },
      seconds(60)));
}

TEST_F(ReleaseTest, CorruptReleaseIsRefusedAndThePreviousStays) {
  SetMap("good");
  ASSERT_EQ(Publish(), 1);
  Reports reports;
  ReleaseFollower follower(Options(reports));
  ASSERT_FALSE(follower.Start());
  // Start returns with the release already in place, so no wait is needed. The pointer is kept to
  // show later that a refused release does not even replace the set with an equal one.
  const auto good = follower.Current();
  ASSERT_TRUE(good);

  const std::string kUnguard =
      "ALTER TABLE velmora_release_content DISABLE TRIGGER velmora_release_immutable; "
      "ALTER TABLE velmora_release_table DISABLE TRIGGER velmora_release_immutable; ";
  struct Case {
    std::string name;
    std::string corrupt;  // $N: the release's number
    std::string problem;
  };
  // The first case breaks a single content. The second points at release 1's content, which is
  // intact and matches its own checksum, so only the checksum over the release's list of tables
  // can tell.
  const Case cases[] = {
      {"a content edited",
       "UPDATE velmora_release_content SET body = replace(body, 'bad', 'ok!') WHERE checksum = "
       "(SELECT checksum FROM velmora_release_table WHERE release = $N AND table_name = "
       "'config_map')",
       "does not match its checksum"},
      {"a table pointed at another content",
       "UPDATE velmora_release_table SET checksum = (SELECT checksum FROM velmora_release_table "
       "WHERE release = 1 AND table_name = 'config_map') WHERE release = $N AND table_name = "
       "'config_map'",
       "its tables do not match its checksum"},
  };
  int64_t number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The remark must contain \"bad\" for the first case's replace to change anything, and the
    // case name makes each release differ from the one before.
    SetMap("bad " + c.name);
    // A canary for another server, so the follower sees it first when it
    // is promoted, already corrupt.
    number = Publish({99});
    std::string sql = c.corrupt;
    sql.replace(sql.find("$N"), 2, std::to_string(number));
    if (size_t second = sql.find("$N"); second != std::string::npos)
      sql.replace(second, 2, std::to_string(number));
    Exec(kUnguard + sql);
    // Promotion itself is expected to succeed; it is the follower that checks the contents and
    // refuses them.
    ASSERT_FALSE(Promote(*pool_, number).err);
    std::string problem = reports.WaitProblem("release " + std::to_string(number) + " refused");
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    EXPECT_EQ(follower.Current(), good);
  }
  // A refused release must not block the follower: it moves from release 1 straight to this one.
  SetMap("fixed");
  number = Publish();
  ASSERT_TRUE(reports.WaitApplied(number));
  EXPECT_EQ(OnlyMap(*follower.Current()).Remark, "fixed");
}

TEST_F(ReleaseTest, StartsFromTheLocalStateWhileTheDatabaseIsDownAndCatchesUp) {
  testing::TempDir state;
  SetMap("kept");
  ASSERT_EQ(Publish(), 1);
  {
    // The inner scope ends this follower before release 2 is published, so the directory holds
    // release 1 only.
    Reports reports;
    ReleaseFollower keeper(Options(reports, state.path()));
    ASSERT_FALSE(keeper.Start());
  }
  SetMap("newer");
  ASSERT_EQ(Publish(), 2);

  // Read by the connect function, possibly on the follower's thread, while the test sets it, hence
  // atomic. It is declared before the follower so that it outlives it.
  std::atomic<bool> reachable{false};
  Reports reports;
  FollowerOptions options = Options(reports, state.path());
  options.connect = [&]() -> Result<std::shared_ptr<pg::Pool>> {
    if (!reachable) return {nullptr, Error::Unavailable("database down")};
    return Connect();
  };
  ReleaseFollower follower(options);
  ASSERT_FALSE(follower.Start());
  auto local = reports.WaitApplied(1);
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->from_local_state);
  EXPECT_EQ(OnlyMap(*follower.Current()).Remark, "kept");

  reachable = true;
  auto caught_up = reports.WaitApplied(2);
  ASSERT_TRUE(caught_up);
  EXPECT_FALSE(caught_up->from_local_state);
  EXPECT_EQ(caught_up->tables_fetched, 1u) << "the local tables count as held";
  EXPECT_EQ(OnlyMap(*follower.Current()).Remark, "newer");
  // Stopped before its directory is copied, so no file changes during the copying.
  follower.Stop();

  // A damaged local state is refused as a whole.
  const struct {
    const char* name;
    std::function<std::filesystem::path()> file;
  } damages[] = {
      {"index", [&] { return std::filesystem::path(state.path()) / "release.json"; }},
      {"content",
       [&] {
         // Any file other than the index will do, so the unspecified order of the directory
         // listing does not matter.
         for (const auto& e : std::filesystem::directory_iterator(state.path()))
           if (e.path().filename() != "release.json") return e.path();
         return std::filesystem::path();
       }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    testing::TempDir copy;
    // Each case damages its own copy, which keeps the damage of one from reaching the next.
    std::filesystem::copy(state.path(), copy.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    auto file = std::filesystem::path(copy.path()) / damage.file().filename();
    // One added blank leaves JSON readable, so the damage shows only in the checksum. With the
    // database down as well, Start has nothing to fall back on and must return the error.
    std::ofstream(file, std::ios::app) << " ";
    Reports none;
    FollowerOptions down = Options(none, copy.path());
    down.connect = []() -> Result<std::shared_ptr<pg::Pool>> {
      return {nullptr, Error::Unavailable("database down")};
    };
    ReleaseFollower refused(down);
    Error err = refused.Start();
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("checksum"), std::string::npos) << err.message();
    EXPECT_EQ(refused.Current(), nullptr);
  }
}

TEST_F(ReleaseTest, ConcurrentPublishersGetConsecutiveNumbersAndWholeSnapshots) {
  constexpr int kPublishers = 4;
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. Errors are stored here and asserted after the join, on the test's own thread.
  std::vector<Result<PublishOutcome>> outcomes(kPublishers);
  for (int i = 0; i < kPublishers; ++i) {
    threads.emplace_back([&, i] {
      auto pool = Connect();
      if (pool.err) {
        outcomes[i].err = pool.err;
        return;
      }
      model::MapConfig map;
      map.MapID = 100 + i;
      if (auto id = schema::Insert(*pool.value, map); id.err) {
        outcomes[i].err = id.err;
        return;
      }
      outcomes[i] =
          release::Publish(*pool.value, {"", "p" + std::to_string(i), {}, {}, &kChecks, nullptr});
    });
  }
  for (auto& t : threads) t.join();
  std::set<int64_t> numbers;
  for (const auto& o : outcomes) {
    ASSERT_FALSE(o.err) << o.err.message();
    // A publisher may find that an earlier one already included its map and get kUnchanged. If all
    // four insert before the first publish, there is one release and `numbers` is {1}.
    if (o.value.status == PublishOutcome::Status::kPublished)
      numbers.insert(o.value.release.number);
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(*numbers.begin(), 1);
  // The numbers are distinct and start at 1, so the largest equals their count only when none is
  // missing: {1, 2, 3} passes, {1, 3} does not.
  EXPECT_EQ(*numbers.rbegin(), static_cast<int64_t>(numbers.size())) << "numbers have a gap";
  // Each release sees at least what the one before it saw, and the last
  // one every map (each publisher inserted before it published).
  auto conn = pool_->Borrow();
  ASSERT_FALSE(conn.err);
  std::set<std::string> before;
  for (int64_t n : numbers) {
    auto info = GetRelease(conn.value, n);
    ASSERT_FALSE(info.err);
    auto tables = ReleaseTables(conn.value, info.value);
    ASSERT_FALSE(tables.err);
    // Only config_map is kept, so the single content fetched next is at index 0.
    std::erase_if(tables.value, [](const TableChecksum& t) { return t.table != "config_map"; });
    auto contents = FetchContents(conn.value, tables.value);
    ASSERT_FALSE(contents.err);
    std::set<std::string> maps;
    for (const auto& row : contents.value[0].rows) maps.insert(row[0].value_or(""));
    // std::includes needs sorted ranges, which the sets provide. It fails if a later release lacks
    // a map that an earlier one had, as would happen if a publisher took its snapshot before its
    // turn.
    EXPECT_TRUE(std::includes(maps.begin(), maps.end(), before.begin(), before.end())) << n;
    before = maps;
  }
  EXPECT_EQ(before.size(), static_cast<size_t>(kPublishers));
}

}  // namespace
}  // namespace velmora::release
