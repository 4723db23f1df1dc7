// The configuration set against a real PostgreSQL: each test gets a
// migrated database of its own, seeds rows through the row writer and
// reads them back through the bulk reader.
#include "modules/config/model/config_set.h"

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "modules/config/model/boss_pet.h"
#include "modules/config/model/cdk.h"
#include "modules/config/model/fight_rule.h"
#include "modules/config/model/item_gift.h"
#include "modules/config/model/map.h"
#include "modules/config/model/map_model.h"
#include "modules/config/model/map_node.h"
#include "modules/config/model/register.h"
#include "modules/config/model/server_show.h"
#include "modules/config/model/shiny.h"
#include "modules/config/model/sign.h"
#include "platform/schema/rows.h"
#include "testing/scratch_db.h"
#include "testing/services.h"

namespace velmora::model {
namespace {

class ConfigSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PG(pg);
    auto db = testing::ScratchDatabase::Create(pg, "configset");
    ASSERT_FALSE(db.err) << db.err.message();
    db_ = std::move(db.value);
    pool_ = db_->pool();
    for (const Registration& r : RegistrationList()) ASSERT_FALSE(r.Migrate(*pool_));
  }

  template <typename R>
  uint64_t Insert(R row) {
    auto id = schema::Insert(*pool_, row);
    EXPECT_FALSE(id.err) << id.err.message();
    return id.value;
  }

  void Exec(const std::string& sql) {
    Error err = pool_->Exec(sql);
    ASSERT_FALSE(err) << sql << ": " << err.message();
  }

  std::shared_ptr<const ConfigSet> Load() {
    auto set = ConfigSet::Load(*pool_);
    EXPECT_FALSE(set.err) << set.err.message();
    return set.value;
  }

  // A small set that breaks no rule: a map, an item, a gift code giving it,
  // a sign-in stage giving the code, a boss on the map, a fight rule.
  void SeedCleanSet() {
    MapConfig map;
    map.MapID = 10;
    map.WeatherType = {0, 2};
    Insert(map);
    ItemGift item;
    item.ItemID = 400030;
    item_ = Insert(item);
    CDKConfig code;
    code.CDKCode = "SPRING";
    code.ItemRewardIds = {static_cast<uint32_t>(item_)};
    code.ValidEndTime = std::chrono::system_clock::now();
    code_ = Insert(code);
    SignIn stage;
    stage.SignType = 1;
    stage.StageDays = 7;
    stage.CdkID = static_cast<uint32_t>(code_);
    Insert(stage);
    BossConfig boss;
    boss.MapID = 10;
    boss.Script = "function hookAction(ctx) { return true; }";
    boss_ = Insert(boss);
    FightRule rule;
    rule.RuleIdx = 300;
    Insert(rule);
  }

  std::unique_ptr<testing::ScratchDatabase> db_;
  std::shared_ptr<pg::Pool> pool_;
  uint64_t item_ = 0, code_ = 0, boss_ = 0;
};

// Stands in for the tool's script check: what matters here is that the
// rule hands the column's value to it and reports what it says.
const schema::CustomChecks kChecks = {
    {kBossScriptCheck, [](const schema::Json& script) -> std::string {
       return script.get<std::string>().find("hookAction") == std::string::npos ? "no hook" : "";
     }}};

// The row of R with this id in the set, as JSON beside the same row read
// through the one-row text path.
template <typename R>
void ExpectSameAsTextPath(pg::Pool& pool, const ConfigSet& set, uint64_t id) {
  SCOPED_TRACE(R().TableName() + " row " + std::to_string(id));
  auto text_path = schema::SelectByID<R>(pool, id);
  ASSERT_FALSE(text_path.err) << text_path.err.message();
  const R* bulk = set.Get<R>().Find(id);
  ASSERT_NE(bulk, nullptr);
  EXPECT_EQ(schema::ToJson(*bulk), schema::ToJson(text_path.value));
}

