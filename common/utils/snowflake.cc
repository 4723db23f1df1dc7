#include "common/utils/snowflake.h"

#include <thread>

#include "common/utils/error.h"

namespace velmora::snowflake {
namespace {

constexpr uint32_t kSequencesPerSecond = 1u << kSequenceBits;
constexpr uint32_t kSecondSpan = 1u << kSecondBits;

}  // namespace

uint32_t Generator::Compose() const {
  return (lastSec % kSecondSpan) << (kNodeBits + kSequenceBits) |
         uint32_t{nodeID} << kSequenceBits | sequence;
}

std::optional<uint32_t> Generator::NextAt(uint32_t now_sec) {
  if (now_sec > lastSec) {
    lastSec = now_sec;
    sequence = 0;
  } else if (sequence + 1u < kSequencesPerSecond) {
    ++sequence;
  } else if (now_sec < lastSec) {
    // The clock is behind the seconds already used: move on without it.
    ++lastSec;
    sequence = 0;
  } else {
    return std::nullopt;
  }
  return Compose();
}

uint32_t Generator::SecondsNow() const {
  auto elapsed = std::chrono::system_clock::now() - Epoch;
  if (elapsed.count() < 0) return 0;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

uint32_t Generator::Get() {
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (std::optional<uint32_t> id = NextAt(SecondsNow())) return *id;
      // A clock before Epoch reads second 0 for ever: waiting for its next
      // second would wait until Epoch.  Go on as for a clock that went
      // back, on the seconds after the last one used.
      if (std::chrono::system_clock::now() < Epoch) {
        ++lastSec;
        sequence = 0;
        return Compose();
      }
    }
    std::this_thread::sleep_until(Epoch + std::chrono::seconds(SecondsNow() + 1));
  }
}

uint32_t Generator::GetLastTimestamp() {
  std::lock_guard lock(mu);
  return lastSec;
}

uint8_t Generator::GetNodeID() {
  std::lock_guard lock(mu);
  return nodeID;
}

uint32_t Generator::MaxAge() { return kSecondSpan; }

uint8_t Generator::MaxSequencePerSecond() { return kSequencesPerSecond; }

std::unique_ptr<Generator> NewGen(std::chrono::system_clock::time_point epoch, uint8_t node_id) {
  if (node_id > kMaxNodeID) throw Panic(Error("node ID must be between 0 and 31"));
  return std::make_unique<Generator>(epoch, node_id);
}

}  // namespace velmora::snowflake
