// The registration list: the configuration records in the order start-up
// registers them (twenty-six registrations, twenty-five tables; config_map
// is registered twice, the second time right before config_map_node).
#pragma once

#include <memory>
#include <vector>

#include "common/utils/error.h"
#include "common/zovi/model.h"
#include "modules/config/model/config_set.h"
#include "platform/config/known_keys.h"
#include "platform/pg/pg.h"
#include "platform/schema/migrate.h"

namespace velmora::model {

struct Registration {
  std::shared_ptr<const zovi::IModel> record;  // a zeroed record naming the type
  const schema::Record* declaration;
  // Reads the table's live rows (see ConfigSet).
  Result<std::shared_ptr<const ConfigTableBase>> (*load)(pg::Pool::Lease& conn);
  // A new zeroed row of the record's type, for code that fills rows by
  // their declaration (the data import).
  std::shared_ptr<void> (*new_row)();
  // A table of the record's type from rows filled one by one (a stored
  // release being loaded), or taken over from an older table of the same
  // type (a newer release sharing the rows that did not change; see
  // ConfigTable<R>::Build).
  Result<std::shared_ptr<const ConfigTableBase>> (*build)(size_t count, const FillRow& fill,
                                                          const ConfigTableBase* older,
                                                          const std::vector<int64_t>& kept);

  std::string Table() const { return record->TableName(); }
  Error Migrate(pg::Pool& pool, const schema::MigrationOptions& options = {}) const;
  Result<schema::Plan> PlanMigration(pg::Pool& pool,
                                     const schema::MigrationOptions& options = {}) const;
};

// The migration's settings from the configuration: the lock wait
// (zovi::MigrationLockWait()) and the schema meant, `velmora.database.schema`
// (environment or file; empty when unset).
inline constexpr const char* kMigrationSchemaKey = "velmora.database.schema";
const config::KnownKey& MigrationSchemaKey();
schema::MigrationOptions ConfiguredMigrationOptions();

const std::vector<Registration>& RegistrationList();
// The list with each table once (config_map's second entry left out).
std::vector<const Registration*> TableRegistrations();

// Start-up: hands every entry of the list to zovi::CreateTable in order.
// With auto-migration off nothing is touched.  A failed migration is logged
// in the framework's log and dropped; the next entry goes on.  When the
// registrations are done, one line sums them up (created, altered,
// unchanged, failed).  A connection failure throws (see zovi::InitDB).  The schema each
// database's tables go to is logged before its first migration.
void RegisterModels();

}  // namespace velmora::model
