#include "common/zovi/initdb.h"

#include <exception>

#include "common/zovi/zoviconfig/config.h"
#include "common/zovi/zovidb/database.h"
#include "common/zovi/zovidb/zovidb.h"

namespace velmora::zovi {

DBMap* OrmDBS = nullptr;

void InitOrmDBS() {
  if (OrmDBS == nullptr) OrmDBS = new DBMap;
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

}  // namespace

Result<std::shared_ptr<pg::Pool>> InitDB(std::string group) {
  if (group.empty()) group = "default";
  std::shared_ptr<pg::Pool> handle;
  // Whatever goes wrong while reading the node or connecting, start-up
  // reports one failure; the first one stays attached for the operator.
  try {
    handle = OpenGroup(group);
  } catch (const Panic& p) {
    throw Panic(Error("failed to connect database", p.error()));
  } catch (const std::exception& e) {
    throw Panic(Error("failed to connect database", Error(e.what())));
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

Error CreateTable(const IModel& model, const std::function<Error(pg::Pool&)>& migrate) {
  if (!AutoMigrateOn()) return Error();
  std::shared_ptr<pg::Pool> pool = getDBbyModel(model);
  if (!migrate) return Error("no migration for table " + model.TableName());
  return migrate(*pool);
}

}  // namespace velmora::zovi
