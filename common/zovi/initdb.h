// One database handle per group, opened on first use, and the registration
// of table records.
//
// Start-up calls InitOrmDBS() (empty map), then the model package calls
// CreateTable() once per record.  With auto-migration off nothing here
// reads the database configuration or opens a connection.  A connection
// that cannot be opened stops start-up: InitDB throws
// velmora::Panic("failed to connect database") with the first failure
// attached as its cause.
//
// Several processes starting at once against one database migrate one
// after the other: a registration run (MigrationRun) holds the database's
// migration lock, a PostgreSQL session advisory lock with the fixed key
// kMigrationLockKey, from its group's first CreateTable to its end.  A
// process that finds the lock taken waits for it (at most the setting
// kMigrationLockWaitKey, default five minutes), then reads the catalog the
// other one left, so it finds the schema up to date.  A process that dies
// mid-run loses its session and so the lock; each table's changes are one
// transaction, so the next run starts from whole tables.
//
// OrmDBS is written during start-up only, on one thread; it carries no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/utils/error.h"
#include "common/zovi/model.h"
#include "platform/config/facility.h"
#include "platform/config/known_keys.h"
#include "platform/pg/advisory_lock.h"
#include "platform/pg/pg.h"

namespace velmora::zovi {

using DBMap = std::map<std::string, std::shared_ptr<pg::Pool>>;

// Group name -> open handle.  Null until InitOrmDBS(); handles stay open
// until the process ends.
extern DBMap* OrmDBS;

// Creates OrmDBS empty (start-up, before any registration).
void InitOrmDBS();

// Opens the handle of `group` ("" means "default") from the group's node
// of the `database` section, records it in OrmDBS and returns it.  Never
// returns an error: every failure is thrown as a Panic whose text is
// "failed to connect database" and whose cause is the first failure.
Result<std::shared_ptr<pg::Pool>> InitDB(std::string group);

// The handle of the model's group: the recorded one, or a new one from
// InitDB (recorded under the name the model gave).  Throws as InitDB.
std::shared_ptr<pg::Pool> getDBbyModel(const IModel& model);

// The bytes of "velmora1" read as a big-endian integer.  Advisory locks are
// per database, so one fixed key serves every database of a server.
inline constexpr int64_t kMigrationLockKey = 0x76656C6D6F726131;

// The longest wait for another process's migration lock: a duration
// ("300", "90s", "5m"), from the environment or the file.
inline constexpr const char* kMigrationLockWaitKey = "velmora.database.migrationLockWait";
inline constexpr std::chrono::minutes kDefaultMigrationLockWait{5};
// The declaration of kMigrationLockWaitKey.
const config::KnownKey& MigrationLockWaitKey();

// The wait as configured in `facility`, and a warning when the setting is
// given but cannot be used: a text that is not a duration, or a duration
// too long to fit, leaves it at zero.  An absent, empty or zero setting
// gives the default.
struct LockWaitSetting {
  std::chrono::milliseconds wait;
  Error warning;  // why, and what applies instead; kInvalidInput
};
LockWaitSetting ReadMigrationLockWait(config::Facility& facility);

// The process's configured wait; a warning is logged to the database log.
std::chrono::milliseconds MigrationLockWait();

// Takes the migration lock of `pool`'s database, waiting at most
// MigrationLockWait().  The error says that another process is migrating.
Result<std::unique_ptr<pg::AdvisoryLock>> LockMigrations(pg::Pool& pool);

// A registration run: while the object lives, each group's first
// CreateTable takes the group's migration lock and keeps it until the run
// ends; a lock that cannot be had fails that group's registrations with
// its error, without waiting again.  Outside a run each CreateTable takes
// the lock for its own migration only.  One run at a time, on the start-up
// thread.
class MigrationRun {
 public:
  MigrationRun();
  ~MigrationRun();
  MigrationRun(const MigrationRun&) = delete;
  MigrationRun& operator=(const MigrationRun&) = delete;
};

// Registers a table record.  With auto-migration off: no error, nothing
// touched.  Otherwise gets the group's handle (opening it on first use,
// which may throw as InitDB), holds the migration lock (see MigrationRun)
// and returns what `migrate` reports.
Error CreateTable(const IModel& model, const std::function<Error(pg::Pool&)>& migrate);

}  // namespace velmora::zovi
