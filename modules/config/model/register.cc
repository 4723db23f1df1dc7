#include "modules/config/model/register.h"

#include <optional>
#include <set>

#include "common/zovi/global.h"
#include "common/zovi/initdb.h"
#include "modules/config/model/base_pet.h"
#include "modules/config/model/boss_effect.h"
#include "modules/config/model/boss_pet.h"
#include "modules/config/model/cdk.h"
#include "modules/config/model/config_egg.h"
#include "modules/config/model/fight_rule.h"
#include "modules/config/model/fusion_material.h"
#include "modules/config/model/fusion_pet.h"
#include "modules/config/model/item_gift.h"
#include "modules/config/model/map.h"
#include "modules/config/model/map_model.h"
#include "modules/config/model/map_node.h"
#include "modules/config/model/map_pit.h"
#include "modules/config/model/pet_gift.h"
#include "modules/config/model/server_list.h"
#include "modules/config/model/server_show.h"
#include "modules/config/model/shiny.h"
#include "modules/config/model/shop.h"
#include "modules/config/model/sign.h"
#include "modules/config/model/task.h"
#include "modules/config/model/tower_110.h"
#include "modules/config/model/user_talk.h"
#include "platform/config/facility.h"

namespace velmora::model {
namespace {

template <typename R>
Registration Entry() {
  return Registration{std::make_shared<const R>(), &schema::DeclarationOf<R>(), &LoadConfigTable<R>,
                      []() -> std::shared_ptr<void> { return std::make_shared<R>(); }};
}

}  // namespace

Error Registration::Migrate(pg::Pool& pool, const schema::MigrationOptions& options) const {
  return schema::AutoMigrate(pool, *declaration, record->TableName(), options);
}

Result<schema::Plan> Registration::PlanMigration(pg::Pool& pool,
                                                 const schema::MigrationOptions& options) const {
  return schema::PlanMigration(pool, *declaration, record->TableName(),
                               std::chrono::system_clock::now(), options);
}

schema::MigrationOptions ConfiguredMigrationOptions() {
  schema::MigrationOptions options;
  options.lock_wait = zovi::MigrationLockWait();
  auto named = config::Facility::Instance().GetWithEnv(kMigrationSchemaKey);
  if (!named.err && !named.value.IsEmpty()) options.schema = named.value.ToText();
  return options;
}

const std::vector<Registration>& RegistrationList() {
  static const std::vector<Registration> list = {
      Entry<PetBaseConfig>(),
      Entry<PlayerPetSpecialEffect>(),
      Entry<BossConfig>(),
      Entry<CDKConfig>(),
      Entry<Egg>(),
      Entry<FightRule>(),
      Entry<PetFusionMaterial>(),
      Entry<PetFusion>(),
      Entry<ItemGift>(),
      Entry<MapConfig>(),
      Entry<MapModel>(),
      Entry<MapConfig>(),  // again, with map_node: its table is already there
      Entry<MapNode>(),
      Entry<MapPit>(),
      Entry<PetReward>(),
      Entry<ServerList>(),
      Entry<ServerShow>(),
      Entry<ColorfulSkin>(),
      Entry<ShopConfig>(),
      Entry<SignIn>(),
      Entry<TaskConfig>(),
      Entry<Tower1Config>(),
      Entry<Tower110Config>(),
      Entry<Tower500Config>(),
      Entry<Tower600Config>(),
      Entry<MineralCollectionConfig>(),
  };
  return list;
}

void RegisterModels() {
  // One migration of the database at a time, across processes.
  zovi::MigrationRun run;
  std::optional<schema::MigrationOptions> options;  // read once, when first needed
  std::set<const pg::Pool*> named;                  // databases whose schema was logged
  for (const Registration& entry : RegistrationList()) {
    // The migration logs its own failure (statement and database error);
    // start-up goes on without that table.
    Error dropped = zovi::CreateTable(*entry.record, [&](pg::Pool& pool) {
      if (!options) options = ConfiguredMigrationOptions();
      if (named.insert(&pool).second) {
        Result<std::string> target = schema::TargetSchema(pool);
        if (!target.err && zovi::Logger != nullptr)
          log::Info(*zovi::Logger, "migrating tables of group " + entry.record->GroupName() +
                                       " into schema " + target.value);
      }
      return entry.Migrate(pool, *options);
    });
    (void)dropped;
  }
}

}  // namespace velmora::model
