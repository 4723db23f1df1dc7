#include "platform/pg/pg.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <libpq-fe.h>

#include "platform/pg/conninfo.h"
#include "platform/pg/pglog.h"

namespace velmora::pg {

int BinaryRows::rows() const { return res_ ? PQntuples(res_.get()) : 0; }
int BinaryRows::columns() const { return res_ ? PQnfields(res_.get()) : 0; }
std::string_view BinaryRows::name(int column) const { return PQfname(res_.get(), column); }
uint32_t BinaryRows::type(int column) const { return PQftype(res_.get(), column); }

std::optional<std::string_view> BinaryRows::cell(int row, int column) const {
  if (PQgetisnull(res_.get(), row, column)) return std::nullopt;
  return std::string_view(PQgetvalue(res_.get(), row, column),
                          PQgetlength(res_.get(), row, column));
}

int Rows::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

class Conn {
 public:
  explicit Conn(PGconn* conn) : conn_(conn) {}
  ~Conn() { PQfinish(conn_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  PGconn* get() const { return conn_; }
  bool broken() const { return PQstatus(conn_) != CONNECTION_OK; }
  // Received a row so large that its input buffer is not worth keeping.
  bool grown = false;

 private:
  PGconn* conn_;
};

namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

bool Succeeded(const PGresult* res) {
  if (res == nullptr) return false;
  ExecStatusType status = PQresultStatus(res);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

// libpq's input buffer grows to the largest message (one row) the
// connection has received and never shrinks; a connection that received a
// row larger than this is closed on return instead of idling at that size.
constexpr size_t kLargestKeptRow = size_t{1} << 20;

// Whether `res` holds a row larger than kLargestKeptRow; a result smaller
// than that as a whole is not looked into.
bool HasLargeRow(const PGresult* res) {
  if (PQresultMemorySize(res) <= kLargestKeptRow) return false;
  const int ncols = PQnfields(res);
  for (int r = 0, nrows = PQntuples(res); r < nrows; ++r) {
    size_t bytes = 0;
    for (int c = 0; c < ncols; ++c) bytes += static_cast<size_t>(PQgetlength(res, r, c));
    if (bytes > kLargestKeptRow) return true;
  }
  return false;
}

Rows ReadRows(const PGresult* res) {
  Rows rows;
  int ncols = PQnfields(res);
  int nrows = PQntuples(res);
  for (int c = 0; c < ncols; ++c) rows.columns.emplace_back(PQfname(res, c));
  rows.rows.reserve(nrows);
  for (int r = 0; r < nrows; ++r) {
    std::vector<Cell> row;
    row.reserve(ncols);
    for (int c = 0; c < ncols; ++c) {
      if (PQgetisnull(res, r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
      }
    }
    rows.rows.push_back(std::move(row));
  }
  return rows;
}

int64_t RowCount(const PGresult* res) {
  if (PQresultStatus(res) == PGRES_TUPLES_OK) return PQntuples(res);
  const char* affected = PQcmdTuples(const_cast<PGresult*>(res));
  return (affected && *affected) ? std::stoll(affected) : -1;
}

}  // namespace

struct Pool::Impl {
  std::string conninfo;
  std::string connect_timeout;  // seconds; empty: as the string says
  std::vector<std::string> secrets;
  int max_conns = 1;

  std::mutex mu;
  std::condition_variable returned;
  std::vector<std::unique_ptr<Conn>> idle;
  int open = 0;  // idle plus lent out

  std::atomic<uint64_t> round_trips{0};

  Error Fail(std::string_view text) const {
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    return Error(MaskSecrets(std::move(message), secrets));
  }

  // Opens one connection; libpq has already accepted the string.
  Result<std::unique_ptr<Conn>> Connect() const;
  // The text of a failed result: the server's message, or the connection's
  // when no result came back at all.
  Error ResultError(Conn& conn, const PGresult* res) const;
  // Runs `sql` with `params` (none: the simple protocol, which allows
  // several commands in one string) and times it for the logger.  Binary
  // results need the extended protocol, so they always take `params`.
  ResultPtr Run(Conn& conn, std::string_view sql, const Params* params, bool binary = false);
};

Result<std::unique_ptr<Conn>> Pool::Impl::Connect() const {
  // The string goes in as an expanded "dbname", after the default
  // time-out, so that a time-out the string sets wins.
  const char* keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {connect_timeout.c_str(), conninfo.c_str(), nullptr};
  const int first = connect_timeout.empty() ? 1 : 0;
  auto conn =
      std::make_unique<Conn>(PQconnectdbParams(keywords + first, values + first, /*expand=*/1));
  if (conn->get() == nullptr) return {nullptr, Error("out of memory opening a connection")};
  if (conn->broken()) return {nullptr, Fail(PQerrorMessage(conn->get()))};
  // Server notices ("table ... does not exist, skipping") are chatter, not
  // failures: they go to the logger's info level instead of standard error.
  PQsetNoticeProcessor(
      conn->get(),
      [](void*, const char* message) {
        std::string_view text(message);
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        log::Info(text);
      },
      nullptr);
  return {std::move(conn), Error()};
}

Error Pool::Impl::ResultError(Conn& conn, const PGresult* res) const {
  if (res == nullptr) return Fail(PQerrorMessage(conn.get()));
  Error err = Fail(PQresultErrorMessage(res));
  // lock_timeout ran out (or NOWAIT found the lock taken): a time limit,
  // which callers such as the migration retry.
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (state != nullptr && std::string_view(state) == kLockNotAvailable)
    return Error::LimitReached(Limit::kTime, err.message());
  return err;
}

ResultPtr Pool::Impl::Run(Conn& conn, std::string_view sql, const Params* params, bool binary) {
  round_trips.fetch_add(1);
  std::string text(sql);
  auto start = std::chrono::steady_clock::now();
  ResultPtr res;
  if (params == nullptr) {
    res.reset(PQexec(conn.get(), text.c_str()));
  } else {
    std::vector<const char*> values;
    values.reserve(params->size());
    for (const Cell& p : *params) values.push_back(p ? p->c_str() : nullptr);
    res.reset(PQexecParams(conn.get(), text.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, binary ? 1 : 0));
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (Succeeded(res.get())) log::Statement(sql, elapsed, RowCount(res.get()));
  if (res && !conn.grown) conn.grown = HasLargeRow(res.get());
  return res;
}

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pool::~Pool() = default;

Result<std::shared_ptr<Pool>> Pool::Open(const std::string& conninfo, PoolOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->conninfo = conninfo;
  impl->secrets = std::move(options.secrets);
  for (std::string& p : PasswordsIn(conninfo)) impl->secrets.push_back(std::move(p));
  impl->max_conns = options.max_conns < 1 ? 1 : options.max_conns;

  // libpq would stop reading at a NUL and drop every later setting.
  if (conninfo.find('\0') != std::string::npos)
    return {nullptr, Error("the connection string holds a NUL character")};
  auto settings = ReadConnInfo(conninfo);
  if (settings.err) return {nullptr, impl->Fail(settings.err.message())};
  if (auto p = settings.value.find("password"); p != settings.value.end()) {
    impl->secrets.push_back(p->second);
  }
  const char* env_timeout = std::getenv("PGCONNECT_TIMEOUT");
  if (options.connect_timeout.count() > 0 && !settings.value.count("connect_timeout") &&
      (env_timeout == nullptr || *env_timeout == '\0')) {
    impl->connect_timeout = std::to_string(options.connect_timeout.count());
  }

  // The first connection doubles as the ping: it proves the server is
  // reachable, accepts the login and has the database.
  auto first = impl->Connect();
  if (first.err) return {nullptr, first.err};
  impl->idle.push_back(std::move(first.value));
  impl->open = 1;
  return {std::shared_ptr<Pool>(new Pool(std::move(impl))), Error()};
}

Error Pool::Exec(std::string_view sql) {
  auto lease = Borrow();
  if (lease.err) return lease.err;
  return lease.value.Exec(sql);
}

Result<Rows> Pool::Query(std::string_view sql, const Params& params) {
  auto lease = Borrow();
  if (lease.err) return {{}, lease.err};
  return lease.value.Query(sql, params);
}

Result<Pool::Lease> Pool::Borrow() { return Acquire(true); }

Result<Pool::Lease> Pool::TryBorrow() { return Acquire(false); }

Result<Pool::Lease> Pool::Acquire(bool wait) {
  std::unique_lock lock(impl_->mu);
  auto available = [&] { return !impl_->idle.empty() || impl_->open < impl_->max_conns; };
  if (!wait && !available()) return {Lease(), Error()};
  impl_->returned.wait(lock, available);
  if (!impl_->idle.empty()) {
    std::unique_ptr<Conn> conn = std::move(impl_->idle.back());
    impl_->idle.pop_back();
    return {Lease(this, std::move(conn)), Error()};
  }
  ++impl_->open;  // reserve the slot while connecting without the lock
  lock.unlock();
  auto conn = impl_->Connect();
  if (conn.err) {
    lock.lock();
    --impl_->open;
    impl_->returned.notify_one();
    return {Lease(), conn.err};
  }
  return {Lease(this, std::move(conn.value)), Error()};
}

Result<Endpoint> Pool::Target() {
  auto lease = Borrow();
  if (lease.err) return {{}, lease.err};
  PGconn* conn = lease.value.conn_->get();
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  return {{text(PQhost(conn)), text(PQport(conn)), text(PQdb(conn)), text(PQuser(conn))}, Error()};
}

uint64_t Pool::round_trips() const { return impl_->round_trips.load(); }

Pool::Lease::Lease() = default;

Pool::Lease::Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}

Pool::Lease::Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) {
  other.pool_ = nullptr;
}

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
    other.pool_ = nullptr;
  }
  return *this;
}

Pool::Lease::~Lease() { Release(); }

void Pool::Lease::Release() {
  if (pool_ == nullptr || conn_ == nullptr) return;
  Impl& impl = *pool_->impl_;
  {
    std::lock_guard lock(impl.mu);
    if (conn_->broken() || conn_->grown) {
      conn_.reset();
      --impl.open;
    } else {
      impl.idle.push_back(std::move(conn_));
    }
  }
  impl.returned.notify_one();
  pool_ = nullptr;
}

Error Pool::Lease::Exec(std::string_view sql) {
  if (conn_ == nullptr) return Error("no connection: the lease is empty");
  Impl& impl = *pool_->impl_;
  ResultPtr res = impl.Run(*conn_, sql, nullptr);
  if (!Succeeded(res.get())) return impl.ResultError(*conn_, res.get());
  return Error();
}

Result<Rows> Pool::Lease::Query(std::string_view sql, const Params& params) {
  if (conn_ == nullptr) return {{}, Error("no connection: the lease is empty")};
  Impl& impl = *pool_->impl_;
  ResultPtr res = impl.Run(*conn_, sql, &params);
  if (!Succeeded(res.get())) return {{}, impl.ResultError(*conn_, res.get())};
  return {ReadRows(res.get()), Error()};
}

Result<BinaryRows> Pool::Lease::QueryBinary(std::string_view sql, const Params& params) {
  if (conn_ == nullptr) return {{}, Error("no connection: the lease is empty")};
  Impl& impl = *pool_->impl_;
  ResultPtr res = impl.Run(*conn_, sql, &params, /*binary=*/true);
  if (!Succeeded(res.get())) return {{}, impl.ResultError(*conn_, res.get())};
  BinaryRows out;
  out.res_ = std::shared_ptr<const pg_result>(
      res.release(), [](const pg_result* r) { PQclear(const_cast<pg_result*>(r)); });
  return {std::move(out), Error()};
}

Result<std::vector<Notification>> Pool::Lease::Notifications(std::chrono::milliseconds wait) {
  if (conn_ == nullptr) return {{}, Error("no connection: the lease is empty")};
  PGconn* c = conn_->get();
  std::vector<Notification> out;
  auto drain = [&]() -> bool {
    if (!PQconsumeInput(c)) return false;
    while (PGnotify* n = PQnotifies(c)) {
      out.push_back({n->relname, n->extra ? n->extra : ""});
      PQfreemem(n);
    }
    return true;
  };
  auto lost = [&]() -> Result<std::vector<Notification>> {
    return {{}, Error::Unavailable(std::string("connection lost: ") + PQerrorMessage(c))};
  };
  if (!drain()) return lost();
  if (!out.empty()) return {std::move(out), Error()};
  pollfd fd{PQsocket(c), POLLIN, 0};
  if (fd.fd < 0) return lost();
  int ready = poll(&fd, 1, static_cast<int>(wait.count()));
  if (ready > 0 && !drain()) return lost();
  if (conn_->broken()) return lost();
  return {std::move(out), Error()};
}

}  // namespace velmora::pg
