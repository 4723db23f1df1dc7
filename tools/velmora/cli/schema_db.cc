#include "tools/velmora/cli/schema_db.h"

#include "common/contrib/drivers/pgsql/pgsql.h"
#include "common/zovi/initdb.h"
#include "common/zovi/zovidb/zovidb.h"
#include "platform/pg/pglog.h"
#include "platform/schema/migrate.h"
#include "tools/velmora/cli/facility_args.h"

namespace velmora::cli {

std::vector<OptionSpec> SchemaOptions() {
  return Followed({{"group", "NAME", "database group to connect to (default: default)", false, 0,
                    ValueKind::kGroup}},
                  ConfigOptions());
}

Result<std::shared_ptr<pg::Pool>> OpenSchemaDatabase(const ParsedArgs& args) {
  ConfigureProcessFacility(args);
  zovidb::Init();
  pgsql::Init();
  pg::log::SetLevel(pg::log::Level::kSilent);
  try {
    return zovi::InitDB(SchemaGroup(args));
  } catch (const Panic& panic) {
    const Error& err = panic.error();
    return {nullptr, err.cause() ? Error::Wrap(err.message(), err.cause()) : err};
  }
}

std::string SchemaGroup(const ParsedArgs& args) { return args.Value("group").value_or("default"); }

std::string SchemaTarget::Describe() const {
  return "group " + group + ", host " + endpoint.host + ", port " + endpoint.port + ", database " +
         endpoint.database + ", user " + endpoint.user + ", schema " + schema;
}

SchemaTarget TargetOf(const ParsedArgs& args, pg::Pool& pool) {
  // A pool that just connected has an idle connection: this cannot fail
  // short of the process running out of memory; an empty target is shown then.
  return {SchemaGroup(args), pool.Target().value, schema::TargetSchema(pool).value};
}

}  // namespace velmora::cli
