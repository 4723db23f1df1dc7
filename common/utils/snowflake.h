// A generator of 32-bit IDs, unique per node.
//
// Layout of an ID, high bits first:
//
//   | 22 bits: seconds since Epoch, modulo 2^22 | 5 bits: node | 5 bits: sequence |
//
// so one node makes up to 32 IDs a second, and 32 nodes (0 to 31) never make
// the same ID.  The seconds field wraps after MaxAge() seconds (2^22 s, about
// 48.5 days): an ID is unique among the IDs of the last MaxAge() seconds, not
// forever.
//
// When a second's 32 sequence numbers are used up, Get() sleeps until the
// clock reaches the next second.  When the clock goes back, the generator
// keeps counting on from the last second it used (seconds never go
// backwards); if that second's sequence runs out while the clock is still
// behind, it moves on to the following second without waiting.  Either way
// no (second, sequence) pair is used twice, so no ID repeats.
//
// Thread-safe: every operation takes the generator's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::snowflake {

inline constexpr int kSequenceBits = 5;
inline constexpr int kNodeBits = 5;
inline constexpr int kSecondBits = 32 - kNodeBits - kSequenceBits;
inline constexpr uint8_t kMaxNodeID = (1u << kNodeBits) - 1;

class Generator {
 public:
  Generator(std::chrono::system_clock::time_point epoch, uint8_t node_id)
      : Epoch(epoch), nodeID(node_id) {}

  // A new ID; may sleep (at most about a second) when this second's
  // sequence is used up.
  uint32_t Get();
  // The second (since Epoch) of the last ID made; 0 before the first.
  uint32_t GetLastTimestamp();
  uint8_t GetNodeID();
  // Seconds after which the time field of the IDs wraps around.
  uint32_t MaxAge();
  // IDs one node can make within one second.
  uint8_t MaxSequencePerSecond();

  // The step Get() takes at clock reading `now_sec` (seconds since Epoch):
  // the next ID, or nothing when it has to wait for the next second.
  std::optional<uint32_t> NextAt(uint32_t now_sec);

  // Seconds since Epoch by the system clock (0 before Epoch).
  uint32_t SecondsNow() const;

  const std::chrono::system_clock::time_point Epoch;

 private:
  uint32_t Compose() const;

  uint8_t nodeID;
  uint8_t sequence = 0;
  uint32_t lastSec = 0;
  std::mutex mu;
};

// A new generator; throws velmora::Panic(Error("node ID must be between 0
// and 31")) when node_id is above 31.
std::unique_ptr<Generator> NewGen(std::chrono::system_clock::time_point epoch, uint8_t node_id);

}  // namespace velmora::snowflake
