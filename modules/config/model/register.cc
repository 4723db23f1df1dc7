/*
 * Binds each configuration record type to the functions that migrate, load and build its table,
 * and runs the start-up migration over them. Entry() packs a type into a Registration, after which
 * callers handle tables without knowing their types. RegisterModels() passes the entries in list
 * order to zovi::CreateTable, whose callback plans, applies and counts each migration through
 * MigrateCounted(). The MigrationTally filled on the way decides whether the release and account
 * tables follow, and at which level the summary is logged.
 */
#include "modules/config/model/register.h"

#include <optional>
#include <set>

#include "common/zovi/global.h"
#include "common/zovi/initdb.h"
#include "modules/config/model/account_table.h"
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
#include "modules/config/model/release_tables.h"
#include "modules/config/model/server_list.h"
#include "modules/config/model/server_show.h"
#include "modules/config/model/shiny.h"
#include "modules/config/model/shop.h"
#include "modules/config/model/sign.h"
#include "modules/config/model/task.h"
#include "modules/config/model/tower_110.h"
#include "modules/config/model/user_talk.h"
#include "platform/config/facility.h"
#include "platform/config/known_keys.h"

namespace velmora::model {
const config::KnownKey& MigrationSchemaKey() {
  // Allocated once and never deleted, so the reference stays usable even while other static
  // objects are being destroyed at exit.
  static const auto* key = new config::KnownKey{
      .key = kMigrationSchemaKey,
      .reader = "start-up (auto-migration), schema plan, schema migrate",
      .doc = "the schema the tables go to; empty: the first of the search path",
  };
  return *key;
}

namespace {

// The one place where R is known. The initialisers follow the order of Registration's fields, so
// the two must change together. The lambda captures nothing and so converts to a plain function
// pointer; the shared_ptr<void> it returns still destroys the row as an R.
template <typename R>
Registration Entry() {
  return Registration{std::make_shared<const R>(), &schema::DeclarationOf<R>(), &LoadConfigTable<R>,
                      []() -> std::shared_ptr<void> { return std::make_shared<R>(); },
                      &BuildConfigTable<R>};
}

}  // namespace

// Plans and applies in one call. RegisterModels() goes through PlanMigration() instead, because it
// needs the plan to tell created, altered and unchanged apart.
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
  auto named = config::Facility::Instance().GetWithEnv(MigrationSchemaKey().key);
  // A failed lookup and an empty value are treated alike: options.schema keeps its default.
  if (!named.err && !named.value.IsEmpty()) options.schema = named.value.ToText();
  return options;
}

const std::vector<Registration>& RegistrationList() {
  // Built on first use and kept for the life of the process, which lets TableRegistrations() hand
  // out pointers into it.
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

// insert().second is true only for the first entry with a given name, so of the two config_map
// entries the earlier one is kept and the list's order is preserved: 26 entries give 25 pointers.
std::vector<const Registration*> TableRegistrations() {
  std::vector<const Registration*> out;
  std::set<std::string> seen;
  for (const Registration& entry : RegistrationList())
    if (seen.insert(entry.Table()).second) out.push_back(&entry);
  return out;
}

namespace {

// What a registration run did, table by table, for its summary line.
struct MigrationTally {
  int created = 0, altered = 0, unchanged = 0, failed = 0;
  int Total() const { return created + altered + unchanged + failed; }
};

// The plan-then-apply of AutoMigrate, counted, with a failure logged in
// the framework's log (the database logger is told to keep quiet about it).
Error MigrateCounted(const Registration& entry, pg::Pool& pool,
                     const schema::MigrationOptions& options, MigrationTally& tally) {
  Result<schema::Plan> plan = entry.PlanMigration(pool, options);
  std::string statement;
  // A plan that failed is not applied, and its error is carried on. The statement then stays
  // empty, and the log line below leaves out the bracketed part.
  Error err = plan.err ? plan.err : schema::ApplyPlan(pool, plan.value, options, &statement);
  if (!err) {
    // Existence is tested first, so a new table counts as created however many statements it took.
    // An existing table counts as unchanged with an empty plan and as altered with one statement
    // or more.
    ++(!plan.value.exists              ? tally.created
       : plan.value.statements.empty() ? tally.unchanged
                                       : tally.altered);
    return err;
  }
  ++tally.failed;
  if (zovi::Logger != nullptr) {
    log::Error(*zovi::Logger, "table " + entry.Table() + " failed to migrate: " + err.message() +
                                  (statement.empty() ? "" : " [" + statement + "]"));
  }
  return err;
}

}  // namespace

void RegisterModels() {
  // One migration of the database at a time, across processes.
  zovi::MigrationRun run;
  std::optional<schema::MigrationOptions> options;  // read once, when first needed
  std::set<const pg::Pool*> named;                  // databases whose schema was logged
  MigrationTally tally;
  for (const Registration& entry : RegistrationList()) {
    // Tells two kinds of error apart after the call. If the callback ran, MigrateCounted() has
    // already counted the failure; if it did not, the error came from CreateTable itself and is
    // counted below, so no failure counts twice.
    bool ran = false;
    // Start-up goes on without a table that failed.
    Error dropped = zovi::CreateTable(*entry.record, [&](pg::Pool& pool) {
      ran = true;
      if (!options) {
        options = ConfiguredMigrationOptions();
        options->log_failures = false;
      }
      // Keyed by the pool's address, so each database is announced once, under the group of the
      // first entry that reached it. If the schema cannot be determined, only this log line is
      // lost; the migration still goes on.
      if (named.insert(&pool).second) {
        Result<std::string> target = schema::TargetSchema(pool);
        if (!target.err && zovi::Logger != nullptr)
          log::Info(*zovi::Logger, "migrating tables of group " + entry.record->GroupName() +
                                       " into schema " + target.value);
      }
      return MigrateCounted(entry, pool, *options, tally);
    });
    if (dropped && !ran) ++tally.failed;  // its group's migration lock was not had
  }
  // The release tables live with the configuration tables, in the default
  // group's database, under the same lock; not beside tables that failed.
  if (tally.failed == 0) {
    // The first entry's record serves only to select the group's database; its own table is not
    // migrated again here. An error from the release tables returns early and skips the account
    // table. Such an error is logged but does not enter the tally, so the summary speaks for the
    // listed entries alone.
    Error releases = zovi::CreateTable(*RegistrationList().front().record, [](pg::Pool& pool) {
      if (Error err = MigrateReleaseTables(pool)) return err;
      return MigrateAccountTable(pool);
    });
    if (releases && zovi::Logger != nullptr) log::Error(*zovi::Logger, releases.message());
  }
  // The total stays zero when no callback ran and no error came back, and then no summary is
  // written. Counts are per entry, not per table, so config_map is counted twice and a full run
  // adds up to 26.
  if (tally.Total() > 0 && zovi::Logger != nullptr) {
    const std::string line = "auto-migration: " + std::to_string(tally.created) + " created, " +
                             std::to_string(tally.altered) + " altered, " +
                             std::to_string(tally.unchanged) + " unchanged, " +
                             std::to_string(tally.failed) + " failed";
    if (tally.failed > 0) {
      log::Warning(*zovi::Logger, line);
    } else {
      log::Info(*zovi::Logger, line);
    }
  }
}

}  // namespace velmora::model
