// Declarations of the configuration records, checked without a database:
// the registration list, derived names, and JSON.
#include <set>

#include <gtest/gtest.h>

#include "modules/config/model/boss_pet.h"
#include "modules/config/model/config_egg.h"
#include "modules/config/model/map_model.h"
#include "modules/config/model/map_node.h"
#include "modules/config/model/register.h"
#include "modules/config/model/server_list.h"
#include "modules/config/model/shiny.h"
#include "modules/config/model/tower_110.h"
#include "platform/schema/table.h"

namespace velmora::model {
namespace {

// Vector equality checks the order as well as the names, so adding, removing or moving an entry in
// RegistrationList() means changing the expected list here too.
TEST(RegistrationListTest, TwentySixEntriesInOrderTwentyFiveTables) {
  std::vector<std::string> tables;
  for (const Registration& r : RegistrationList()) {
    tables.push_back(r.Table());
    EXPECT_EQ(r.record->GroupName(), "default");
    // Deriving the table needs only the declaration, the name and a fixed time, so a column
    // definition that cannot be turned into a table fails here without a connection.
    auto derived = schema::DeriveTable(*r.declaration, r.Table(), schema::TimePoint{});
    EXPECT_FALSE(derived.err) << r.Table() << ": " << derived.err.message();
  }
  const std::vector<std::string> want = {"config_boss_melee",
                                         "config_boss_effect",
                                         "config_boss",
                                         "config_gift_cdk",
                                         "config_egg",
                                         "config_fight_rule",
                                         "config_fusion_material",
                                         "config_fusion_pet",
                                         "config_gift_item",
                                         "config_map",
                                         "config_map_model",
                                         "config_map",
                                         "config_map_node",
                                         "config_map_pit",
                                         "config_gift_pet",
                                         "server_list",
                                         "server_show",
                                         "config_shiny",
                                         "config_shop",
                                         "config_sign_in",
                                         "config_task",
                                         "config_tower_1",
                                         "config_tower_110",
                                         "config_tower_500",
                                         "config_tower_600",
                                         "config_talk"};
  EXPECT_EQ(tables, want);
  // config_map stands at positions 10 and 12; the set folds the two into one, so 26 names become
  // 25.
  EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()).size(), 25u);
}

// The bases answer with a placeholder name that is absent from the expected list above, so a base
// registered by mistake would show up in that comparison.
TEST(RegistrationListTest, BasesAreNeverTables) {
  EXPECT_EQ(zovi::Model{}.TableName(), "this_table_should_not_exist");
  EXPECT_EQ(BaseConfig{}.TableName(), "this_table_should_not_exist");
  EXPECT_EQ(BaseTowerConfig{}.TableName(), "this_table_should_not_exist");
  EXPECT_EQ(BaseTowerConfig{}.GroupName(), "default");
}

