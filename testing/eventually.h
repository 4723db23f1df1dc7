// Test helper for timed behaviour: polls a condition until it holds or a
// deadline passes, so tests wait as long as a loaded machine needs and no
// longer, instead of sleeping a fixed time and asserting.
#pragma once

#include <chrono>
#include <thread>

namespace velmora::testing {

template <typename F>
bool Eventually(F done, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velmora::testing