// Which chunks a table built from an older one shares, and how the rest
// is cut: older chunk sizes, where each new row comes from, the chunks.
TEST(PlanChunks, SharesUntouchedChunksAndKeepsTheOthersInBounds) {
  // Rows [first, first + n) of the older table, in order.
  auto run = [](int64_t first, int64_t n) {
    std::vector<int64_t> kept;
    for (int64_t k = first; k < first + n; ++k) kept.push_back(k);
    return kept;
  };
  auto join = [](std::initializer_list<std::vector<int64_t>> parts) {
    std::vector<int64_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const std::vector<size_t> three = {256, 256, 256};
  struct Case {
    std::string name;
    std::vector<size_t> older;
    std::vector<int64_t> kept;
    size_t count;
    std::vector<ChunkPart> want;
  };
  const Case cases[] = {
      {"no older table", {}, {}, 600, {{0, 200}, {200, 200}, {400, 200}}},
      {"nothing changed", three, run(0, 768), 768, {{0, 256, 0}, {256, 256, 1}, {512, 256, 2}}},
      {"one row changed",
       three,
       join({run(0, 300), {-1}, run(301, 467)}),
       768,
       {{0, 256, 0}, {256, 256}, {512, 256, 2}}},
      {"a row inserted at a chunk boundary takes the next chunk with it",
       three,
       join({run(0, 256), {-1}, run(256, 512)}),
       769,
       {{0, 256, 0}, {256, 129}, {385, 128}, {513, 256, 2}}},
      {"a chunk's rows all removed",
       three,
       join({run(0, 256), run(512, 256)}),
       512,
       {{0, 256, 0}, {256, 256, 2}}},
      {"a chunk shrunk below a quarter joins the next",
       {256, 70, 256},
       join({run(0, 256), run(256, 60), run(326, 256)}),
       572,
       {{0, 256, 0}, {256, 158}, {414, 158}}},
      {"a short last run joins the chunk before",
       three,
       join({run(0, 768), {-1}}),
       769,
       {{0, 256, 0}, {256, 256, 1}, {512, 257 - 128}, {641, 128}}},
      {"rows out of order are copied, not shared", {4}, {1, 0, 2, 3}, 4, {{0, 4}}},
      {"an empty table", three, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlanChunks(c.older, c.kept, c.count), c.want);
  }
}

TEST_F(ConfigSetTest, ReadsLiveRowsInIdOrderAsTheOneRowReadDoes) {
  SeedCleanSet();
  ColorfulSkin skin;
  skin.Color.Color = 0xFF8800;
  skin.Color.Alpha = 0.5f;
  skin.Color.ColorMatrixFilter[3] = -1.25f;
  skin.BindElfIds = {7, 8};
  uint64_t skin_id = Insert(skin);
  MapModel model;
  model.MapID = 10;
  model.Scale = 1.25;
  model.Cloths = {3, 4};  // JSON text in a varchar column
  model.ModelName = "小猫";
  uint64_t model_id = Insert(model);
  uint64_t gone_id = Insert(MapModel{});
  Exec("UPDATE config_map_model SET deleted_at = now() WHERE id = " + std::to_string(gone_id));
  Insert(MapModel{});

  auto set = Load();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->tables().size(), 25u);
  const auto& models = set->Get<MapModel>();
  ASSERT_EQ(models.size(), 2u);
  EXPECT_LT(models.id(0), models.id(1));
  EXPECT_EQ(models.Find(gone_id), nullptr);
  ExpectSameAsTextPath<MapModel>(*pool_, *set, model_id);
  ExpectSameAsTextPath<ColorfulSkin>(*pool_, *set, skin_id);
  ExpectSameAsTextPath<CDKConfig>(*pool_, *set, code_);
  ExpectSameAsTextPath<BossConfig>(*pool_, *set, boss_);

  const CDKConfig* by_code = set->Get<CDKConfig>().FindBy("cdk_code", {"SPRING"});
  ASSERT_NE(by_code, nullptr);
  EXPECT_EQ(by_code->Model.ID, code_);
  const SignIn* stage = set->Get<SignIn>().FindBy("sign_type,stage_days", {"1", "7"});
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->CdkID, code_);
  EXPECT_EQ(set->Get<SignIn>().FindBy("sign_type,stage_days", {"2", "7"}), nullptr);
  EXPECT_EQ(set->Get<SignIn>().FindBy("no_such_key", {"1"}), nullptr);
}

