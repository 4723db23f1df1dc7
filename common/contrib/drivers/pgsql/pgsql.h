// The PostgreSQL database driver, registered as "pgsql".
//
// The connection string comes from the node's `link` (its database name
// replaced by `name` when set) or from the node's keys:
//
//   user=.. password=.. host=.. port=.. [dbname=..] sslmode=disable
//   [timezone] [each pair of `extra`]
//
// Values are quoted the way libpq reads them back, so a value holding
// blanks, quotes, backslashes or "key=value" text stays one value.  Pairs
// of `extra` come after sslmode=disable and override it when they repeat a
// key.  Keys libpq does not know (timezone, application settings) are
// server run-time settings and are sent through "options" as "-c key=value".
// A link in the framework form (type:user:pass@proto(host:port)/db?...) is
// not a PostgreSQL connection string: its parts have already been copied to
// the node's keys, so the string is built from those.
#pragma once

#include <string>

#include "common/zovi/zovidb/zovidb.h"

namespace velmora::pgsql {

inline constexpr const char* kTypeName = "pgsql";

class DriverPgsql : public zovidb::Driver {
 public:
  // Opens a new pool for `node` and pings it.  On an open failure the
  // database logger gets "failed to initialize database, got error ...".
  Result<zovidb::Handle> GetConn(const zovidb::DatabaseNode& node) const override;
};

// The connection string for `node`; an error (and nothing opened) when
// `extra` holds a malformed escape.
Result<std::string> ConnString(const zovidb::DatabaseNode& node);

// Registers DriverPgsql under each of its type names ("pgsql").
void Init();

}  // namespace velmora::pgsql
