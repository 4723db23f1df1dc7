// A small PostgreSQL client over libpq: a pool of connections opened from
// one connection string, statements, parameterised queries in text format
// (and, for bulk reads, in binary format), and borrowing a connection for
// work that must stay on one session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"

struct pg_result;  // libpq's result, kept opaque

namespace velmora::pg {

// A query parameter or a result cell in PostgreSQL's text form; nullopt is
// SQL NULL.
using Cell = std::optional<std::string>;
using Params = std::vector<Cell>;

struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;

  // Index of a column by name, or -1.
  int ColumnIndex(std::string_view name) const;
};

// The SQLSTATE of a lock that could not be had within lock_timeout (or at
// once, with NOWAIT).  Such a failure is an error of kind kLimitReached with
// Limit::kTime; every other failure of the server is of kind kOther.
inline constexpr std::string_view kLockNotAvailable = "55P03";

class Conn;  // one libpq connection

// A NOTIFY received on a connection that LISTENs to its channel.
struct Notification {
  std::string channel;
  std::string payload;
};

// A query result in PostgreSQL's binary form (see binary.h for reading its
// cells): bulk reads skip the server's text output and the client's text
// parsing.  Cells are views into the result and live as long as it does.
class BinaryRows {
 public:
  int rows() const;
  int columns() const;
  std::string_view name(int column) const;
  uint32_t type(int column) const;  // the column's type OID
  // nullopt for SQL NULL.
  std::optional<std::string_view> cell(int row, int column) const;

 private:
  friend class Pool;
  std::shared_ptr<const pg_result> res_;
};

// Where a pool's connections go, as libpq resolved it (password excluded).
struct Endpoint {
  std::string host;  // host name, address or socket directory
  std::string port;
  std::string database;
  std::string user;
};

struct PoolOptions {
  int max_conns = 4;  // upper bound of open connections
  // Longest wait for one connection to be established and accepted (a
  // server that takes the connection but never answers).  Applied when
  // neither the connection string's "connect_timeout" nor PGCONNECT_TIMEOUT
  // sets one; zero or less leaves libpq's default (no limit).
  std::chrono::seconds connect_timeout{10};
  // Further texts to mask in every error, besides the password found in the
  // connection string itself (a caller that built the string from settings
  // passes the configured password here).
  std::vector<std::string> secrets{};
};

class Pool {
 public:
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Checks the string with libpq's parser first (a bad string returns
  // libpq's own error and no connection is attempted), then opens one
  // connection and pings it.  Errors never contain the password.
  static Result<std::shared_ptr<Pool>> Open(const std::string& conninfo, PoolOptions options = {});

  // Runs one statement (no parameters; may hold several commands).
  Error Exec(std::string_view sql);
  // Runs one parameterised query ($1, $2, ...).
  Result<Rows> Query(std::string_view sql, const Params& params = {});

  // A connection taken from the pool until the lease is dropped.  A lease
  // must be dropped before its pool.  A connection found broken after a
  // failed call is closed on return instead of going back to the pool, and
  // so is one that received a row of more than 1 MiB (libpq keeps its
  // input buffer at the largest row's size for the connection's life).
  class Lease {
   public:
    Lease();  // holds nothing
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();
    bool held() const { return conn_ != nullptr; }
    Error Exec(std::string_view sql);
    Result<Rows> Query(std::string_view sql, const Params& params = {});
    // The same with every result column in binary form.
    Result<BinaryRows> QueryBinary(std::string_view sql, const Params& params = {});
    // The notifications this connection has received (after "LISTEN
    // channel" on it), waiting at most `wait` for the first when none is
    // there yet; empty when none came.  An error when the connection is
    // lost (the lease then holds a broken connection: drop it).
    Result<std::vector<Notification>> Notifications(std::chrono::milliseconds wait);

   private:
    friend class Pool;
    Lease(Pool* pool, std::unique_ptr<Conn> conn);
    void Release();
    Pool* pool_ = nullptr;
    std::unique_ptr<Conn> conn_;
  };
  // Waits while all max_conns connections are lent out.
  Result<Lease> Borrow();
  // A connection only when one is idle or another may be opened; an empty
  // lease (held() false) and no error when all max_conns are lent out.
  Result<Lease> TryBorrow();

  // The server and database of the pool's connections (no round trip).
  Result<Endpoint> Target();

  // Statements and queries sent so far (one round trip each).
  uint64_t round_trips() const;

 private:
  struct Impl;
  explicit Pool(std::unique_ptr<Impl> impl);
  Result<Lease> Acquire(bool wait);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::pg
