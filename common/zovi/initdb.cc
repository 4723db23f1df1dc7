#include "common/zovi/initdb.h"

#include <exception>

#include "common/zovi/zoviconfig/config.h"
#include "common/zovi/zovidb/database.h"
#include "common/zovi/zovidb/zovidb.h"
#include "platform/config/facility.h"
#include "platform/config/known_keys.h"
#include "platform/cron/duration.h"
#include "platform/pg/pglog.h"

namespace velmora::zovi {

DBMap* OrmDBS = nullptr;

void InitOrmDBS() {
  if (OrmDBS == nullptr) OrmDBS = new DBMap;
}

const config::KnownKey& MigrationLockWaitKey() {
  static const auto* key = new config::KnownKey{
      .key = kMigrationLockWaitKey,
      .type = config::KeyType::kDuration,
      .default_value = config::Value::Text(std::to_string(kDefaultMigrationLockWait.count()) + "m"),
      .reader = "start-up (auto-migration), schema plan, schema migrate",
      .doc = "the longest wait for another process's migration lock",
  };
  return *key;
}

namespace {

bool AutoMigrateOn() { return zoviconfig::Config != nullptr && zoviconfig::Config->AutoMigrate; }

std::shared_ptr<pg::Pool> OpenGroup(const std::string& group) {
  auto node = zovidb::GetNode(group);
  if (node.err) throw Panic(node.err);
  auto conn = zovidb::GetConn(node.value);
  if (conn.err) throw Panic(conn.err);
  return conn.value;
}

// "group default, configuration file /etc/velmora/config.toml".
std::string WhichSettings(const std::string& group) {
  const std::string file = zovidb::ConfigurationFile();
  return "group " + group + ", configuration file " + (file.empty() ? "(none found)" : file);
}

}  // namespace

Result<std::shared_ptr<pg::Pool>> InitDB(std::string group) {
  if (group.empty()) group = "default";
  std::shared_ptr<pg::Pool> handle;
  // Whatever goes wrong while reading the node or connecting, start-up
  // reports one failure; the first one stays attached for the operator.
  // The cause names the group and the configuration file, so an operator
  // knows which settings to look at.
  try {
    handle = OpenGroup(group);
  } catch (const Panic& p) {
    throw Panic(Error("failed to connect database", Error::Wrap(WhichSettings(group), p.error())));
  } catch (const std::exception& e) {
    throw Panic(
        Error("failed to connect database", Error::Wrap(WhichSettings(group), Error(e.what()))));
  }
  InitOrmDBS();
  (*OrmDBS)[group] = handle;
  return {handle, Error()};
}

std::shared_ptr<pg::Pool> getDBbyModel(const IModel& model) {
  InitOrmDBS();
  std::string group = model.GroupName();
  if (auto it = OrmDBS->find(group); it != OrmDBS->end()) return it->second;
  auto handle = InitDB(group).value;
  (*OrmDBS)[group] = handle;
  return handle;
}

LockWaitSetting ReadMigrationLockWait(config::Facility& facility) {
  auto v = facility.GetWithEnv(MigrationLockWaitKey().key);
  if (v.err || v.value.IsEmpty()) return {kDefaultMigrationLockWait, Error()};
  auto wait = cron::ParseDuration(v.value.ToText());
  if (wait.err) {
    std::string message = wait.err.message() + "; the default " +
                          std::to_string(kDefaultMigrationLockWait.count()) + "m applies";
    return {kDefaultMigrationLockWait, Error(std::move(message), wait.err)};
  }
  return {wait.value.count() == 0 ? kDefaultMigrationLockWait : wait.value, Error()};
}

std::chrono::milliseconds MigrationLockWait() {
  LockWaitSetting setting = ReadMigrationLockWait(config::Facility::Instance());
  if (setting.warning)
    pg::log::Warn(std::string(kMigrationLockWaitKey) + ": " + setting.warning.message());
  return setting.wait;
}

Result<std::unique_ptr<pg::AdvisoryLock>> LockMigrations(pg::Pool& pool) {
  auto lock = pg::AdvisoryLock::Acquire(pool, kMigrationLockKey, MigrationLockWait());
  if (lock.err) return {nullptr, Error::Wrap("take the migration lock", lock.err)};
  return lock;
}

namespace {

// The lock the current run holds, and the databases whose lock could not
// be had.  One lock at a time: two groups may name the same database, and a
// second session of this process would wait on the first one's lock.
struct RunLocks {
  const pg::Pool* pool = nullptr;
  std::unique_ptr<pg::AdvisoryLock> held;
  std::map<const pg::Pool*, Error> failed;
};
RunLocks* current_run = nullptr;

// Holds the lock of `pool`'s database in the current run; an error when it
// cannot.
Error LockInRun(pg::Pool& pool) {
  if (current_run->pool == &pool && current_run->held) return Error();
  if (auto it = current_run->failed.find(&pool); it != current_run->failed.end()) return it->second;
  current_run->held.reset();
  current_run->pool = nullptr;
  auto lock = LockMigrations(pool);
  if (lock.err) {
    pg::log::Error(lock.err.message());
    current_run->failed.emplace(&pool, lock.err);
    return lock.err;
  }
  current_run->pool = &pool;
  current_run->held = std::move(lock.value);
  return Error();
}

}  // namespace

MigrationRun::MigrationRun() {
  if (current_run == nullptr) current_run = new RunLocks;
}

MigrationRun::~MigrationRun() {
  delete current_run;
  current_run = nullptr;
}

Error CreateTable(const IModel& model, const std::function<Error(pg::Pool&)>& migrate) {
  if (!AutoMigrateOn()) return Error();
  std::shared_ptr<pg::Pool> pool = getDBbyModel(model);
  if (!migrate) return Error("no migration for table " + model.TableName());
  if (current_run != nullptr) {
    if (Error err = LockInRun(*pool)) return err;
    return migrate(*pool);
  }
  auto lock = LockMigrations(*pool);
  if (lock.err) {
    pg::log::Error(lock.err.message());
    return lock.err;
  }
  return migrate(*pool);
}

}  // namespace velmora::zovi
