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
// OrmDBS is written during start-up only, on one thread; it carries no lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/utils/error.h"
#include "common/zovi/model.h"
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

// Registers a table record.  With auto-migration off: no error, nothing
// touched.  Otherwise gets the group's handle (opening it on first use,
// which may throw as InitDB) and returns what `migrate` reports.
Error CreateTable(const IModel& model, const std::function<Error(pg::Pool&)>& migrate);

}  // namespace velmora::zovi
