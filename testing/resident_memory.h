// Resident memory of the running process, for tests and benchmarks that
// check memory returns to its baseline.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace velmora::testing {

// VmRSS of /proc/self/status in bytes; 0 when it cannot be read.
inline std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace velmora::testing
