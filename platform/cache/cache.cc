/*
 * Keeps string values in a hash map behind one mutex and passes a Cache's calls to whichever
 * adapter it holds. An entry stores the moment it expires, and expired entries go in two ways:
 * when a read meets them, or in the sweep a shared timer runs. The sweep job and the adapter share
 * the Impl, but the job holds it only weakly.
 */
#include "platform/cache/cache.h"

#include <mutex>
#include <unordered_map>

#include "platform/cache/timer.h"

namespace velmora::cache {

namespace {
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSweepInterval{1000};

// Together with std::equal_to<> the `is_transparent` tag lets the map look up a string_view
// without building a std::string first.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Entry {
  std::string value;
  Clock::time_point expires;  // time_point::max() when it never expires
  bool Expired(Clock::time_point now) const { return expires <= now; }
};

Clock::time_point ExpiryFor(std::chrono::milliseconds ttl) {
  // A negative time to live counts as none, just like zero.
  if (ttl <= std::chrono::milliseconds(0)) return Clock::time_point::max();
  return Clock::now() + ttl;
}
}  // namespace

// `mu` guards `entries`. Live expects the caller to hold it, and its pointer is good only until
// the lock is released. Sweep takes the lock itself, so it must not be called with it held.
struct MemoryAdapter::Impl {
  mutable std::mutex mu;
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> entries;

  // The live entry under `key`, or nullptr; drops it when expired.
  const Entry* Live(std::string_view key) {
    auto it = entries.find(key);
    if (it == entries.end()) return nullptr;
    if (it->second.Expired(Clock::now())) {
      entries.erase(it);
      return nullptr;
    }
    return &it->second;
  }

  void Sweep() {
    std::lock_guard lock(mu);
    auto now = Clock::now();
    std::erase_if(entries, [now](const auto& kv) { return kv.second.Expired(now); });
  }
};

MemoryAdapter::MemoryAdapter() : impl_(std::make_shared<Impl>()) {
  // A strong pointer in the job would keep the entries alive for as long as the timer holds the
  // job. Locking the weak one keeps them alive just for a sweep already running.
  std::weak_ptr<Impl> weak = impl_;
  sweep_job_ = SharedTimer::Instance().Every(kSweepInterval, [weak] {
    if (auto impl = weak.lock()) impl->Sweep();
  });
}

MemoryAdapter::~MemoryAdapter() = default;

Result<std::optional<std::string>> MemoryAdapter::Get(std::string_view key) {
  std::lock_guard lock(impl_->mu);
  const Entry* e = impl_->Live(key);
  if (!e) return {std::nullopt, {}};
  return {e->value, {}};
}

Error MemoryAdapter::Set(std::string_view key, std::string value, std::chrono::milliseconds ttl) {
  // The expiry is fixed before the lock is taken, so time spent waiting for the lock counts
  // towards it.
  Entry entry{std::move(value), ExpiryFor(ttl)};
  std::lock_guard lock(impl_->mu);
  // Looking first means a key string is allocated only for a new key.
  auto it = impl_->entries.find(key);
  if (it != impl_->entries.end()) {
    it->second = std::move(entry);
  } else {
    impl_->entries.emplace(std::string(key), std::move(entry));
  }
  return {};
}

Error MemoryAdapter::Remove(std::string_view key) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->entries.find(key);
  if (it != impl_->entries.end()) impl_->entries.erase(it);
  return {};
}

Result<bool> MemoryAdapter::Contains(std::string_view key) {
  std::lock_guard lock(impl_->mu);
  return {impl_->Live(key) != nullptr, {}};
}

size_t MemoryAdapter::Size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->entries.size();
}

void MemoryAdapter::SweepExpired() { impl_->Sweep(); }

Cache::Cache() : adapter_(std::make_shared<MemoryAdapter>()) {}

Result<std::optional<std::string>> Cache::Get(std::string_view key) { return adapter_->Get(key); }

Error Cache::Set(std::string_view key, std::string value, std::chrono::milliseconds ttl) {
  return adapter_->Set(key, std::move(value), ttl);
}

Error Cache::Remove(std::string_view key) { return adapter_->Remove(key); }

Result<bool> Cache::Contains(std::string_view key) { return adapter_->Contains(key); }

void Cache::SetAdapter(std::shared_ptr<Adapter> adapter) { adapter_ = std::move(adapter); }

}  // namespace velmora::cache
