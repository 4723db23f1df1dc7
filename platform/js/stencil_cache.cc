/*
 * Keeps stencils in a recency list with a hash index into it. Find moves a hit to the front; Add
 * inserts there and trims from the back. The index keys are views of strings owned by the list
 * entries, so both containers must change together.
 */
#include "platform/js/stencil_cache.h"

#include <malloc.h>

namespace velmora::js {
namespace {

std::size_t MallocSize(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }

}  // namespace

std::string StencilCache::Key(std::string_view filename, std::string_view source) {
  std::string key;
  key.reserve(filename.size() + 1 + source.size());
  // Without the separator, "a" with "bc" and "ab" with "c" would share a key.
  key.append(filename).push_back('\0');
  key.append(source);
  return key;
}

RefPtr<JS::Stencil> StencilCache::Find(std::string_view filename, std::string_view source) {
  auto it = index_.find(Key(filename, source));
  if (it == index_.end()) {
    ++stats_.misses;
    return nullptr;
  }
  ++stats_.hits;
  // Splicing relinks the node in place, so the iterator and key view in the index stay valid.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->stencil;
}

void StencilCache::Add(std::string_view filename, std::string_view source,
                       RefPtr<JS::Stencil> stencil) {
  std::string key = Key(filename, source);
  if (index_.count(key)) return;
  std::size_t bytes = key.size() + JS::SizeOfStencil(stencil.get(), &MallocSize);
  // Refused before insertion, since trimming from the back would evict everything else first.
  if (bytes > limits_.max_bytes || limits_.max_entries == 0) return;
  entries_.push_front(Entry{std::move(key), std::move(stencil), bytes});
  index_.emplace(entries_.front().key, entries_.begin());
  stats_.bytes += bytes;
  ++stats_.entries;
  Trim();
}

void StencilCache::SetLimits(const StencilCacheLimits& limits) {
  limits_ = limits;
  Trim();
}

void StencilCache::Clear() {
  while (!entries_.empty()) Evict();
}

void StencilCache::Trim() {
  while (!entries_.empty() &&
         (stats_.entries > limits_.max_entries || stats_.bytes > limits_.max_bytes)) {
    Evict();
  }
}

void StencilCache::Evict() {
  Entry& last = entries_.back();
  // Must precede pop_back, which frees the string the index key points into.
  index_.erase(last.key);
  stats_.bytes -= last.bytes;
  --stats_.entries;
  entries_.pop_back();
}

}  // namespace velmora::js
