// A raw libpq connection for tests that watch the database from outside the
// code under test (its locks, its sessions), closed at the end of scope.
#pragma once

#include <memory>
#include <string>

#include <libpq-fe.h>

namespace velmora::testing {

struct PgConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;

inline PgConn ConnectPg(const std::string& conninfo) {
  return PgConn(PQconnectdb(conninfo.c_str()));
}

}  // namespace velmora::testing
