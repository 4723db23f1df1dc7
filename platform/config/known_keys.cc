/*
 * Keeps an optional, process-wide record of the keys that were looked up: NoteRead adds to it only
 * after StartRecordingReads, and RecordedReads returns a sorted copy without duplicates.
 */
#include "platform/config/known_keys.h"

#include <atomic>
#include <mutex>
#include <set>

namespace velmora::config {
namespace {

struct Recording {
  std::atomic<bool> on{false};
  std::mutex mu;
  std::set<std::string> keys;
};
Recording& Reads() {
  // Never deleted, so lookups made during static destruction still find a live mutex and set.
  static auto* recording = new Recording;
  return *recording;
}

}  // namespace

Value KnownKey::Default() const { return computed_default ? computed_default() : default_value; }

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
  // Facility::Root looks up an empty key, which names no single setting and is left out.
  if (!reads.on.load(std::memory_order_relaxed) || dotted_key.empty()) return;
  std::lock_guard<std::mutex> lock(reads.mu);
  reads.keys.emplace(dotted_key);
}

}  // namespace velmora::config
