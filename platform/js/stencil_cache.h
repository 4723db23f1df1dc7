// Compiled scripts kept for reuse on one thread.
//
// A hook script is usually the same text call after call.  Its compiled
// form (a stencil: the parser's output, not tied to any global) is kept
// here and instantiated into each call's fresh global, so the text is parsed
// once instead of on every call.  Instantiating a stencil gives the same
// script a fresh compile would: the same results, and errors with the same
// file, line and column.
//
// Only texts that compiled are kept; a text that fails to compile is
// compiled (and fails) again on every call, so its error is always the
// engine's own.  The cache is bounded in entries and in bytes (source text
// plus the stencil's own memory); the least recently used entries go first,
// and a single entry larger than the byte bound is never kept.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include <js/experimental/JSStencil.h>
#include <mozilla/RefPtr.h>

namespace velmora::js {

struct StencilCacheLimits {
  std::size_t max_entries = 32;
  std::size_t max_bytes = std::size_t{4} << 20;
};

struct StencilCacheStats {
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::size_t hits = 0;
  std::size_t misses = 0;
};

class StencilCache {
 public:
  explicit StencilCache(const StencilCacheLimits& limits = {}) : limits_(limits) {}
  ~StencilCache() { Clear(); }
  StencilCache(const StencilCache&) = delete;
  StencilCache& operator=(const StencilCache&) = delete;

  // The stencil compiled from `source` under `filename`, or null; a hit
  // makes the entry the most recently used.
  RefPtr<JS::Stencil> Find(std::string_view filename, std::string_view source);

  // Keeps `stencil` as the compiled form of `source` under `filename`,
  // dropping the least recently used entries to stay within the limits.
  void Add(std::string_view filename, std::string_view source, RefPtr<JS::Stencil> stencil);

  // New limits; entries over them are dropped at once.
  void SetLimits(const StencilCacheLimits& limits);
  void Clear();

  const StencilCacheStats& stats() const { return stats_; }

 private:
  struct Entry {
    std::string key;  // file name, a NUL, the source text
    RefPtr<JS::Stencil> stencil;
    std::size_t bytes = 0;
  };

  static std::string Key(std::string_view filename, std::string_view source);
  void Trim();
  void Evict();

  StencilCacheLimits limits_;
  StencilCacheStats stats_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace velmora::js
