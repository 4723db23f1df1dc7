#include "platform/pg/advisory_lock.h"

#include <algorithm>
#include <string>
#include <thread>

namespace velmora::pg {
namespace {

// Polling starts fast, so a short migration by another process costs
// little, and slows down to keep an idle wait cheap for the server.
constexpr std::chrono::milliseconds kFirstPoll{20};
constexpr std::chrono::milliseconds kLongestPoll{500};

std::string Seconds(std::chrono::milliseconds d) {
  std::string text = std::to_string(d.count() / 1000);
  if (d.count() % 1000) text += "." + std::to_string(d.count() % 1000 + 1000).substr(1);
  return text + " s";
}

}  // namespace

Result<std::unique_ptr<AdvisoryLock>> AdvisoryLock::Acquire(Pool& pool, int64_t key,
                                                            std::chrono::milliseconds wait) {
  auto lease = pool.Borrow();
  if (lease.err) return {nullptr, lease.err};
  const Params params = {std::to_string(key)};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds poll = kFirstPoll;
  for (;;) {
    auto got = lease.value.Query("SELECT pg_catalog.pg_try_advisory_lock($1::bigint)", params);
    if (got.err) return {nullptr, got.err};
    if (!got.value.rows.empty() && got.value.rows[0][0] == "t") {
      return {std::unique_ptr<AdvisoryLock>(new AdvisoryLock(std::move(lease.value), key)),
              Error()};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return {nullptr, Error("advisory lock " + std::to_string(key) +
                             " is still held by another session after waiting " + Seconds(wait))};
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    poll = std::min(poll * 2, kLongestPoll);
  }
}

AdvisoryLock::~AdvisoryLock() {
  // A failed unlock leaves the lock to the session, which the pool closes
  // when the connection turns out broken; a healthy session keeps nothing.
  (void)lease_.Query("SELECT pg_catalog.pg_advisory_unlock($1::bigint)", {std::to_string(key_)});
}

}  // namespace velmora::pg