// Rows whose cells behind a base embedded by reference are the same hold
// one object; the rows read as they read one by one.
TEST_F(ConfigSetTest, EqualEmbeddedBasesAreOneObject) {
  SeedCleanSet();
  auto node = [&](std::optional<std::vector<int32_t>> sprites, std::string start) {
    MapNode n;
    n.BaseConfig = std::make_shared<BaseConfig>();
    n.MapID = 10;
    if (sprites || !start.empty()) {
      n.Event = std::make_shared<Event>();
      n.Event->Sprites = std::move(sprites);
      n.Event->StartTime = std::move(start);
    }
    return Insert(n);
  };
  const uint64_t bare[] = {node(std::nullopt, ""), node(std::nullopt, "")};
  const uint64_t same[] = {node(std::vector<int32_t>{1, 2}, "10:00"),
                           node(std::vector<int32_t>{1, 2}, "10:00")};
  const uint64_t other[] = {node(std::vector<int32_t>{1, 3}, "10:00"),
                            node(std::vector<int32_t>{1, 2}, "11:00"),
                            node(std::vector<int32_t>{}, "")};

  auto set = Load();
  ASSERT_TRUE(set);
  const auto& nodes = set->Get<MapNode>();
  auto event = [&](uint64_t id) { return nodes.Find(id)->Event.get(); };
  EXPECT_EQ(event(bare[0]), event(bare[1]));
  EXPECT_EQ(event(same[0]), event(same[1]));
  std::set<const Event*> distinct = {event(bare[0]), event(same[0])};
  for (uint64_t id : other) distinct.insert(event(id));
  EXPECT_EQ(distinct.size(), 5u);
  // A base that holds the id is every row's own.
  EXPECT_NE(nodes.Find(bare[0])->BaseConfig.get(), nodes.Find(bare[1])->BaseConfig.get());
  for (uint64_t id : {bare[0], bare[1], same[0], same[1], other[0], other[1], other[2]})
    ExpectSameAsTextPath<MapNode>(*pool_, *set, id);
}

// Row for row, as JSON.
void ExpectSameSet(const ConfigSet& a, const ConfigSet& b) {
  ASSERT_EQ(a.tables().size(), b.tables().size());
  for (size_t t = 0; t < b.tables().size(); ++t) {
    const ConfigTableBase& x = *a.tables()[t];
    const ConfigTableBase& y = *b.tables()[t];
    SCOPED_TRACE(y.name());
    EXPECT_EQ(x.name(), y.name());
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i)
      EXPECT_EQ(schema::ToJson(x.record(), x.row(i)), schema::ToJson(y.record(), y.row(i)));
  }
}

