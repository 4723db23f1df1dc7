// A PostgreSQL session-level advisory lock held on a connection of its own.
//
// Advisory locks are scoped to one database: the same key on two databases
// of a server names two locks.  The lock is held by the session, so a
// process that dies (even by SIGKILL) releases it as soon as the server
// sees its connection close.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "common/utils/error.h"
#include "platform/pg/pg.h"

namespace velmora::pg {

class AdvisoryLock {
 public:
  // Takes the lock `key`, waiting at most `wait` while another session
  // holds it (polled with pg_try_advisory_lock, so one round trip when it
  // is free).  The lock keeps one pooled connection lent out until the
  // object goes away.  On time-out: an error naming the key and the wait.
  static Result<std::unique_ptr<AdvisoryLock>> Acquire(Pool& pool, int64_t key,
                                                       std::chrono::milliseconds wait);

  // Releases the lock and returns the connection.
  ~AdvisoryLock();
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;

 private:
  AdvisoryLock(Pool::Lease lease, int64_t key) : lease_(std::move(lease)), key_(key) {}
  Pool::Lease lease_;
  int64_t key_;
};

}  // namespace velmora::pg