// Fields of the embedded Model and Server are written beside the record's own, without a level in
// between. ServerShow is a pointer and gets a nested object, present only when set.
TEST(RecordJsonTest, ServerListKeysStandAtTheTopAndTheDisplayEntryIsOptional) {
  ServerList server;
  server.Model.ID = 7;
  server.Server.OnlineID = 1;
  server.Server.Port = 8080;
  server.Server.CanPort = {1, 2};
  server.IsOnline = 1;
  schema::Json j = schema::ToJson(server);
  EXPECT_EQ(j["id"], 7);
  EXPECT_EQ(j["online_id"], 1);
  EXPECT_EQ(j["can_port"].dump(), "[1,2]");
  EXPECT_EQ(j["isonline"], 1);
  // An unset deletion time is still written, as null, whereas the unset display entry below leaves
  // no key at all.
  EXPECT_TRUE(j.contains("deletedAt") && j["deletedAt"].is_null());
  EXPECT_FALSE(j.contains("server_show"));
  // The online ID and the port are not simply strung together: 1 and 8080 give 108080, not 18080.
  EXPECT_EQ(server.GetID(), "108080");

  server.ServerShow = std::make_shared<ServerShow>();
  server.ServerShow->ServerID = 1;
  server.ServerShow->Name = "shown";
  j = schema::ToJson(server);
  ASSERT_TRUE(j.contains("server_show"));
  EXPECT_EQ(j["server_show"]["server_id"], 1);

  // The target starts with a null ServerShow, so reading must create the object itself when the
  // key is there. FromJson returns an error, hence false means success.
  ServerList back;
  ASSERT_FALSE(schema::FromJson(back, j));
  ASSERT_TRUE(back.ServerShow);
  EXPECT_EQ(back.ServerShow->Name, "shown");
  EXPECT_EQ(back.Server.CanPort, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(back.Model.ID, 7u);
}

// The framework configuration and the server_list table write one server
// description alike, under the same keys and in the same forms.
TEST(RecordJsonTest, ServerListReadsTheSameInTheConfigurationAndTheTable) {
  ServerList server;
  server.Server.OnlineID = 3;
  server.Server.CanPort = {80};
  // The 250 milliseconds give the time a fraction, so the two writers have to agree on more than
  // whole seconds.
  server.Server.ExpireTime = schema::TimePoint{} + std::chrono::milliseconds(1750000000250);
  zoviconfig::sConfig config;
  config.ServerInfo = server.Server;
  schema::Json in_config = schema::Json::parse(zoviconfig::ToJson(config))["ServerInfo"];
  schema::Json in_table = schema::ToJson(server);
  // The loop below walks only the configuration's keys, so an empty or shortened object would pass
  // it; the fixed size rules that out. The table side may hold more keys, such as id and isonline.
  ASSERT_EQ(in_config.size(), 15u);
  for (const auto& [key, value] : in_config.items()) EXPECT_EQ(in_table[key], value) << key;
  EXPECT_EQ(in_config["expire_time"], schema::FormatTimeJson(server.Server.ExpireTime));
}

// BossConfig holds a Model of its own and another inside PetBaseConfig. Both would write "id", and
// the outer one wins: 1, not 99.
TEST(RecordJsonTest, KeysThatDifferFromColumns) {
  BossConfig boss;
  boss.Model.ID = 1;
  boss.PetBaseConfig.Model.ID = 99;  // the inner copy does not speak for "id"
  boss.PetBaseConfig.SKill = std::vector<uint32_t>{5001};
  boss.ParentID = 3;
  schema::Json j = schema::ToJson(boss);
  EXPECT_EQ(j["id"], 1);
  EXPECT_EQ(j["skill"].dump(), "[5001]");
  EXPECT_EQ(j["parentId"], 3);
  EXPECT_TRUE(j["effect"].is_null());  // absent list

  Egg egg;
  // A list that is set but empty is written as [], while one never set, like the boss's effect
  // above, is written as null. Readers can tell the two apart.
  egg.OutputMons = std::vector<int32_t>{};
  EXPECT_EQ(schema::ToJson(egg)["pet_type_id"].dump(), "[]");

  MapModel model;
  model.Shinyid = 1;
  EXPECT_EQ(schema::ToJson(model)["shiny"], 1);
}

// A base held by pointer adds no keys while it is null. Once set, its fields stand at the top
// level beside map_id, as week does, not under a key named after the base.
TEST(RecordJsonTest, BasesHeldByReferenceAppearOnlyWhenSet) {
  MapNode node;
  node.MapID = 4;
  schema::Json j = schema::ToJson(node);
  EXPECT_FALSE(j.contains("is_enable"));
  EXPECT_FALSE(j.contains("sprites"));
  EXPECT_EQ(j["map_id"], 4);

  node.Event = std::make_shared<Event>();
  node.Event->Week = std::vector<int32_t>{6, 7};
  j = schema::ToJson(node);
  EXPECT_EQ(j["week"].dump(), "[6,7]");

  // Finding week among the top-level keys is enough for the reader to create the Event that the
  // fresh node lacks.
  MapNode back;
  ASSERT_FALSE(schema::FromJson(back, j));
  ASSERT_TRUE(back.Event);
  EXPECT_EQ(back.Event->Week, node.Event->Week);
}

// Color is an ordinary member, not a base, so its fields stay under "color". The matrix is written
// with its 20 entries even though the test never fills it.
TEST(RecordJsonTest, GlowFilterIsANestedObject) {
  ColorfulSkin skin;
  skin.Color.Color = 16711680;
  skin.Color.Inner = true;
  schema::Json j = schema::ToJson(skin);
  EXPECT_EQ(j["color"]["color"], 16711680);
  EXPECT_EQ(j["color"]["inner"], true);
  EXPECT_EQ(j["color"]["matrix"].size(), 20u);
  ColorfulSkin back;
  ASSERT_FALSE(schema::FromJson(back, j));
  EXPECT_EQ(back.Color, skin.Color);
}

}  // namespace
}  // namespace velmora::model
