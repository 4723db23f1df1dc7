// The database connection of the schema commands, opened as start-up opens
// a group's connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/utils/error.h"
#include "platform/pg/pg.h"
#include "tools/velmora/cli/args.h"

namespace velmora::cli {

// --group and the configuration options.
std::vector<OptionSpec> SchemaOptions();

// Opens the pool of the chosen group (default "default") from the
// `database` section.  The error reads "failed to connect database: CAUSE".
// The database layer's own log stays quiet: results go out as the
// commands' output.
Result<std::shared_ptr<pg::Pool>> OpenSchemaDatabase(const ParsedArgs& args);

// The group named by --group (or "default").
std::string SchemaGroup(const ParsedArgs& args);

// The target of the commands: group, host, port, database and login as the
// connection resolved them (never the password), and the schema the tables
// go to.
struct SchemaTarget {
  std::string group;
  pg::Endpoint endpoint;
  std::string schema;  // empty when it could not be read

  // "group default, host 127.0.0.1, port 5432, database velmora, user velmora,
  // schema public"
  std::string Describe() const;
};
SchemaTarget TargetOf(const ParsedArgs& args, pg::Pool& pool);

}  // namespace velmora::cli
