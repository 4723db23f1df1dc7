// Unique instance identifiers: 32 characters from 0-9 and a-z (base 36).
//
// An identifier is made of five fixed-width fields, each a number written in
// base 36 and padded with "0" on the left:
//
//   | 7: hardware addresses | 4: process id | 12: time in ns | 3: counter | 6: random |
//
// The first field is a hash of the host's network hardware (MAC) addresses,
// "0000000" when the host has none; with the process id and the time it
// tells hosts and processes apart, the per-process counter tells apart
// identifiers made within one clock tick, and the random field covers hosts
// that share addresses (containers, clones).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::guid {

inline constexpr size_t kLength = 32;

// Everything an identifier is made from.
struct Sources {
  std::vector<std::string> hardware_addresses;  // e.g. "02:42:ac:11:00:02"
  uint64_t process_id = 0;
  uint64_t unix_nanos = 0;
  uint64_t counter = 0;
  uint64_t random = 0;
};

std::string Compose(const Sources& sources);

// The host's hardware addresses (all-zero ones, such as loopback's, left out),
// sorted; read once and cached.
const std::vector<std::string>& HardwareAddresses();

// A new identifier for this process, now.
std::string New();

}  // namespace velmora::guid
