// The tables configuration releases are stored in (see the README,
// "Releases"): velmora's own, beside the configuration tables and never
// mixed with them, created by the same migration under the same lock.
#pragma once

#include <string>
#include <vector>

#include "common/utils/error.h"
#include "platform/pg/pg.h"

namespace velmora::model {

// Their names, for listings of a schema's tables.
const std::vector<std::string>& ReleaseTableNames();

// Creates the release tables (and the guards that keep stored releases
// from changing) when missing, in one transaction.  The caller holds the
// migration lock.
Error MigrateReleaseTables(pg::Pool& pool);

}  // namespace velmora::model