// The tables are read on two connections sharing one snapshot when the
// pool has one to spare, in a transaction of the set's own or the
// caller's; a pool of one gives the same set.  None leaves a connection in
// a transaction.
TEST_F(ConfigSetTest, OneConnectionOrTwoGiveTheSameSet) {
  SeedCleanSet();
  for (int i = 0; i < 3; ++i) Insert(MapModel{});
  VELMORA_REQUIRE_PG(server);
  auto single = pg::Pool::Open(server.ConnInfo(db_->name()), {.max_conns = 1});
  ASSERT_FALSE(single.err) << single.err.message();
  auto one = ConfigSet::Load(*single.value);
  ASSERT_FALSE(one.err) << one.err.message();
  auto two = Load();
  ASSERT_TRUE(two);
  ExpectSameSet(*one.value, *two);
  {
    auto conn = pool_->Borrow();
    ASSERT_FALSE(conn.err);
    ASSERT_FALSE(conn.value.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ"));
    auto in_callers = ConfigSet::LoadOn(conn.value, *pool_);
    ASSERT_FALSE(in_callers.err) << in_callers.err.message();
    ASSERT_FALSE(conn.value.Exec("COMMIT"));
    ExpectSameSet(*one.value, *in_callers.value);
  }
  auto open = pool_->Query(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
      "AND state LIKE 'idle in transaction%'");
  ASSERT_FALSE(open.err) << open.err.message();
  EXPECT_EQ(open.value.rows.at(0).at(0), pg::Cell("0"));
}

TEST_F(ConfigSetTest, UndecodableValueFailsTheLoadNamingItsPlace) {
  SeedCleanSet();
  const std::string boss = std::to_string(boss_), item = std::to_string(item_);
  struct Case {
    std::string damage;  // SQL that stores a value the field cannot hold
    std::string place;
  };
  const Case cases[] = {
      {"UPDATE config_boss SET effect = '{\"a\": 1}' WHERE id = " + boss,
       "table config_boss row " + boss + " column effect"},
      {"UPDATE config_boss SET s_kill = '[1, -2]' WHERE id = " + boss,
       "table config_boss row " + boss + " column s_kill"},
      {"UPDATE config_gift_item SET is_egg = 4294967296 WHERE id = " + item,
       "table config_gift_item row " + item + " column is_egg"},
      {"UPDATE config_map SET weather_type = '{1,NULL}'", "column weather_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    // Damage and load inside one transaction that is then rolled back.
    auto conn = pool_->Borrow();
    ASSERT_FALSE(conn.err);
    ASSERT_FALSE(conn.value.Exec("BEGIN"));
    ASSERT_FALSE(conn.value.Exec(c.damage));
    auto set = ConfigSet::LoadOn(conn.value);
    ASSERT_FALSE(conn.value.Exec("ROLLBACK"));
    EXPECT_EQ(set.value, nullptr);
    EXPECT_TRUE(set.err.is(ErrorKind::kInvalidInput)) << set.err.message();
    EXPECT_NE(set.err.message().find(c.place), std::string::npos) << set.err.message();
  }
  EXPECT_TRUE(Load());  // undamaged again
}

TEST_F(ConfigSetTest, EachSeededViolationIsReportedOnce) {
  SeedCleanSet();
  auto clean = Load();
  ASSERT_TRUE(clean);
  for (const auto& v : clean->Check(kChecks)) ADD_FAILURE() << schema::Describe(v);

  CDKConfig dangling;  // one good element, one that points nowhere
  dangling.CDKCode = "DANGLING";
  dangling.ItemRewardIds = {static_cast<uint32_t>(item_), 4242};
  uint64_t dangling_id = Insert(dangling);
  CDKConfig blank;
  blank.CDKCode = "";
  Insert(blank);
  SignIn nowhere;
  nowhere.SignType = 1;
  nowhere.StageDays = 1;
  nowhere.CdkID = 9999;
  Insert(nowhere);
  SignIn odd_kind;
  odd_kind.SignType = 3;
  odd_kind.StageDays = 5;
  odd_kind.CdkID = static_cast<uint32_t>(dangling_id);
  Insert(odd_kind);
  FightRule outside;
  outside.RuleIdx = 317;
  Insert(outside);
  BossConfig scriptless;
  scriptless.MapID = 10;
  scriptless.Script = "var x = 1;";
  Insert(scriptless);
  MapNode node;
  node.BaseConfig = std::make_shared<BaseConfig>();  // holds the id
  node.MapID = 10;
  node.BossIds = {static_cast<uint32_t>(boss_), 9999};
  Insert(node);
  ServerShow shown;  // no server has online id 77
  shown.ServerID = 77;
  Insert(shown);

  auto set = Load();
  ASSERT_TRUE(set);
  // The database's unique index already refuses a duplicate; a would-be
  // set (an import's) has none, so the rule runs over the rows.
  const ConfigTable<FightRule>& held = set->Get<FightRule>();
  std::vector<FightRule> rules;
  for (size_t i = 0; i < held.size(); ++i) rules.push_back(held.at(i));
  rules.push_back(rules.front());
  rules.back().Model.ID = 1000;
  auto with_duplicate = ConfigTable<FightRule>::Make(std::move(rules));
  ASSERT_FALSE(with_duplicate.err);
  set = set->With(with_duplicate.value);

  struct Expected {
    std::string table, column, rule;
    schema::Json value;
    schema::Severity severity = schema::Severity::kError;
  };
  const Expected expected[] = {
      {"config_gift_cdk", "item_reward_ids", "reference config_gift_item.id", 4242},
      {"config_gift_cdk", "cdk_code", "not empty", ""},
      {"config_sign_in", "cdk_id", "reference config_gift_cdk.id", 9999},
      {"config_sign_in", "sign_type", "one of 1,2", 3},
      {"config_sign_in", "stage_days", "one of 0,1,3,7,14,30", 5, schema::Severity::kWarning},
      {"config_fight_rule", "rule_idx", "range 300..316", 317},
      {"config_fight_rule", "rule_idx", "unique", 300},
      {"config_boss", "script", kBossScriptCheck, "var x = 1;"},
      {"config_map_node", "boss_ids", "reference config_boss.id", 9999, schema::Severity::kWarning},
      {"server_show", "server_id", "reference server_list.online_id", 77},
  };
  auto violations = set->Check(kChecks);
  for (const Expected& e : expected) {
    int found = 0;
    for (const auto& v : violations)
      found += v.table == e.table && v.column == e.column && v.rule == e.rule &&
               v.value == e.value && v.severity == e.severity;
    EXPECT_EQ(found, 1) << e.table << " " << e.column << " " << e.rule;
  }
  EXPECT_EQ(violations.size(), std::size(expected));
  for (const auto& v : violations) {
    SCOPED_TRACE(schema::Describe(v));
    EXPECT_NE(v.row_id, 0u);
  }
}

TEST_F(ConfigSetTest, LoadDuringSavesSeesOneSaveWhole) {
  SeedCleanSet();
  // Each save writes one counter into every table with a remark, in one
  // transaction; a set must show the same count in all of them, whichever
  // of its connections read which table.
  auto with_remark = pool_->Query(
      "SELECT table_name FROM information_schema.columns "
      "WHERE column_name = 'remark' AND table_schema = current_schema() ORDER BY 1");
  ASSERT_FALSE(with_remark.err) << with_remark.err.message();
  std::vector<std::string> tables;
  for (const auto& row : with_remark.value.rows) tables.push_back(*row.at(0));
  ASSERT_GE(tables.size(), 4u);
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    for (int n = 1; !stop.load(); ++n) {
      std::string save = "BEGIN;";
      for (const std::string& t : tables)
        save += " UPDATE " + t + " SET remark = '" + std::to_string(n) + "';";
      Error err = pool_->Exec(save + " COMMIT");
      if (err) ADD_FAILURE() << err.message();
    }
  });
  for (int i = 0; i < 40; ++i) {
    auto set = Load();
    if (!set) break;
    std::map<std::string, std::string> seen;  // remark of each seeded table's first row
    for (const std::string& name : tables) {
      auto table = set->Table(name);
      if (!table || table->size() == 0) continue;
      seen[name] = schema::ToJson(table->record(), table->row(0)).at("remark").get<std::string>();
    }
    ASSERT_GE(seen.size(), 4u);
    for (const auto& [name, remark] : seen) EXPECT_EQ(remark, seen.begin()->second) << name;
  }
  stop = true;
  saver.join();
}

}  // namespace
}  // namespace velmora::model
