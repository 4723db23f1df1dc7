// Key-value caches with per-entry expiry and switchable storage.
//
// A Cache starts with in-memory storage of unlimited size.  An entry may
// carry a time to live; an expired entry is never returned, and a shared
// timer thread sweeps expired entries out of every in-memory storage once
// per second, so memory does not grow with keys nobody reads again.  The
// timer thread is started by the first in-memory storage and stopped and
// joined when the process exits.
//
// The storage can be replaced once, before anything uses the cache (for
// example by a Redis-backed Adapter, see redis.h).  Values are byte strings
// and come back exactly as stored, embedded NUL bytes included.
//
// All operations are safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/utils/error.h"

namespace velmora::cache {

// A storage behind a Cache.  A ttl of zero means the entry never expires.
class Adapter {
 public:
  virtual ~Adapter() = default;

  // The value under `key`; nullopt when absent or expired.
  virtual Result<std::optional<std::string>> Get(std::string_view key) = 0;
  // Stores `value` under `key`, replacing any previous value and expiry.
  virtual Error Set(std::string_view key, std::string value, std::chrono::milliseconds ttl) = 0;
  // Removes `key`; removing an absent key is not an error.
  virtual Error Remove(std::string_view key) = 0;
  // Whether `key` holds a value that has not expired.
  virtual Result<bool> Contains(std::string_view key) = 0;
};

// In-memory storage, swept once per second by the shared timer.
class MemoryAdapter : public Adapter {
 public:
  MemoryAdapter();
  ~MemoryAdapter() override;
  MemoryAdapter(const MemoryAdapter&) = delete;
  MemoryAdapter& operator=(const MemoryAdapter&) = delete;

  Result<std::optional<std::string>> Get(std::string_view key) override;
  Error Set(std::string_view key, std::string value, std::chrono::milliseconds ttl) override;
  Error Remove(std::string_view key) override;
  Result<bool> Contains(std::string_view key) override;

  // Entries held, expired ones not yet swept included.
  size_t Size() const;
  // Drops every expired entry now (what the timer does once per second).
  void SweepExpired();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;       // shared with the sweeper job
  std::shared_ptr<void> sweep_job_;  // cancels the sweeper when dropped
};

class Cache {
 public:
  // In-memory storage without size limit.
  Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  Result<std::optional<std::string>> Get(std::string_view key);
  Error Set(std::string_view key, std::string value,
            std::chrono::milliseconds ttl = std::chrono::milliseconds(0));
  Error Remove(std::string_view key);
  Result<bool> Contains(std::string_view key);

  // Replaces the storage.  Call it before the cache is shared between
  // threads: the switch itself is not synchronised with running calls.
  void SetAdapter(std::shared_ptr<Adapter> adapter);
  // The storage in use.
  const std::shared_ptr<Adapter>& adapter() const { return adapter_; }

 private:
  std::shared_ptr<Adapter> adapter_;
};

}  // namespace velmora::cache
