#include "platform/config/known_keys.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <set>

namespace velmora::config {
namespace {

// Declarations are made while the program initialises, in whatever order
// its parts start: the list is built on first use.  A deque keeps each
// declaration where it is as others are added.
struct Registry {
  std::mutex mu;
  std::deque<KnownKey> keys;
};
Registry& Keys() {
  static auto* registry = new Registry;
  return *registry;
}

struct Recording {
  std::atomic<bool> on{false};
  std::mutex mu;
  std::set<std::string> keys;
};
Recording& Reads() {
  static auto* recording = new Recording;
  return *recording;
}

}  // namespace

Value KnownKey::Default() const { return computed_default ? computed_default() : default_value; }

const KnownKey& DeclareKey(KnownKey key) {
  Registry& registry = Keys();
  std::lock_guard<std::mutex> lock(registry.mu);
  for (const KnownKey& k : registry.keys) {
    if (k.key == key.key) return k;
  }
  return registry.keys.emplace_back(std::move(key));
}

std::vector<const KnownKey*> KnownKeys() {
  Registry& registry = Keys();
  std::lock_guard<std::mutex> lock(registry.mu);
  std::vector<const KnownKey*> out;
  for (const KnownKey& k : registry.keys) out.push_back(&k);
  return out;
}

const KnownKey* FindKnownKey(std::string_view dotted_key) {
  for (const KnownKey* k : KnownKeys()) {
    if (k->key == dotted_key) return k;
  }
  return nullptr;
}

std::string_view KeyTypeName(KeyType type) {
  switch (type) {
    case KeyType::kBoolean:
      return "boolean";
    case KeyType::kText:
      return "text";
    case KeyType::kDuration:
      return "duration";
    case KeyType::kSection:
      return "section";
  }
  return "text";
}

void StartRecordingReads() { Reads().on = true; }

std::vector<std::string> RecordedReads() {
  Recording& reads = Reads();
  std::lock_guard<std::mutex> lock(reads.mu);
  return std::vector<std::string>(reads.keys.begin(), reads.keys.end());
}

void NoteRead(std::string_view dotted_key) {
  Recording& reads = Reads();
  if (!reads.on.load(std::memory_order_relaxed) || dotted_key.empty()) return;
  std::lock_guard<std::mutex> lock(reads.mu);
  reads.keys.emplace(dotted_key);
}

}  // namespace velmora::config
